#pragma once

// Starting a motion: one blocking start command whose reply the action
// factory turns into the action that follows the motion.

#include "norg/features/detail/FeatureCall.h"
#include "norg/robot_platforms/detail/TarnwellActionFactory.h"

#include <type_traits>

namespace norg::robot_platforms::detail {

// A client operation taking P... and answering with R; naming it picks one
// overload of an overloaded operation.
template <class R, class... P>
using ClientOperation = void (TarnwellAsyncClient::*)(const P&..., ResultCallback<R>);

// Sends the start command (30 s wait) and returns the factory's action,
// which shares `client`.
template <class... P>
boost::shared_ptr<core::detail::ActionImpl> startAction(const boost::shared_ptr<TarnwellAsyncClient>& client,
    std::type_identity_t<ClientOperation<objects::MoveActionInfo, P...>> operation, const P&... args)
{
    return createActionImpl(client, features::detail::callFeature<objects::MoveActionInfo>(client, operation, args...));
}

} // namespace norg::robot_platforms::detail

#pragma once

#include "norg/command/TarnwellAsyncClient.h"
#include "norg/core/DeviceObjects.h"
#include "norg/core/detail/ActionImpl.h"

#include <boost/shared_ptr.hpp>

namespace norg::robot_platforms::detail {

// The action that follows the motion a start command began, chosen by the
// reply: the name "SweepAction" (exactly, case matters) gives a sweep action,
// any other non-empty name a plain move action carrying that name; an empty
// name leaves the choice to the action type (1-17), and an unknown type gives
// the empty action. Never empty; each action keeps its own client pointer.
boost::shared_ptr<core::detail::ActionImpl> createActionImpl(boost::shared_ptr<TarnwellAsyncClient> client,
    const objects::MoveActionInfo& reply);

} // namespace norg::robot_platforms::detail

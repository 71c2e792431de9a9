/*
 * Forwards velocity commands for one move action to the device client, while the rest of the
 * action's behaviour lives in the wrapped _move.
 */
#include "norg/robot_platforms/detail/TarnwellVelocityControlMoveActionImpl.h"

#include "norg/features/detail/FeatureCall.h"

namespace norg::robot_platforms::detail {

namespace {
constexpr int kSetVelocityWaitMs = 1000;
}

TarnwellVelocityControlMoveActionImpl::TarnwellVelocityControlMoveActionImpl(
    boost::shared_ptr<TarnwellAsyncClient> client, std::uint32_t actionId, PollSleep sleep)
    : _client(client), _move(client, actionId, kName, std::move(sleep))
{
}

void TarnwellVelocityControlMoveActionImpl::setVelocity(float vx, float vy, float omega)
{
    using features::detail::FeatureClient;
    // The id comes from _move, so the command addresses the same action that _move handles.
    features::detail::callFeatureWithin<void>(
        kSetVelocityWaitMs, _client, &FeatureClient::setVelocity, _move.getActionId(), vx, vy, omega);
}

} // namespace norg::robot_platforms::detail

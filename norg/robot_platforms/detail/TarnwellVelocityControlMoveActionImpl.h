#pragma once

#include "norg/actions/detail/VelocityControlMoveActionImpl.h"
#include "norg/robot_platforms/detail/ForwardedMoveAction.h"
#include "norg/robot_platforms/detail/TarnwellMoveActionImpl.h"

namespace norg::robot_platforms::detail {

// A move the caller steers with velocity commands; always named
// "VelocityControlAction".
class TarnwellVelocityControlMoveActionImpl : public actions::detail::VelocityControlMoveActionImpl {
public:
    static constexpr const char* kName = "VelocityControlAction";

    TarnwellVelocityControlMoveActionImpl(boost::shared_ptr<TarnwellAsyncClient> client, std::uint32_t actionId,
        PollSleep sleep = sleepUnlessStopped);

    NORG_FORWARD_MOVE_ACTION(_move)

    // Waits only 1 s: a velocity command is worth nothing once it is late.
    void setVelocity(float vx, float vy, float omega) override;

private:
    boost::shared_ptr<TarnwellAsyncClient> _client;
    TarnwellMoveActionImpl _move;
};

} // namespace norg::robot_platforms::detail

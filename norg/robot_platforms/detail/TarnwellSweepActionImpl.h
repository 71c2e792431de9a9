#pragma once

#include "norg/actions/detail/SweepMoveActionImpl.h"
#include "norg/robot_platforms/detail/ForwardedMoveAction.h"
#include "norg/robot_platforms/detail/TarnwellMoveActionImpl.h"

namespace norg::robot_platforms::detail {

// A sweep (area coverage) motion. Its map questions always concern the
// device's sweep map (map kind 10).
class TarnwellSweepActionImpl : public actions::detail::SweepMoveActionImpl {
public:
    TarnwellSweepActionImpl(boost::shared_ptr<TarnwellAsyncClient> client, std::uint32_t actionId,
        std::string actionName, PollSleep sleep = sleepUnlessStopped);

    NORG_FORWARD_MOVE_ACTION(_move)

    void pause() override;
    void resume() override;
    // Only bitmap maps are offered.
    std::vector<features::location_provider::MapType> getAvailableMapTypes() override;
    features::location_provider::Map getMap(features::location_provider::MapType type,
        const core::RectangleF& area) override;
    core::RectangleF getKnownArea(features::location_provider::MapType type) override;
    int getSweepTime() override;
    float getSweepArea() override;

private:
    boost::shared_ptr<TarnwellAsyncClient> _client;
    TarnwellMoveActionImpl _move;
};

} // namespace norg::robot_platforms::detail

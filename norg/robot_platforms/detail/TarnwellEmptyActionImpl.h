/*
 * Stands in for a real action with fixed answers, so code that follows a motion needs no null
 * check. The status, the stage and both waits agree that the motion is over, and the remaining
 * path, milestones and time are empty or zero.
 */
#pragma once

#include "norg/actions/ActionStages.h"
#include "norg/actions/detail/MoveActionImpl.h"
#include "norg/command/TarnwellAsyncClient.h"

#include <boost/shared_ptr.hpp>

namespace norg::robot_platforms::detail {

// What a start command gives when the device names no known action: a motion
// that is already complete. Answers everything itself and never sends.
class TarnwellEmptyActionImpl : public actions::detail::MoveActionImpl {
public:
    explicit TarnwellEmptyActionImpl(boost::shared_ptr<TarnwellAsyncClient> client) : _client(std::move(client)) {}

    core::ActionStatus getStatus() override { return core::ActionStatus{2}; }
    std::string getStage() override { return actions::kActionComplete; }
    // Stays 0 although the stage is complete, so completion must be read from the status or the
    // stage.
    double getProgress() override { return 0; }
    void cancel() override {}
    core::ActionStatus waitUntilDone() override { return core::ActionStatus{2}; }
    // The time limit and the stop token are ignored, as there is nothing to wait for.
    core::ActionStatus waitUntilDone(std::chrono::milliseconds, std::stop_token) override
    {
        return core::ActionStatus{2};
    }
    // Lets a caller tell this object from an action that follows a real motion.
    bool isEmpty() override { return true; }
    std::uint32_t getActionId() override { return 0; }
    std::string getActionName() override { return {}; }
    std::string getReason() override { return {}; }

    // A path without points, so loops over it simply do nothing.
    features::motion_planner::Path getRemainingPath() override { return features::motion_planner::Path::fromPoints({}); }
    features::motion_planner::Path getRemainingMilestones() override
    {
        return features::motion_planner::Path::fromPoints({});
    }
    message::base::MotionRequest getCurrentSpeed() override { return {}; }
    double getRemainingTime() override { return 0; }
    int getRuntime() override { return 0; }

private:
    boost::shared_ptr<TarnwellAsyncClient> _client;
};

} // namespace norg::robot_platforms::detail

/*
 * Binds an object to one started motion and offers it through the common move action interface.
 * Whether it is empty, its id, its name and its progress are answered from the object alone, while
 * the other questions go to the device through the shared client. The id, the name and the pause
 * function are const, so an object stays with its motion for life and cannot be assigned another.
 */
#pragma once

#include "norg/actions/detail/MoveActionImpl.h"
#include "norg/command/TarnwellAsyncClient.h"
#include "norg/robot_platforms/detail/ActionPolling.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace norg::robot_platforms::detail {

// A device motion followed by its id: every question is one command carrying
// the id as "id". An id of 0 means the device started nothing.
class TarnwellMoveActionImpl : public actions::detail::MoveActionImpl {
public:
    TarnwellMoveActionImpl(boost::shared_ptr<TarnwellAsyncClient> client, std::uint32_t actionId,
        std::string actionName, PollSleep sleep = sleepUnlessStopped);

    core::ActionStatus getStatus() override;
    std::string getStage() override;
    // A constant with no request behind it; the end of a motion shows in getStatus.
    double getProgress() override { return 0; }
    void cancel() override;
    core::ActionStatus waitUntilDone() override;
    core::ActionStatus waitUntilDone(std::chrono::milliseconds limit, std::stop_token stop) override;
    bool isEmpty() override { return _actionId == 0; }
    std::uint32_t getActionId() override { return _actionId; }
    std::string getActionName() override { return _actionName; }
    std::string getReason() override;

    features::motion_planner::Path getRemainingPath() override;
    features::motion_planner::Path getRemainingMilestones() override;
    message::base::MotionRequest getCurrentSpeed() override;
    double getRemainingTime() override;
    int getRuntime() override;

private:
    // An empty limit means no deadline, which is not the same as a limit of zero.
    core::ActionStatus pollUntilDone(std::optional<std::chrono::milliseconds> limit, const std::stop_token& stop);

    boost::shared_ptr<TarnwellAsyncClient> _client;
    const std::uint32_t _actionId;
    const std::string _actionName;
    // Returns false to end a wait early; a replacement has to keep to that.
    const PollSleep _sleep;
};

} // namespace norg::robot_platforms::detail

#pragma once

// The ActionImpl and MoveActionImpl operations of an action that holds an
// embedded TarnwellMoveActionImpl `_move` and passes them on unchanged.
#define NORG_FORWARD_MOVE_ACTION(embedded)                                                                          \
    core::ActionStatus getStatus() override { return embedded.getStatus(); }                                      \
    std::string getStage() override { return embedded.getStage(); }                                               \
    double getProgress() override { return embedded.getProgress(); }                                              \
    void cancel() override { embedded.cancel(); }                                                                 \
    core::ActionStatus waitUntilDone() override { return embedded.waitUntilDone(); }                              \
    core::ActionStatus waitUntilDone(std::chrono::milliseconds limit, std::stop_token stop) override          \
    {                                                                                                          \
        return embedded.waitUntilDone(limit, std::move(stop));                                                    \
    }                                                                                                          \
    bool isEmpty() override { return embedded.isEmpty(); }                                                        \
    std::uint32_t getActionId() override { return embedded.getActionId(); }                                      \
    std::string getActionName() override { return embedded.getActionName(); }                                    \
    std::string getReason() override { return embedded.getReason(); }                                             \
    features::motion_planner::Path getRemainingPath() override { return embedded.getRemainingPath(); }            \
    features::motion_planner::Path getRemainingMilestones() override { return embedded.getRemainingMilestones(); } \
    message::base::MotionRequest getCurrentSpeed() override { return embedded.getCurrentSpeed(); }                \
    double getRemainingTime() override { return embedded.getRemainingTime(); }                                    \
    int getRuntime() override { return embedded.getRuntime(); }

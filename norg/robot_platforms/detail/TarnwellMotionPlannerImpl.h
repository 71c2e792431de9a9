/*
 * Declares a planner whose operations fall into two groups: those that start a motion and hand
 * back an action to follow, and those that answer with a plain value such as a path, a list of
 * poses or a bool. Both groups have a single piece of state to work from, the shared command
 * client handed to the constructor; no path, pose or current action is stored here. An action is
 * an object of its own, so waiting for a motion, cancelling it or asking for its status goes
 * through the action and not back through the planner.
 */
#pragma once

#include "norg/command/TarnwellAsyncClient.h"
#include "norg/features/detail/MotionPlannerImpl.h"

#include <boost/shared_ptr.hpp>

namespace norg::robot_platforms::detail {

// The motion planner over the device's command client. Motions it starts are
// followed through the actions the action factory makes from the replies.
class TarnwellMotionPlannerImpl : public features::detail::MotionPlannerImpl {
public:
    using Locations = std::vector<core::Location>;

    // Explicit, so that a bare client pointer is not silently converted into a planner where one
    // is expected.
    explicit TarnwellMotionPlannerImpl(boost::shared_ptr<TarnwellAsyncClient> client);

    std::string getName() const override;
    std::string getDescription() const override;

    ActionPtr backHome() override;
    ActionPtr backHome(const features::motion_planner::GoHomeOptions& options) override;
    ActionPtr moveTo(const core::Location& location, const features::motion_planner::MoveOptions& options) override;
    // The whole list yields one action, not one per location, so a caller follows or cancels the
    // route as a unit.
    ActionPtr moveTo(const Locations& locations, const features::motion_planner::MoveOptions& options) override;
    // The type of the first argument picks the overload: a number lands here, a core::Direction in
    // the two below.
    ActionPtr moveBy(float theta, const features::motion_planner::MoveOptions& options) override;
    ActionPtr moveBy(const core::Direction& direction, const features::motion_planner::MoveOptions& options) override;
    ActionPtr moveBy(const core::Direction& direction) override;
    // rotateTo and rotate take the same parameter types, so the compiler cannot notice when one is
    // written in place of the other.
    ActionPtr rotateTo(const core::Rotation& rotation,
        const features::motion_planner::RotateActionOptions& options) override;
    ActionPtr rotateTo(const core::Rotation& rotation) override;
    ActionPtr rotate(const core::Rotation& rotation,
        const features::motion_planner::RotateActionOptions& options) override;
    ActionPtr rotate(const core::Rotation& rotation) override;
    ActionPtr recoverLocalization(const core::RectangleF& area,
        const features::motion_planner::RecoverLocalizationOptions& options) override;
    ActionPtr recoverLocalizationByDock() override;
    ActionPtr recoverLocalizationByStartupArea(
        const features::motion_planner::RecoverLocalizationOptions& options) override;
    // Returns the velocity control type itself instead of ActionPtr, so callers reach its own
    // members without a cast.
    boost::shared_ptr<actions::detail::VelocityControlMoveActionImpl> velocityControl(
        features::motion_planner::VelocityControlFlag flag) override;
    // There is no field that remembers the last started motion, so the answer cannot come from
    // this object's state.
    ActionPtr getCurrentAction() override;
    // Hands back a path and no action, so there is nothing to wait for or cancel afterwards.
    features::motion_planner::Path searchPath(const core::Location& target, int timeout,
        bool onlyUseGlobalCostmapSearch) override;
    features::motion_planner::RemotePathFinderResult searchPathByRemote(const core::Location& begin,
        const core::Location& end, const features::motion_planner::RemotePathFinderResource& resource) override;
    bool cancelRemotePathFinder() override;
    std::vector<std::string> enumSupportedMotionStrategies() override;
    bool setPrivateConfig(const std::string& id) override;
    std::string getPrivateConfig() override;
    std::vector<std::string> getElevatorIdList() override;
    std::vector<core::Pose> getElevatorSchedulingPoses(const std::string& elevatorId,
        features::motion_planner::ElevatorDoor door) override;
    features::motion_planner::PositionalRelationToElevator getPoseRelationToElevator(const std::string& elevatorId,
        features::motion_planner::PoseToElevatorCalcFlag flag) override;
    ActionPtr enterElevator(const std::string& elevatorId,
        const features::motion_planner::EnterElevatorActionOptions& options) override;
    ActionPtr enterElevator(const std::string& elevatorId) override;
    ActionPtr leaveElevator(const std::string& elevatorId, const core::Location& target,
        const features::motion_planner::LeaveElevatorActionOptions& options) override;
    ActionPtr leaveElevator(const std::string& elevatorId, const core::Location& target) override;
    ActionPtr moveToTag(const core::Pose& target, const features::motion_planner::MoveToTagOptions& options) override;
    // An unset targetPoseToTag is a different input from a default pose, so test the optional
    // before reading it.
    ActionPtr moveToTag(const core::VisualTagPose& tagPose,
        const boost::optional<core::Pose>& targetPoseToTag) override;
    ActionPtr backupAfterMoveToTag(const features::motion_planner::BackFromTagOptions& options) override;
    bool searchElevatorPath(const std::string& elevatorId, int timeout) override;
    // Start and end can be left out independently, which makes four combinations to handle; an
    // unset one is not the same as a location at the origin.
    Locations doTaskDispatch(const boost::optional<core::Location>& start, const Locations& passPoints,
        const boost::optional<core::Location>& end) override;
    bool checkOccupied(const core::Pose& pose, features::motion_planner::CheckOccupiedKinds kinds) override;
    // Takes no action id, unlike the question of the same name on TarnwellMoveActionImpl, which
    // concerns one motion.
    message::base::MotionRequest getCurrentSpeed() override;
    ActionPtr modifyParamsMoveTo(const Locations& targets,
        const features::motion_planner::ModifyParamsMoveToActionOptions& options) override;
    features::motion_planner::Path getRobotTrack(int count) override;

private:
    // Shared ownership: a move action holds a client pointer of its own, so it can go on asking
    // after this planner is destroyed.
    boost::shared_ptr<TarnwellAsyncClient> _client;
};

} // namespace norg::robot_platforms::detail

/*
 * Declares the calls that start robot motions and those that only ask questions, adding no fields
 * of its own. The result type tells the two apart: an action pointer lets the caller follow a
 * motion that has been started, while a path, a list or a bool is just an answer. Planning and
 * moving are therefore separate steps, as searchPath and doTaskDispatch return data and a later
 * moveTo sets the robot going. No order of calls is enforced here.
 */
#pragma once

#include "norg/actions/detail/VelocityControlMoveActionImpl.h"
#include "norg/command/CommandArgumentTypes.h"
#include "norg/core/CoreTypes.h"
#include "norg/core/DeviceRecords.h"
#include "norg/core/Rectangle.h"
#include "norg/core/ResultRecords.h"
#include "norg/core/detail/ActionImpl.h"
#include "norg/core/detail/FeatureImpl.h"
#include "norg/features/motion_planner/MotionOptions.h"
#include "norg/features/motion_planner/Path.h"
#include "norg/features/motion_planner/RotateActionOptions.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace norg::features::detail {

// Starts robot motions and answers motion and path questions. Every operation
// is one blocking device command; those that start a motion return the action
// that follows it.
class MotionPlannerImpl : public core::detail::FeatureImpl {
public:
    using ActionPtr = boost::shared_ptr<core::detail::ActionImpl>;

    // The short overloads are virtuals of their own, not default arguments, so an implementation
    // must override both forms. Overriding just one also hides the other from calls made through
    // the derived type.
    virtual ActionPtr backHome() = 0;
    virtual ActionPtr backHome(const motion_planner::GoHomeOptions& options) = 0;
    virtual ActionPtr moveTo(const core::Location& location, const motion_planner::MoveOptions& options) = 0;
    // The whole list goes out as one command, and a single action follows it, not one action per
    // location.
    virtual ActionPtr moveTo(const std::vector<core::Location>& locations,
        const motion_planner::MoveOptions& options) = 0;
    virtual ActionPtr moveBy(float theta, const motion_planner::MoveOptions& options) = 0;
    virtual ActionPtr moveBy(const core::Direction& direction, const motion_planner::MoveOptions& options) = 0;
    virtual ActionPtr moveBy(const core::Direction& direction) = 0;
    virtual ActionPtr rotateTo(const core::Rotation& rotation, const motion_planner::RotateActionOptions& options) = 0;
    virtual ActionPtr rotateTo(const core::Rotation& rotation) = 0;
    virtual ActionPtr rotate(const core::Rotation& rotation, const motion_planner::RotateActionOptions& options) = 0;
    virtual ActionPtr rotate(const core::Rotation& rotation) = 0;
    virtual ActionPtr recoverLocalization(const core::RectangleF& area,
        const motion_planner::RecoverLocalizationOptions& options) = 0;
    virtual ActionPtr recoverLocalizationByDock() = 0;
    virtual ActionPtr recoverLocalizationByStartupArea(const motion_planner::RecoverLocalizationOptions& options) = 0;
    // Empty when the device started another kind of action.
    virtual boost::shared_ptr<actions::detail::VelocityControlMoveActionImpl> velocityControl(
        motion_planner::VelocityControlFlag flag) = 0;
    virtual ActionPtr getCurrentAction() = 0;
    // `timeout` goes to the device's path search; the local wait stays 30 s.
    virtual motion_planner::Path searchPath(const core::Location& target, int timeout,
        bool onlyUseGlobalCostmapSearch) = 0;
    virtual motion_planner::RemotePathFinderResult searchPathByRemote(const core::Location& begin,
        const core::Location& end, const motion_planner::RemotePathFinderResource& resource) = 0;
    // searchPathByRemote blocks its caller's thread until the reply, so a cancel during that wait
    // has to come from another thread.
    virtual bool cancelRemotePathFinder() = 0;
    virtual std::vector<std::string> enumSupportedMotionStrategies() = 0;
    // The id is a motion strategy's, the same kind of value that getPrivateConfig returns.
    virtual bool setPrivateConfig(const std::string& id) = 0;
    // The motion strategy's id; "default" when the device names none.
    virtual std::string getPrivateConfig() = 0;
    virtual std::vector<std::string> getElevatorIdList() = 0;
    virtual std::vector<core::Pose> getElevatorSchedulingPoses(const std::string& elevatorId,
        motion_planner::ElevatorDoor door) = 0;
    virtual motion_planner::PositionalRelationToElevator getPoseRelationToElevator(const std::string& elevatorId,
        motion_planner::PoseToElevatorCalcFlag flag) = 0;
    virtual ActionPtr enterElevator(const std::string& elevatorId,
        const motion_planner::EnterElevatorActionOptions& options) = 0;
    virtual ActionPtr enterElevator(const std::string& elevatorId) = 0;
    virtual ActionPtr leaveElevator(const std::string& elevatorId, const core::Location& target,
        const motion_planner::LeaveElevatorActionOptions& options) = 0;
    virtual ActionPtr leaveElevator(const std::string& elevatorId, const core::Location& target) = 0;
    virtual ActionPtr moveToTag(const core::Pose& target, const motion_planner::MoveToTagOptions& options) = 0;
    // targetPoseToTag may be empty, so an implementation must test it before reading the pose.
    virtual ActionPtr moveToTag(const core::VisualTagPose& tagPose, const boost::optional<core::Pose>& targetPoseToTag) = 0;
    virtual ActionPtr backupAfterMoveToTag(const motion_planner::BackFromTagOptions& options) = 0;
    // Reports only a bool; unlike searchPath, it does not hand the path back.
    virtual bool searchElevatorPath(const std::string& elevatorId, int timeout) = 0;
    // Either end may be left open by passing an empty optional. The result has the type that the
    // list form of moveTo takes, so it can be passed straight on.
    virtual std::vector<core::Location> doTaskDispatch(const boost::optional<core::Location>& start,
        const std::vector<core::Location>& passPoints, const boost::optional<core::Location>& end) = 0;
    virtual bool checkOccupied(const core::Pose& pose, motion_planner::CheckOccupiedKinds kinds) = 0;
    // The robot's own speed (asked for action id 0).
    virtual message::base::MotionRequest getCurrentSpeed() = 0;
    virtual ActionPtr modifyParamsMoveTo(const std::vector<core::Location>& targets,
        const motion_planner::ModifyParamsMoveToActionOptions& options) = 0;
    // Path is a CallerGiven result type, so callFeature<Path> fails its static_assert; an
    // implementation has to name a wait through callFeatureWithin. The same holds for the other
    // Path, string and MotionRequest results above.
    virtual motion_planner::Path getRobotTrack(int count) = 0;
};

} // namespace norg::features::detail

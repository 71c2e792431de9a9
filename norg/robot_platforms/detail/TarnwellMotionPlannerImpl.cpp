/*
 * Turns planner operations into requests on one shared client, by two routes. Those that set the
 * robot moving, and getCurrentAction, go through startAction and give back an action object;
 * queries and settings go through callFeature or callFeatureWithin and give back the reply's
 * value. Most short forms call the full form with a default options record, so a change to the
 * full form reaches both. The object holds the client pointer and no motion state, so no method
 * relies on an earlier call having been made on it.
 */
#include "norg/robot_platforms/detail/TarnwellMotionPlannerImpl.h"

#include "norg/robot_platforms/detail/FeatureActionStart.h"

#include <boost/pointer_cast.hpp>

namespace norg::robot_platforms::detail {

using features::detail::callFeature;
using features::detail::callFeatureWithin;
using features::detail::FeatureClient;
using features::detail::FeatureWaits;
using namespace features::motion_planner;
using core::Location;
using core::Pose;
using ActionPtr = TarnwellMotionPlannerImpl::ActionPtr;

namespace {

// Records the forms without options send, built fresh for every call.
LeaveElevatorActionOptions defaultLeaveElevatorOptions()
{
    // Other short forms send a plain default record; leaving an elevator needs this one field set,
    // so the record is made here.
    LeaveElevatorActionOptions options;
    options.if_need_reach_milestone = true;
    return options;
}

// The motion strategy lives in the private configuration of this type.
constexpr auto kMotionStrategyConfig = features::system_resource::PrivateConfigType(2);

} // namespace

TarnwellMotionPlannerImpl::TarnwellMotionPlannerImpl(boost::shared_ptr<TarnwellAsyncClient> client)
    : _client(std::move(client))
{
}

std::string TarnwellMotionPlannerImpl::getName() const
{
    return "norg.features.motion_planner";
}

std::string TarnwellMotionPlannerImpl::getDescription() const
{
    return "Motion planner plan motion of robots";
}

ActionPtr TarnwellMotionPlannerImpl::backHome()
{
    // Uses the client's form without options, not a default GoHomeOptions, so a change to the form
    // below does not reach this one.
    return startAction(_client, &FeatureClient::backHome);
}

ActionPtr TarnwellMotionPlannerImpl::backHome(const GoHomeOptions& options)
{
    return startAction(_client, &FeatureClient::backHome, options);
}

ActionPtr TarnwellMotionPlannerImpl::moveTo(const Location& location, const MoveOptions& options)
{
    // A single target travels as a list of one, so both forms send the same kind of request.
    return moveTo(Locations{location}, options);
}

ActionPtr TarnwellMotionPlannerImpl::moveTo(const Locations& locations, const MoveOptions& options)
{
    // The locations are sent in the caller's order, and an empty list is passed on as it is.
    return startAction(_client, &FeatureClient::moveTo, locations, options);
}

ActionPtr TarnwellMotionPlannerImpl::moveBy(float theta, const MoveOptions& options)
{
    // The argument type picks the overload: a float goes out as an angle, a core::Direction as a
    // direction.
    return startAction(_client, &FeatureClient::moveBy, theta, options);
}

ActionPtr TarnwellMotionPlannerImpl::moveBy(const core::Direction& direction, const MoveOptions& options)
{
    return startAction(_client, &FeatureClient::moveBy, direction, options);
}

ActionPtr TarnwellMotionPlannerImpl::moveBy(const core::Direction& direction)
{
    // The default record is built for this call, so no option from an earlier move carries over.
    return moveBy(direction, MoveOptions{});
}

ActionPtr TarnwellMotionPlannerImpl::rotateTo(const core::Rotation& rotation, const RotateActionOptions& options)
{
    // rotateTo and rotate take the same arguments but are separate requests, so one cannot replace
    // the other.
    return startAction(_client, &FeatureClient::rotateTo, rotation, options);
}

ActionPtr TarnwellMotionPlannerImpl::rotateTo(const core::Rotation& rotation)
{
    return rotateTo(rotation, RotateActionOptions{});
}

ActionPtr TarnwellMotionPlannerImpl::rotate(const core::Rotation& rotation, const RotateActionOptions& options)
{
    return startAction(_client, &FeatureClient::rotate, rotation, options);
}

ActionPtr TarnwellMotionPlannerImpl::rotate(const core::Rotation& rotation)
{
    return rotate(rotation, RotateActionOptions{});
}

ActionPtr TarnwellMotionPlannerImpl::recoverLocalization(const core::RectangleF& area,
    const RecoverLocalizationOptions& options)
{
    // Both the area and the options come from the caller; the two variants below send no area.
    return startAction(_client, &FeatureClient::recoverLocalization, area, options);
}

ActionPtr TarnwellMotionPlannerImpl::recoverLocalizationByDock()
{
    return startAction(_client, &FeatureClient::recoverLocalizationByDock);
}

ActionPtr TarnwellMotionPlannerImpl::recoverLocalizationByStartupArea(const RecoverLocalizationOptions& options)
{
    return startAction(_client, &FeatureClient::recoverLocalizationByStartupArea, options);
}

boost::shared_ptr<actions::detail::VelocityControlMoveActionImpl> TarnwellMotionPlannerImpl::velocityControl(
    VelocityControlFlag flag)
{
    // startAction returns the general action type, so the cast recovers the velocity interface. It
    // gives an empty pointer when the action is of another class, so the caller must check the
    // result before using it.
    return boost::dynamic_pointer_cast<actions::detail::VelocityControlMoveActionImpl>(
        startAction(_client, &FeatureClient::velocityControl, flag));
}

ActionPtr TarnwellMotionPlannerImpl::getCurrentAction()
{
    // Starts nothing, but its reply describes an action too, so the same helper wraps it.
    return startAction(_client, &FeatureClient::getCurrentAction);
}

Path TarnwellMotionPlannerImpl::searchPath(const Location& target, int timeout, bool onlyUseGlobalCostmapSearch)
{
    // timeout is an argument of the request; the wait on this side is the standard one whatever
    // its value, so a larger timeout does not make this call wait longer.
    return callFeatureWithin<Path>(
        FeatureWaits::standardMs, _client, &FeatureClient::searchPath, target, timeout, onlyUseGlobalCostmapSearch);
}

RemotePathFinderResult TarnwellMotionPlannerImpl::searchPathByRemote(const Location& begin, const Location& end,
    const RemotePathFinderResource& resource)
{
    // The finder resource goes along in the request, and the result comes back in the reply to
    // this same call.
    return callFeature<RemotePathFinderResult>(_client, &FeatureClient::searchPathByRemote, begin, end, resource);
}

bool TarnwellMotionPlannerImpl::cancelRemotePathFinder()
{
    // A separate request that carries no id, so it cannot single out one search.
    return callFeature<bool>(_client, &FeatureClient::cancelRemotePathFinder);
}

std::vector<std::string> TarnwellMotionPlannerImpl::enumSupportedMotionStrategies()
{
    return callFeature<std::vector<std::string>>(_client, &FeatureClient::enumSupportedMotionStrategies);
}

bool TarnwellMotionPlannerImpl::setPrivateConfig(const std::string& id)
{
    features::system_resource::TarnwellPrivateConfig config;
    // The type is fixed here, so a caller can change the motion strategy but no other private
    // configuration. getPrivateConfig must use the same type, or it would read back something
    // else.
    config.type = kMotionStrategyConfig;
    config.id = id;
    return callFeature<bool>(_client, &FeatureClient::setPrivateConfig, config);
}

std::string TarnwellMotionPlannerImpl::getPrivateConfig()
{
    const auto config = callFeature<features::system_resource::TarnwellPrivateConfig>(
        _client, &FeatureClient::getPrivateConfig, kMotionStrategyConfig);
    // An empty id means no strategy is set and reads as "default"; an id such as "abc" comes back
    // unchanged. setPrivateConfig has no matching step and sends its id as given.
    return config.id.empty() ? "default" : config.id;
}

std::vector<std::string> TarnwellMotionPlannerImpl::getElevatorIdList()
{
    return callFeature<std::vector<std::string>>(_client, &FeatureClient::getElevatorIdList);
}

std::vector<Pose> TarnwellMotionPlannerImpl::getElevatorSchedulingPoses(const std::string& elevatorId,
    ElevatorDoor door)
{
    // The door is part of the question, so each door needs a call of its own.
    return callFeature<std::vector<Pose>>(_client, &FeatureClient::getElevatorSchedulingPoses, elevatorId, door);
}

PositionalRelationToElevator TarnwellMotionPlannerImpl::getPoseRelationToElevator(const std::string& elevatorId,
    PoseToElevatorCalcFlag flag)
{
    // The relation is worked out on the other side; the flag is passed on to steer that
    // calculation.
    return callFeature<PositionalRelationToElevator>(
        _client, &FeatureClient::getPoseRelationToElevator, elevatorId, flag);
}

ActionPtr TarnwellMotionPlannerImpl::enterElevator(const std::string& elevatorId,
    const EnterElevatorActionOptions& options)
{
    return startAction(_client, &FeatureClient::enterElevator, elevatorId, options);
}

ActionPtr TarnwellMotionPlannerImpl::enterElevator(const std::string& elevatorId)
{
    // Unlike leaveElevator, this short form has no field to preset.
    return enterElevator(elevatorId, EnterElevatorActionOptions{});
}

ActionPtr TarnwellMotionPlannerImpl::leaveElevator(const std::string& elevatorId, const Location& target,
    const LeaveElevatorActionOptions& options)
{
    return startAction(_client, &FeatureClient::leaveElevator, elevatorId, target, options);
}

ActionPtr TarnwellMotionPlannerImpl::leaveElevator(const std::string& elevatorId, const Location& target)
{
    // Sends if_need_reach_milestone as true. A caller of the full form who wants the same
    // behaviour must set it, since that form sends the record as given.
    return leaveElevator(elevatorId, target, defaultLeaveElevatorOptions());
}

ActionPtr TarnwellMotionPlannerImpl::moveToTag(const Pose& target, const MoveToTagOptions& options)
{
    // This form takes a target pose with options; the one below takes a tag pose and has no
    // options.
    return startAction(_client, &FeatureClient::moveToTag, target, options);
}

ActionPtr TarnwellMotionPlannerImpl::moveToTag(const core::VisualTagPose& tagPose,
    const boost::optional<Pose>& targetPoseToTag)
{
    // The optional pose is passed on even when empty, so its absence reaches the client call
    // instead of being replaced by a zero pose.
    return startAction(_client, &FeatureClient::moveToTag, tagPose, targetPoseToTag);
}

ActionPtr TarnwellMotionPlannerImpl::backupAfterMoveToTag(const BackFromTagOptions& options)
{
    return startAction(_client, &FeatureClient::backupAfterMoveToTag, options);
}

bool TarnwellMotionPlannerImpl::searchElevatorPath(const std::string& elevatorId, int timeout)
{
    // As in searchPath, timeout travels with the request and does not set the wait on this side.
    // The result is a bool, not a path.
    return callFeature<bool>(_client, &FeatureClient::searchElevatorPath, elevatorId, timeout);
}

TarnwellMotionPlannerImpl::Locations TarnwellMotionPlannerImpl::doTaskDispatch(
    const boost::optional<Location>& start, const Locations& passPoints, const boost::optional<Location>& end)
{
    // An empty start or end is passed on as empty, not filled in from passPoints. The list
    // returned is the reply's, so its order may differ from the one passed in.
    return callFeature<Locations>(_client, &FeatureClient::doTaskDispatch, start, passPoints, end);
}

bool TarnwellMotionPlannerImpl::checkOccupied(const Pose& pose, CheckOccupiedKinds kinds)
{
    // The kinds travel as one value, so a single bool answers for all of them together.
    return callFeature<bool>(_client, &FeatureClient::checkOccupied, pose, kinds);
}

message::base::MotionRequest TarnwellMotionPlannerImpl::getCurrentSpeed()
{
    // The client call takes a number that this method does not offer to its callers, so it is
    // fixed at 0.
    constexpr std::uint32_t kRobotItself = 0;
    return callFeatureWithin<message::base::MotionRequest>(
        FeatureWaits::standardMs, _client, &FeatureClient::getCurrentSpeed, kRobotItself);
}

ActionPtr TarnwellMotionPlannerImpl::modifyParamsMoveTo(const Locations& targets,
    const ModifyParamsMoveToActionOptions& options)
{
    // Takes a list like moveTo but has its own options type and its own request.
    return startAction(_client, &FeatureClient::modifyParamsMoveTo, targets, options);
}

Path TarnwellMotionPlannerImpl::getRobotTrack(int count)
{
    // count goes out with the request, and the path is returned as received, with no trimming
    // here.
    return callFeatureWithin<Path>(FeatureWaits::standardMs, _client, &FeatureClient::getRobotTrack, count);
}

} // namespace norg::robot_platforms::detail

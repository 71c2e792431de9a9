/*
 * Builds the JSON for command parameters that the generic args forms cannot express, and defines
 * the enumeration texts used beside them. The small encoders each turn one value into JSON, while
 * the build() functions assemble a command's whole "args" and call those encoders or the shared
 * codecs for the parts. The functions keep no state, and optional parts are left out rather than
 * written as null.
 */
#include "norg/command/CommandTypes.h"
#include "norg/command/LocalizationPeripheralCommands.h"
#include "norg/command/MotionCommands.h"
#include "norg/command/SweepCommands.h"

#include "norg/codec/ArgumentJson.h"
#include "norg/codec/MapJson.h"

namespace norg::robot_platforms::detail::command {

namespace texts {
namespace {
using json::EnumName;
using json::UnknownPolicy;
constexpr EnumName kElevatorDoorNames[] = {{0, "front_door"}, {1, "rear_door"}};
constexpr EnumName kCalcFlagNames[] = {{0, "calc_pose_relation_with_point"}, {1, "calc_pose_relation_with_block"}};
constexpr EnumName kVelocityControlNames[] = {{0, "monitored_by_localization_quality"}, {1, "not_monitored"}};
constexpr EnumName kAebControlNames[] = {{0, "On"}, {1, "Off"}};
} // namespace
// Any other AEB value goes out as "Unknown", as the device expects.
const json::EnumText kAebControl{kAebControlNames, UnknownPolicy::Fallback, "Unknown", UnknownPolicy::Fallback, -1};
// This table and the two below have no fallback text: a door value of 2 throws on encoding, where
// an AEB value of 2 would be sent as "Unknown".
const json::EnumText kElevatorDoor{kElevatorDoorNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Throw, 0};
const json::EnumText kPoseToElevatorCalcFlag{kCalcFlagNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Throw, 0};
const json::EnumText kVelocityControlFlag{
    kVelocityControlNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Throw, 0};
} // namespace texts

Json::Value directionToJson(const Direction& direction)
{
    return Json::Value(Json::Int(direction.value));
}

// Pitch and roll are dropped without an error, so a rotation with yaw 0 and pitch 1 is sent as 0.
Json::Value rotationYawToJson(const Rotation& rotation)
{
    return Json::Value(rotation.yaw);
}

Json::Value visualTagPoseToJson(const VisualTagPose& tagPose)
{
    Json::Value value(Json::objectValue);
    value["pose"] = json::poseToJson(tagPose.pose);
    value["tagIds"] = json::intVectorToJson(tagPose.tagIds);
    return value;
}

Json::Value internalEventToJson(const InternalEventMessage& message)
{
    Json::Value value(Json::objectValue);
    value["internal_event"] = Json::Int(message.event);
    value["args"] = message.args;
    return value;
}

Json::Value userDefinedMessageToJson(const RequestUserDefinedObject& request)
{
    Json::Value value(Json::objectValue);
    value["payload"] = json::encodeRleBase64(request.payload);
    return value;
}

Json::Value MoveToArgs::build(const Locations& points, const MoveOptions& options)
{
    Json::Value args(Json::objectValue);
    args["points"] = json::locationsToJson(points);
    args["options"] = json::moveOptionsToJson(options);
    // The test asks whether a yaw was given, not whether it is zero, so a yaw of 0 is still sent.
    // It sits beside "options", not inside it.
    if (options.yaw)
        args["yaw"] = *options.yaw;
    return args;
}

Json::Value MoveToTagArgs::build(const VisualTagPose& tagPose, const OptionalPose& targetPoseToTag)
{
    Json::Value args(Json::objectValue);
    args["tagPose"] = visualTagPoseToJson(tagPose);
    if (targetPoseToTag)
        args["targetPoseToTag"] = json::optionalPoseToJson(targetPoseToTag);
    return args;
}

// The points are nested two levels deep, as {"path": {"path_points": ...}}; the outer object has
// no other member.
Json::Value FollowPathSweepArgs::build(const Path& path)
{
    Json::Value inner(Json::objectValue);
    inner["path_points"] = json::locationsToJson(path.points());
    Json::Value args(Json::objectValue);
    args["path"] = inner;
    return args;
}

Json::Value StartOfflineSlamArgs::build(const OptionalFrameRange& range)
{
    // Without a range the args are JSON null, not an empty object and not an object with a null
    // "range".
    if (!range)
        return Json::Value();
    Json::Value args(Json::objectValue);
    args["range"] = json::optionalFrameRangeToJson(range);
    return args;
}

Json::Value TaskDispatchArgs::build(const OptionalLocation& start, const Locations& passpoints, const OptionalLocation& end)
{
    Json::Value args(Json::objectValue);
    if (start)
        args["startpoint"] = json::optionalLocationToJson(start);
    if (end)
        args["endpoint"] = json::optionalLocationToJson(end);
    // Unlike the two ends, this key is written even when there are no points to pass.
    args["passpoints"] = json::locationsToJson(passpoints);
    return args;
}

Json::Value SearchPathByRemoteArgs::build(const Location& begin, const Location& end,
                                          const RemotePathFinderResource& resource)
{
    Json::Value args(Json::objectValue);
    args["begin"] = json::locationToJson(begin);
    args["end"] = json::locationToJson(end);
    args["eyeshot_map"] = json::bitmapMapToJson(resource.eyeshot_map);
    args["eyeshot_map_pose"] = json::poseToJson(resource.eyeshot_map_pose);
    // The robot is reported at the map's own pose, since the command takes no separate robot pose.
    // This copies the member set just above, so it must stay after it; read earlier, that member
    // would still be null.
    args["robot_pose"] = args["eyeshot_map_pose"];
    args["map_is_update"] = resource.map_is_update;
    return args;
}

} // namespace norg::robot_platforms::detail::command

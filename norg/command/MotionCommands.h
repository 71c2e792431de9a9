/*
 * Describes the motion, elevator, path-search and tag commands as X-macro rows, with builders for
 * those whose arguments are not one member per parameter. Commands that start a movement, such as
 * moveTo or rotate, return a MoveActionInfo, while the queries about an action and the pause,
 * resume and cancel commands take an ActionId. Those rows share the ById encoding, so a change to
 * that alias reaches all of them at once. The rows sit in two tables because positions 3 to 34
 * belong to the map commands: an expansion in interface order takes the first table, the map table
 * and then the second.
 */
#pragma once

// Commands of motion, actions and navigation.
// X(position, method, (parameters), command, wall command, (args), result)

#include "norg/command/CommandTypes.h"

namespace norg::robot_platforms::detail::command {

using ActionId = std::uint32_t;
using ById = Object<Member<"id", UInt>>;

// "moveto": a yaw of the options goes out a second time at the top level.
struct MoveToArgs {
    // Used by row 44. The repeated yaw gives the arguments more members than the method has
    // parameters, which the Object rows do not express, since they pair one member with one
    // parameter. Both copies must carry the same value, so a change to how the yaw is written has
    // to cover the options and the top level together. The repetition belongs to "moveto" alone:
    // the two moveBy rows also encode MoveOptions, but through Object with exactly two members and
    // nothing beside them.
    static Json::Value build(const Locations& points, const MoveOptions& options);
};
// "movetotag", tag form: "targetPoseToTag" only when a pose is given.
struct MoveToTagArgs {
    // Used by row 72. Row 73 sends the same command text "movetotag" with a Pose and
    // MoveToTagOptions, encoded as "target" and "options". The command name therefore does not
    // tell the two forms apart, and the member names in the arguments carry that difference.
    // Renaming a member in either form, or giving both the same set of names, would blur it. When
    // the optional pose is empty its member is absent altogether, which a JSON reader can
    // distinguish from a member holding null.
    static Json::Value build(const VisualTagPose& tagPose, const OptionalPose& targetPoseToTag);
};
// "dotaskdispatch": start and end only when given; "passpoints" always.
struct TaskDispatchArgs {
    // Used by row 75. The first and last parameters have the same type, so swapping start and end
    // still compiles and silently exchanges the two ends of the task. With an empty start, two
    // pass points and an empty end, the arguments hold just "passpoints" with those two locations.
    // With no pass points at all the member is still present, so a receiver can rely on finding
    // it, while it has to check for the start and the end before reading them.
    static Json::Value build(const OptionalLocation& start, const Locations& passpoints, const OptionalLocation& end);
};
// "searchpathbyremote": the resource spreads over four members, and its one
// pose goes out twice, as "eyeshot_map_pose" and as "robot_pose".
struct SearchPathByRemoteArgs {
    // Used by row 64. A single resource parameter becomes several members next to the begin and
    // end locations, so this function has to pick the resource apart where an Object row would
    // hand it to one encoder. The two pose members come from the same source and must stay equal.
    // Begin and end share a type, so exchanging them compiles and asks for the path in the
    // opposite direction. The search is cancelled through row 65, which takes no id and so cannot
    // name a particular search.
    static Json::Value build(const Location& begin, const Location& end, const RemotePathFinderResource& resource);
};

} // namespace norg::robot_platforms::detail::command

// Position 2 comes before the map commands in the interface.
#define NORG_MOTION_FIRST_COMMANDS(X) X(2, actionStage, (ActionId), "actionstage", nullptr, (ById), std::string)

// Positions identify rows, while method names and command texts may repeat: both moveBy rows send
// "moveby", one with "direction" and one with "theta". rotateTo and rotate encode identical
// arguments, so the command text alone separates an absolute from a relative turn. setVelocity
// spells out "id" instead of using ById because more members follow; setVelocity(7, 0.5, 0, 0.25)
// sends id 7, vx 0.5, vy 0 and omega 0.25, and swapped floats would compile unnoticed. Member
// names are case-sensitive JSON keys, so "elevatorID" and "onlyUseGlobalCostmapSearch" must keep
// their capitals. ElevatorDoor goes through a text table, whereas CheckOccupiedKinds goes through
// Int.
#define NORG_MOTION_COMMANDS(X)                                                                                 \
    X(35, getRemainingPath, (ActionId), "getremainingpath", nullptr, (ById), Path)                             \
    X(36, getRemainingMilestones, (ActionId), "getremainingmilestones", nullptr, (ById), Path)                 \
    X(37, getCurrentSpeed, (ActionId), "getcurrentspeed", nullptr, (ById), MotionRequest)                      \
    X(38, getRemainingTime, (ActionId), "getremainingtime", nullptr, (ById), double)                           \
    X(39, getActionReason, (ActionId), "getactionreason", nullptr, (ById), std::string)                        \
    X(40, getRuntime, (ActionId), "getruntime", nullptr, (ById), int)                                          \
    X(41, getSweepTimeById, (ActionId), "getsweeptimebyid", nullptr, (ById), int)                              \
    X(42, getSweepAreaById, (ActionId), "getsweepareabyid", nullptr, (ById), float)                            \
    X(43, sweepSpot, (Location), "sweepspot", nullptr, (Object<Member<"point", Encoder<json::locationToJson>>>), \
        MoveActionInfo)                                                                                        \
    X(44, moveTo, (Locations, MoveOptions), "moveto", nullptr, (MoveToArgs), MoveActionInfo)                   \
    X(45, moveBy, (Direction, MoveOptions), "moveby", nullptr,                                                 \
        (Object<Member<"direction", Encoder<directionToJson>>, Member<"options", Encoder<json::moveOptionsToJson>>>), \
        MoveActionInfo)                                                                                        \
    X(46, moveBy, (float, MoveOptions), "moveby", nullptr,                                                     \
        (Object<Member<"theta", Real>, Member<"options", Encoder<json::moveOptionsToJson>>>), MoveActionInfo)  \
    X(47, rotateTo, (Rotation, RotateActionOptions), "rotateto", nullptr,                                      \
        (Object<Member<"angle", Encoder<rotationYawToJson>>,                                                   \
            Member<"options", Encoder<json::rotateActionOptionsToJson>>>),                                    \
        MoveActionInfo)                                                                                        \
    X(48, rotate, (Rotation, RotateActionOptions), "rotate", nullptr,                                          \
        (Object<Member<"angle", Encoder<rotationYawToJson>>,                                                   \
            Member<"options", Encoder<json::rotateActionOptionsToJson>>>),                                    \
        MoveActionInfo)                                                                                        \
    X(49, getElevatorIdList, (), "getelevatoridlist", nullptr, (Null), Strings)                                \
    X(50, getElevatorSchedulingPoses, (std::string, ElevatorDoor), "getelevatorschedulingposes", nullptr,      \
        (Object<Member<"elevatorID", String>, Member<"doorflag", EnumText<texts::kElevatorDoor>>>),            \
        std::vector<Pose>)                                                                                     \
    X(51, getPoseRelationToElevator, (std::string, PoseToElevatorCalcFlag), "getposerelationtoelevator",       \
        nullptr,                                                                                               \
        (Object<Member<"elevatorID", String>,                                                                  \
            Member<"relationCalcFlag", EnumText<texts::kPoseToElevatorCalcFlag>>>),                            \
        PositionalRelationToElevator)                                                                          \
    X(52, enterElevator, (std::string, EnterElevatorActionOptions), "enterelevator", nullptr,                  \
        (Object<Member<"elevatorID", String>,                                                                  \
            Member<"options", Encoder<json::enterElevatorActionOptionsToJson>>>),                             \
        MoveActionInfo)                                                                                        \
    X(53, leaveElevator, (std::string, Location, LeaveElevatorActionOptions), "leaveelevator", nullptr,       \
        (Object<Member<"elevatorID", String>, Member<"target", Encoder<json::locationToJson>>,                \
            Member<"options", Encoder<json::leaveElevatorActionOptionsToJson>>>),                             \
        MoveActionInfo)                                                                                        \
    X(54, searchElevatorPath, (std::string, int), "searchelevatorpath", nullptr,                               \
        (Object<Member<"elevatorID", String>, Member<"timeout", Int>>), bool)                                  \
    X(55, checkOccupied, (Pose, CheckOccupiedKinds), "checkoccupied", nullptr,                                 \
        (Object<Member<"pose", Encoder<json::poseToJson>>, Member<"kinds", Int>>), bool)                      \
    X(56, recoverLocalization, (RectangleF, RecoverLocalizationOptions), "recoverlocalization", nullptr,       \
        (Object<Member<"area", Encoder<json::rectangleFToJson>>,                                              \
            Member<"options", Encoder<json::recoverLocalizationOptionsToJson>>>),                             \
        MoveActionInfo)                                                                                        \
    X(57, recoverLocalizationByDock, (), "recoverlocalizationbydock", nullptr, (Null), MoveActionInfo)         \
    X(58, recoverLocalizationByStartupArea, (RecoverLocalizationOptions), "recoverlocalizationbystartuparea",  \
        nullptr, (Object<Member<"options", Encoder<json::recoverLocalizationOptionsToJson>>>), MoveActionInfo) \
    X(59, velocityControl, (VelocityControlFlag), "velocitycontrol", nullptr,                                  \
        (Whole<EnumText<texts::kVelocityControlFlag>>), MoveActionInfo)                                        \
    X(60, cancelAction, (ActionId), "cancelaction", nullptr, (ById), void)                                     \
    X(61, actionStatus, (ActionId), "actionstatus", nullptr, (ById), ActionStatus)                             \
    X(62, getCurrentAction, (), "getcurrentaction", nullptr, (Null), MoveActionInfo)                           \
    X(63, searchPath, (Location, int, bool), "searchpath", nullptr,                                            \
        (Object<Member<"target", Encoder<json::locationToJson>>, Member<"timeout", Int>,                      \
            Member<"onlyUseGlobalCostmapSearch", Bool>>),                                                      \
        Path)                                                                                                  \
    X(64, searchPathByRemote, (Location, Location, RemotePathFinderResource), "searchpathbyremote", nullptr,   \
        (SearchPathByRemoteArgs), RemotePathFinderResult)                                                      \
    X(65, cancelRemotePathFinder, (), "cancelremotepathfinder", nullptr, (Null), bool)                         \
    X(66, setMovementEnable, (bool), "setmovementenable", nullptr, (Object<Member<"value", Bool>>), bool)      \
    X(67, getMovementEnable, (), "getmovementenable", nullptr, (Null), bool)                                   \
    X(68, pauseAction, (ActionId), "pauseaction", nullptr, (ById), void)                                       \
    X(69, resumeAction, (ActionId), "resumeaction", nullptr, (ById), void)                                     \
    X(70, setVelocity, (ActionId, float, float, float), "setvelocity", nullptr,                                \
        (Object<Member<"id", UInt>, Member<"vx", Real>, Member<"vy", Real>, Member<"omega", Real>>), void)     \
    X(71, enumSupportedMotionStrategies, (), "enumsupportedmotionstrategies", nullptr, (Null), Strings)        \
    X(72, moveToTag, (VisualTagPose, OptionalPose), "movetotag", nullptr, (MoveToTagArgs), MoveActionInfo)     \
    X(73, moveToTag, (Pose, MoveToTagOptions), "movetotag", nullptr,                                           \
        (Object<Member<"target", Encoder<json::poseToJson>>,                                                  \
            Member<"options", Encoder<json::moveToTagOptionsToJson>>>),                                       \
        MoveActionInfo)                                                                                        \
    X(74, backupAfterMoveToTag, (BackFromTagOptions), "backupaftermovetotag", nullptr,                         \
        (Object<Member<"options", Encoder<json::backFromTagOptionsToJson>>>), MoveActionInfo)                 \
    X(75, doTaskDispatch, (OptionalLocation, Locations, OptionalLocation), "dotaskdispatch", nullptr,          \
        (TaskDispatchArgs), Locations)                                                                         \
    X(76, setNeighborRobots, (NeighborRobots), "setneighborrobots", nullptr,                                   \
        (Whole<Encoder<json::neighborRobotsToJson>>), void)                                                    \
    X(77, modifyParamsMoveTo, (Locations, ModifyParamsMoveToActionOptions), "modifyparamsmoveto", nullptr,     \
        (Object<Member<"targets", Encoder<json::locationsToJson>>,                                            \
            Member<"options", Encoder<json::modifyParamsMoveToActionOptionsToJson>>>),                        \
        MoveActionInfo)

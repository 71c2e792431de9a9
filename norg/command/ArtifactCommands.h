/*
 * Lists the device commands for areas, lines, points of interest, sensors and firmware as rows of
 * one macro table. Code that needs them passes its own macro as X, as the command catalogue does
 * to get one CommandInfo per row. In the rows outside 123 to 127 the command text is fixed and the
 * builder alone turns the parameters into "args". The line rows 123 to 127 use ByUsage instead:
 * there the usage parameter picks the command text and, for getLines and clearLines, whether any
 * args are sent. Text and args must therefore be chosen from the same usage.
 */
#pragma once

// Commands of map artifacts, points of interest, sensors and firmware.
// X(position, method, (parameters), command, wall command, (args), result)

#include "norg/command/CommandTypes.h"

namespace norg::robot_platforms::detail::command {

using features::artifact_provider::ArtifactUsage;
using features::artifact_provider::RectangleArea;
using features::motion_planner::GoHomeOptions;
using features::impact_sensor::ImpactSensorInfo;
using features::impact_sensor::ImpactSensorValue;
using objects::UpdateInfo;
using objects::UpdateProgress;
using core::Line;
using RectangleAreas = std::vector<RectangleArea>;
using Lines = std::vector<Line>;
using RectangleFs = std::vector<RectangleF>;
using UInts = std::vector<unsigned int>;
using Ints = std::vector<int>;
using LineId = std::uint32_t;
using OptionalTagPose = boost::optional<VisualTagPose>;
using ::norg::robot_platforms::detail::ImpactSensorValueMap;
using ::norg::robot_platforms::detail::Poi;
using ::norg::robot_platforms::detail::PoiMap;

using Usage = Member<"usage", Encoder<json::artifactUsageToJson>>;

// Lines of usage 0 are virtual walls, which the device keeps under commands
// of their own (the row's wall command). With WallArgsNull the wall form
// carries no arguments at all.
template <class Args, bool WallArgsNull = false>
struct ByUsage {
    // The one test for the wall form, shared by build() and command(), so the args and the command
    // text cannot disagree about a usage. The cast compares the plain number: 0 is a wall, while
    // 1, or a negative value, is not.
    static bool isWall(ArtifactUsage usage) { return static_cast<std::int32_t>(usage) == 0; }
    // Here v holds the parameters after the usage, in the row's order. They are passed on together
    // with the usage, so the usage counts as a parameter when Object checks its members: addLine
    // has the two members "usage" and "line", which match one usage plus one line. A row with a
    // missing or extra member does not compile.
    template <class... T>
    static Json::Value build(const ArtifactUsage& usage, const T&... v)
    {
        // This has to come before the wall test below. Returning null early for a wall would skip
        // the encoders, and with them the errors they raise for bad parameters.
        Json::Value args = Args::build(usage, v...); // refuses an unknown usage in either form
        // With usage 0, getLines drops the object just built and returns JSON null, whereas
        // addLine keeps it, so its wall form still carries "usage" beside "line". With usage 1
        // both return the object. The flag is therefore set per row, by whether the wall command
        // takes arguments.
        return WallArgsNull && isWall(usage) ? Json::Value() : args;
    }
    // Takes the same parameters as build(), so a caller can hand one argument list to both; the
    // usage alone is read and the rest are ignored. The returned pointer is one of the two held in
    // text, so nothing is allocated and the caller must not free it.
    template <class... T>
    static const char* command(const CommandText& text, const ArtifactUsage& usage, const T&...)
    {
        // For getLines, usage 0 gives "getwalls" and usage 1 gives "getlines". The null test lets
        // a row without a wall text use this form too: a wall then goes out under the ordinary
        // command instead of under a null pointer.
        return isWall(usage) && text.wall ? text.wall : text.command;
    }
};

} // namespace norg::robot_platforms::detail::command

// X receives seven arguments per row, so parameter lists and builders keep their parentheses, and
// a result type must not contain a bare comma. Positions must keep rising, here from 117 to 157,
// and stay between those of the neighbouring tables, or the catalogue's static_assert stops the
// build. The two backHome rows are overloads that share one command text and differ in their args:
// null at 148, the encoded options at 149. moveLine and moveLines have no wall text and use a
// plain Object, so usage 0 travels under the ordinary command, in the "usage" member.
#define NORG_ARTIFACT_COMMANDS(X)                                                                               \
    X(117, getRectangleAreas, (ArtifactUsage), "getrectangleareas", nullptr, (Object<Usage>), RectangleAreas)  \
    X(118, addRectangleArea, (ArtifactUsage, RectangleArea), "addrectanglearea", nullptr,                      \
        (Object<Usage, Member<"area", Encoder<json::rectangleAreaToJson>>>), bool)                             \
    X(119, editRectangleArea, (ArtifactUsage, RectangleArea), "editrectanglearea", nullptr,                    \
        (Object<Usage, Member<"area", Encoder<json::rectangleAreaToJson>>>), bool)                             \
    X(120, addRectangleAreas, (ArtifactUsage, RectangleAreas), "addrectangleareas", nullptr,                   \
        (Object<Usage, Member<"areas", Encoder<json::rectangleAreasToJson>>>), bool)                           \
    X(121, removeRectangleAreaByIds, (ArtifactUsage, UInts), "removerectangleareabyids", nullptr,              \
        (Object<Usage, Member<"ids", Encoder<json::uintVectorToJson>>>), bool)                                 \
    X(122, clearRectangleAreas, (ArtifactUsage), "clearrectangleareas", nullptr, (Object<Usage>), bool)        \
    X(123, getLines, (ArtifactUsage), "getlines", "getwalls", (ByUsage<Object<Usage>, true>), Lines)           \
    X(124, addLine, (ArtifactUsage, Line), "addline", "addwall",                                               \
        (ByUsage<Object<Usage, Member<"line", Encoder<json::lineToJson>>>>), bool)                             \
    X(125, addLines, (ArtifactUsage, Lines), "addlines", "addwalls",                                           \
        (ByUsage<Object<Usage, Member<"lines", Encoder<json::linesToJson>>>>), bool)                           \
    X(126, removeLineById, (ArtifactUsage, LineId), "removelinebyid", "clearwallbyid",                   \
        (ByUsage<Object<Usage, Member<"id", UInt>>>), bool)                                                    \
    X(127, clearLines, (ArtifactUsage), "clearlines", "clearwalls", (ByUsage<Object<Usage>, true>), bool)      \
    X(128, moveLine, (ArtifactUsage, Line), "moveline", nullptr,                                               \
        (Object<Usage, Member<"line", Encoder<json::lineToJson>>>), bool)                                      \
    X(129, moveLines, (ArtifactUsage, Lines), "movelines", nullptr,                                            \
        (Object<Usage, Member<"lines", Encoder<json::linesToJson>>>), bool)                                    \
    X(130, getMapDiscrepancyMonitorAreas, (), "getmapdiscrepancymonitorareas", nullptr, (Null), RectangleFs)   \
    X(131, addMapDiscrepancyMonitorArea, (RectangleF), "addmapdiscrepancymonitorarea", nullptr,                \
        (Whole<Encoder<json::rectangleFToJson>>), bool)                                                        \
    X(132, addMapDiscrepancyMonitorAreas, (RectangleFs), "addmapdiscrepancymonitorareas", nullptr,             \
        (Whole<Encoder<json::rectangleFsToJson>>), bool)                                                       \
    X(133, removeMapDiscrepancyMonitorAreas, (RectangleFs), "removemapdiscrepancymonitorareas", nullptr,       \
        (Whole<Encoder<json::rectangleFsToJson>>), bool)                                                       \
    X(134, clearMapDiscrepancyMonitorAreas, (), "clearmapdiscrepancymonitorareas", nullptr, (Null), bool)      \
    X(135, getPois, (), "getpois", nullptr, (Null), PoiMap)                                                    \
    X(136, setPois, (PoiMap), "setpois", nullptr, (Whole<Encoder<json::poseEntryMapToJson>>), bool)            \
    X(137, addPoiOnCurrentPose, (std::string, Metadata), "addpoioncurrentpose", nullptr,                       \
        (Object<Member<"name", String>, Member<"metadata", Encoder<json::metadataToJson>>>), PoseEntry)        \
    X(138, addPoi, (PoseEntry), "addpoi", nullptr, (Whole<Encoder<json::poseEntryToJson>>), bool)              \
    X(139, editPoi, (PoseEntry), "editpoi", nullptr, (Whole<Encoder<json::poseEntryToJson>>), bool)            \
    X(140, queryPoi, (std::string), "querypoi", nullptr, (Whole<String>), Poi)                                 \
    X(141, queryClosestPoi, (Pose), "queryclosestpoi", nullptr, (Whole<Encoder<json::poseToJson>>), Poi)       \
    X(142, erasePoi, (std::string), "erasepoi", nullptr, (Whole<String>), bool)                                \
    X(143, clearPois, (), "clearpois", nullptr, (Null), bool)                                                  \
    X(144, adjustPois, (), "adjustpois", nullptr, (Null), bool)                                                \
    X(145, getTagPose, (), "gettagpose", nullptr, (Null), OptionalTagPose)                                     \
    X(146, searchAttainableTarget, (Location, Location, float), "serachattainabletarget", nullptr,             \
        (Object<Member<"start", Encoder<json::locationToJson>>, Member<"end", Encoder<json::locationToJson>>,  \
            Member<"serachdistance", Real>>),                                                                  \
        Location)                                                                                              \
    X(147, startSweep, (), "startsweep", nullptr, (Null), MoveActionInfo)                                      \
    X(148, backHome, (), "backhome", nullptr, (Null), MoveActionInfo)                                          \
    X(149, backHome, (GoHomeOptions), "backhome", nullptr, (Whole<Encoder<json::goHomeOptionsToJson>>),        \
        MoveActionInfo)                                                                                        \
    X(150, getSensors, (), "getsensors", nullptr, (Null), std::vector<ImpactSensorInfo>)                       \
    X(151, getSensorValues, (), "getsensorvalues", nullptr, (Null), ImpactSensorValueMap)                      \
    X(152, getSensorValuesById, (Ints), "getsensorvaluesbyid", nullptr,                                        \
        (Object<Member<"sensors", Encoder<json::intVectorToJson>>>), std::vector<ImpactSensorValue>)           \
    X(153, getSensorValue, (int), "getsensorvalue", nullptr, (Object<Member<"sensorId", Int>>),                \
        ImpactSensorValue)                                                                                     \
    X(154, getFirmwareInfo, (), "getfirmwareinfo", nullptr, (Null), UpdateInfo)                                \
    X(155, startFirmwareUpdate, (), "startfirmwareupdate", nullptr, (Null), bool)                              \
    X(156, getFirmwareProgress, (), "getfirmwareprogress", nullptr, (Null), UpdateProgress)                    \
    X(157, diagnosis, (std::string, Json::Value), "diagnosis", nullptr,                                        \
        (Object<Member<"command", String>, Member<"args", JsonCopy>>), Json::Value)

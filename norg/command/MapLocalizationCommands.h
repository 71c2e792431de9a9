/*
 * Describes the map, localization and home-dock commands as one X-macro table, together with the
 * builders for rows whose arguments do not match their parameters one to one. A row names its
 * builder in the args column, and the builder's parameters follow the row's parameter list in type
 * and order, so the two must change together. The positions run from 3 to 34, between the two
 * motion tables. The wall command is nullptr in every row.
 */
#pragma once

// Commands of maps, localization and home docks.
// X(position, method, (parameters), command, wall command, (args), result)

#include "norg/codec/MapJson.h"
#include "norg/command/CommandTypes.h"

namespace norg::robot_platforms::detail::command {

using features::location_provider::Map;
using features::location_provider::MapType;

// The map-package commands send a map package: without a map and with the
// caller's area ("getmapdata") or none ("getknownarea"), or holding the map
// ("setmapdata"; "setmapandpose" as [package, pose]).
struct GetMapDataArgs {
    // The area stands second here, as in row 3, though the helper behind this function takes it
    // last. The result is a package object with type, kind and area set and the map left at its
    // default.
    static Json::Value build(const MapType& type, const RectangleF& area, const MapKind& kind);
};
struct SetMapDataArgs {
    // The partially flag travels inside the package and is not a separate argument.
    // SetMapAndPoseArgs calls this function for its first element, so a change of the result
    // alters "setmapandpose" as well as "setmapdata".
    static Json::Value build(const Map& map, const MapType& type, const MapKind& kind, bool partially);
};
struct SetMapAndPoseArgs {
    // The pose is the first parameter but the second element of the resulting array. Reordering
    // the elements to match the signature would change what the receiver reads at index 0.
    static Json::Value build(const Pose& pose, const Map& map, const MapType& type, const MapKind& kind,
                             bool partially);
};
struct GetKnownAreaArgs {
    // Shares its format with GetMapDataArgs: the area is still set, as a rectangle built from four
    // zeros.
    static Json::Value build(const MapType& type, const MapKind& kind);
};

} // namespace norg::robot_platforms::detail::command

// The same type can be sent in different shapes. With a kind of value 1, clearMap sends a bare 1,
// while getUpdate sends {"kind": 1}, so Whole and Object are not interchangeable. getHomePose
// returns an optional that callers must test, unlike getPose. addHomeDock and registerHomeDock
// hand back a PoseEntry, while editHomeDock reports a bool.
#define NORG_MAP_LOCALIZATION_COMMANDS(X)                                                                       \
    X(3, getMapData, (MapType, RectangleF, MapKind), "getmapdata", nullptr, (GetMapDataArgs), Map)              \
    X(4, setMapData, (Map, MapType, MapKind, bool), "setmapdata", nullptr, (SetMapDataArgs), bool)             \
    X(5, setMapAndPose, (Pose, Map, MapType, MapKind, bool), "setmapandpose", nullptr, (SetMapAndPoseArgs),     \
        bool)                                                                                                  \
    X(6, getKnownArea, (MapType, MapKind), "getknownarea", nullptr, (GetKnownAreaArgs), RectangleF)            \
    X(7, clearMap, (MapKind), "clearmap", nullptr, (Whole<Int>), bool)                                         \
    X(8, getMapKinds, (), "getmapkinds", nullptr, (Null), std::vector<MapKind>)                                \
    X(9, resetLocalizationStatus, (), "resetlocalizationstatus", nullptr, (Null), bool)                        \
    X(10, clearMapAndResetOrigin, (MapKind), "clearmapandresetorigin", nullptr, (Whole<Int>), bool)            \
    X(11, getLocation, (), "getlocation", nullptr, (Null), Location)                                           \
    X(12, getPose, (), "getpose", nullptr, (Null), Pose)                                                       \
    X(13, getOdoPose, (), "getodopose", nullptr, (Null), Pose)                                                 \
    X(14, setPose, (Pose), "setpose", nullptr, (Whole<Encoder<json::poseToJson>>), bool)                      \
    X(15, getLocalization, (), "getlocalization", nullptr, (Null), bool)                                       \
    X(16, setLocalization, (bool), "setlocalization", nullptr, (Object<Member<"value", Bool>>), bool)          \
    X(17, getUpdate, (MapKind), "getupdate", nullptr, (Object<Member<"kind", Int>>), bool)                     \
    X(18, setUpdate, (bool, MapKind), "setupdate", nullptr,                                                    \
        (Object<Member<"value", Bool>, Member<"kind", Int>>), bool)                                            \
    X(19, getLoopClosure, (), "getloopclosure", nullptr, (Null), bool)                                         \
    X(20, setLoopClosure, (bool), "setloopclosure", nullptr, (Object<Member<"value", Bool>>), bool)            \
    X(21, setLoopClosureArea, (RectangleF), "setloopclosurearea", nullptr,                                     \
        (Object<Member<"area", Encoder<json::rectangleFToJson>>>), bool)                                      \
    X(22, getLocalizationQuality, (), "getlocalizationquality", nullptr, (Null), int)                          \
    X(23, getAuxLocation, (), "getauxlocation", nullptr, (Null), PointPDF)                                     \
    X(24, getHomePose, (), "gethomepose", nullptr, (Null), OptionalPose)                                       \
    X(25, setHomePose, (Pose), "sethomepose", nullptr, (Whole<Encoder<json::poseToJson>>), bool)              \
    X(26, getHomeDocks, (), "gethomedocks", nullptr, (Null), PoseEntries)                                      \
    X(27, setHomeDocks, (PoseEntries), "sethomedocks", nullptr, (Whole<Encoder<json::poseEntriesToJson>>), bool) \
    X(28, addHomeDock, (PoseEntry), "addhomedock", nullptr, (Whole<Encoder<json::poseEntryToJson>>), PoseEntry) \
    X(29, registerHomeDock, (Metadata), "registerhomedock", nullptr,                                           \
        (Object<Member<"metadata", Encoder<json::metadataToJson>>>), PoseEntry)                               \
    X(30, editHomeDock, (PoseEntry), "edithomedock", nullptr, (Whole<Encoder<json::poseEntryToJson>>), bool)  \
    X(31, eraseHomeDock, (std::string), "erasehomedock", nullptr, (Whole<String>), bool)                       \
    X(32, clearHomeDocks, (), "clearhomedocks", nullptr, (Null), bool)                                         \
    X(33, getAuxLocalizationStatus, (AuxLocalizationSource), "getauxlocalizationstatus", nullptr,              \
        (Object<Member<"source", Int>>), AuxLocalizationStatus)                                                \
    X(34, publishAuxiliaryPose, (std::string, Pose), "publishauxiliarypose", nullptr,                          \
        (Object<Member<"source", String>, Member<"pose", Encoder<json::poseToJson>>>), void)

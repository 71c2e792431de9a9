/*
 * Builds the arguments of the commands that carry a map package, then expands the map table with
 * NORG_CMD_DEFINE. All four builders end in mapPackageToJson, so a change there reaches every one
 * of them.
 */
#include "norg/command/TarnwellTcpClientCommands.h"

namespace norg::robot_platforms::detail {

namespace command {

namespace {

using objects::MapPackage;

// A package that names a device map and holds none.
Json::Value packageWithoutMap(const MapType& type, const MapKind& kind, const RectangleF& area)
{
    // Members not set here keep their default-constructed state.
    MapPackage package;
    package.type = type;
    package.kind = kind;
    package.area = area;
    return json::mapPackageToJson(package);
}

} // namespace

Json::Value GetMapDataArgs::build(const MapType& type, const RectangleF& area, const MapKind& kind)
{
    return packageWithoutMap(type, kind, area);
}

Json::Value SetMapDataArgs::build(const Map& map, const MapType& type, const MapKind& kind, bool partially)
{
    return json::mapPackageToJson(MapPackage(map, type, kind, partially));
}

Json::Value SetMapAndPoseArgs::build(const Pose& pose, const Map& map, const MapType& type, const MapKind& kind,
                                     bool partially)
{
    // An array has no names, so order carries the meaning: index 0 is the package and index 1 the
    // pose.
    Json::Value args(Json::arrayValue);
    args.append(SetMapDataArgs::build(map, type, kind, partially));
    args.append(json::poseToJson(pose));
    return args;
}

Json::Value GetKnownAreaArgs::build(const MapType& type, const MapKind& kind)
{
    return packageWithoutMap(type, kind, RectangleF(0, 0, 0, 0));
}

} // namespace command

NORG_MAP_LOCALIZATION_COMMANDS(NORG_CMD_DEFINE)

} // namespace norg::robot_platforms::detail

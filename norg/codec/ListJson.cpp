/*
 * Turns vectors of records into JSON arrays by handing an element encoder to arrayToJson. The
 * encoders for pose pairs and sensor masks are local, while the others come from the included
 * codec headers. Nothing is kept between calls, so an exception from an element encoder leaves the
 * caller without a partial list.
 */
#include "norg/codec/ListJson.h"

#include "norg/codec/ArtifactJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/DepthCameraJson.h"
#include "norg/codec/FieldTable.h"
#include "norg/codec/MotionJson.h"
#include "norg/codec/PoseEntryJson.h"

namespace norg::system::serialization::json {

using namespace detail;

namespace {

using core::SensorMaskCtrlData;
// writeFields walks this table, so a new member of the mask record needs a row here to reach the
// JSON.
constexpr Field<SensorMaskCtrlData> kMaskFields[] = {
    field<Int, &SensorMaskCtrlData::id>("id"),
    field<Bool, &SensorMaskCtrlData::isAlways>("isAlways"),
    field<Bool, &SensorMaskCtrlData::isEnabled>("isEnabled"),
};

Json::Value posePairToJson(const std::pair<core::Pose, core::Pose>& pair)
{
    Json::Value out(Json::objectValue);
    out["first"] = poseToJson(pair.first);
    out["second"] = poseToJson(pair.second);
    return out;
}

} // namespace

Json::Value posePairsToJson(const std::vector<std::pair<core::Pose, core::Pose>>& pairs)
{
    return arrayToJson(pairs, posePairToJson);
}

Json::Value shelfSizesToJson(const std::vector<features::motion_planner::ShelfSize>& sizes)
{
    return arrayToJson(sizes, shelfSizeToJson);
}

Json::Value sensorMaskCtrlDataListToJson(const std::vector<SensorMaskCtrlData>& list)
{
    // The lambda binds the table, because arrayToJson passes its encoder the element alone.
    return arrayToJson(list, [](const SensorMaskCtrlData& d) { return writeFields<SensorMaskCtrlData>(d, kMaskFields); });
}

Json::Value locationPathsToJson(const std::vector<std::vector<core::Location>>& paths)
{
    // The element encoder is itself a list encoder, so the result is an array of arrays and an
    // empty path still keeps its position.
    return arrayToJson(paths, locationsToJson);
}

Json::Value regionsToJson(const std::vector<features::Region>& regions)
{
    return arrayToJson(regions, regionToJson);
}

Json::Value rectangleAreasToJson(const std::vector<features::artifact_provider::RectangleArea>& areas)
{
    return arrayToJson(areas, rectangleAreaToJson);
}

Json::Value neighborRobotsToJson(const std::vector<core::NeighborRobotInfo>& robots)
{
    return arrayToJson(robots, neighborRobotInfoToJson);
}

Json::Value poseEntriesToJson(const std::vector<core::PoseEntry>& entries)
{
    return arrayToJson(entries, poseEntryToJson);
}

} // namespace norg::system::serialization::json

#pragma once

// List encoders: each is arrayToJson over its element encoder, so an empty
// list gives [], never null. None fails except where the element encoder
// does (regionsToJson, rectangleAreasToJson).

#include "norg/codec/JsonConventions.h"
#include "norg/core/CoreTypes.h"
#include "norg/core/DeviceRecords.h"
#include "norg/features/Region.h"
#include "norg/features/artifact_provider/RectangleArea.h"
#include "norg/features/motion_planner/MotionOptions.h"

#include <utility>
#include <vector>

namespace norg::system::serialization::json {

Json::Value posePairsToJson(const std::vector<std::pair<core::Pose, core::Pose>>& pairs);
Json::Value shelfSizesToJson(const std::vector<features::motion_planner::ShelfSize>& sizes);
Json::Value sensorMaskCtrlDataListToJson(const std::vector<core::SensorMaskCtrlData>& list);
Json::Value locationPathsToJson(const std::vector<std::vector<core::Location>>& paths);
Json::Value regionsToJson(const std::vector<features::Region>& regions);
Json::Value rectangleAreasToJson(const std::vector<features::artifact_provider::RectangleArea>& areas);
Json::Value neighborRobotsToJson(const std::vector<core::NeighborRobotInfo>& robots);
Json::Value poseEntriesToJson(const std::vector<core::PoseEntry>& entries);
// uintVectorToJson is declared with the argument encoders.

} // namespace norg::system::serialization::json

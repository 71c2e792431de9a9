#pragma once

// Codecs of pose entries (home docks, points of interest), key-frame poses,
// visual tag poses, auxiliary location reports and the floor status.
// Error channel: see JsonConventions.h.

#include "norg/codec/JsonConventions.h"
#include "norg/core/CoreTypes.h"
#include "norg/core/DeviceRecords.h"
#include "norg/features/location_provider/RobotFloorStatus.h"
#include "norg/service/AuxiliaryRecords.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace norg::system::serialization::json {

Json::Value poseEntryToJson(const core::PoseEntry& entry);
// The name from "id" when present, else from "name".
core::PoseEntry poseEntryFromJson(const Json::Value& value);
std::pair<std::string, core::PoseEntry> poiFromJson(const Json::Value& value);
// {"payload": {key: entry}}; an empty map gives {"payload": null}.
Json::Value poseEntryMapToJson(const std::map<std::string, core::PoseEntry>& entries);
std::map<std::string, core::PoseEntry> poseEntryMapFromJson(const Json::Value& value);
// {"key_frame_poses": blob of the 64-byte records}.
Json::Value keyFramePosesToJson(const std::vector<core::KeyFramePose>& poses);
core::VisualTagPose visualTagPoseFromJson(const Json::Value& value);
service::AuxiliaryLocationInfo auxiliaryLocationInfoFromJson(const Json::Value& value);
Json::Value robotFloorStatusToJson(const features::location_provider::RobotFloorStatus& status);
features::location_provider::RobotFloorStatus robotFloorStatusFromJson(const Json::Value& value);

} // namespace norg::system::serialization::json

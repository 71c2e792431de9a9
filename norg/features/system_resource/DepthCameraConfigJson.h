#pragma once
// Depth-camera settings from the robot configuration JSON. Numbers may be
// JSON numbers or texts with units ("0.35m", "90deg"). A member of the wrong
// JSON type (an "id" that is not a number, ...) throws Json::LogicError.
#include "norg/features/system_resource/DepthCameraConfig.h"

#include <json/json.h>

#include <map>

namespace norg::features::system_resource {

// "x", "y", "z", "roll", "yaw", "pitch"; a missing member or a text that
// does not convert is 0. Values pass through single precision.
core::Pose poseFromConfigJson(const Json::Value& object);

// An object with "id" and "type" whose type names the depth camera.
bool isDepthCameraEntry(const Json::Value& sensor);

// One sensor entry; keys it lacks keep their defaults.
DepthCameraConfig depthCameraConfigFromJson(const Json::Value& sensor);

// The depth cameras among the configuration's "sensors" entries, by "id";
// the first entry with an id wins.
std::map<int, DepthCameraConfig> depthCameraConfigsFromJson(const Json::Value& sensors);

}  // namespace norg::features::system_resource

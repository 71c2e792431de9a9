#pragma once

// Codecs of depth-camera records, flattened scans and neighbour robots.
// Error channel: see JsonConventions.h.

#include "norg/codec/JsonConventions.h"
#include "norg/core/DeviceRecords.h"
#include "norg/message/depth_camera/DepthCamera.h"

#include <map>
#include <string>
#include <vector>

namespace norg::system::serialization::json {

message::depth_camera::DepthCameraInfo depthCameraInfoFromJson(const Json::Value& value);
// {"payload": {name: info}}; a missing or null payload gives no cameras.
std::map<std::string, message::depth_camera::DepthCameraInfo> depthCameraInfoMapFromJson(const Json::Value& value);
// 16 numbers in row order. A non-array gives the identity; an array of other
// than 16 elements throws std::invalid_argument("value").
Eigen::Matrix4d extrinsicsFromJson(const Json::Value& value);
Json::Value extrinsicsToJson(const Eigen::Matrix4d& m);
// {"payload": {name: 16 numbers}}; an empty map gives {"payload": null}.
Json::Value depthCameraExtrinsicsToJson(const std::map<std::string, Eigen::Matrix4d>& extrinsics);
message::depth_camera::DepthCamImageFeature depthCamImageFeatureFromJson(const Json::Value& value);
message::depth_camera::RGBCameraImageFeature rgbCameraImageFeatureFromJson(const Json::Value& value);
Json::Value flattenDepthCameraScanToJson(const std::vector<message::depth_camera::FlattenDepthCameraScanItem>& items);
Json::Value flattenDepthCameraScanV2ToJson(
    const std::vector<message::depth_camera::FlattenDepthCameraScanItemV2>& items);
Json::Value neighborRobotInfoToJson(const core::NeighborRobotInfo& info);

} // namespace norg::system::serialization::json

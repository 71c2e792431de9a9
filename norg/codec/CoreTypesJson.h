#pragma once

// Codecs of the core records: poses, locations, rectangles, small vectors,
// IMU records, sensor types, light control, metadata and frame ranges.
// Error channel: see JsonConventions.h.

#include "norg/codec/JsonConventions.h"
#include "norg/core/CoreTypes.h"
#include "norg/core/DeviceRecords.h"
#include "norg/core/OrientedRectangle.h"
#include "norg/core/Rectangle.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace norg::system::serialization::json {

Json::Value poseToJson(const core::Pose& pose);
core::Pose poseFromJson(const Json::Value& value);
Json::Value optionalPoseToJson(const boost::optional<core::Pose>& pose);

// {"x", "y", "z"}, "z" always written.
Json::Value locationToJson(const core::Location& location);
core::Location locationFromJson(const Json::Value& value);
// [[x, y], ...], each rounded to two decimals; z is not written.
Json::Value locationsToJson(const std::vector<core::Location>& locations);
// Objects {"x","y","z"} or [x, y] pairs (z 0), chosen by the first element;
// anything but a non-empty array gives no locations. A pair with fewer than
// two numbers throws std::invalid_argument("value").
std::vector<core::Location> locationsFromJson(const Json::Value& value);
std::vector<std::vector<double>> doubleArraysFromJson(const Json::Value& value);

Json::Value rectangleFToJson(const core::RectangleF& rect);
// {"x","y","width","height"} when "x" is present and not null, else
// {"min_x","min_y","max_x","max_y"}.
core::RectangleF rectangleFFromJson(const Json::Value& value);
Json::Value rectangleFsToJson(const std::vector<core::RectangleF>& rects);
std::vector<core::RectangleF> rectangleFsFromJson(const Json::Value& value);

Json::Value orientedRectangleFToJson(const core::OrientedRectangleF& rect);
// "start"/"end"/"half_width" when both "start" and "end" are present, else
// "sx","sy","ex","ey","halfwidth"; the bounding box is recomputed.
core::OrientedRectangleF orientedRectangleFFromJson(const Json::Value& value);

Json::Value vector2fToJson(const Eigen::Vector2f& v);
Eigen::Vector2f vector2fFromJson(const Json::Value& value);
std::vector<Eigen::Vector2f> vector2fsFromJson(const Json::Value& value);
std::array<float, 3> vector3fFromJson(const Json::Value& value);

// Euler angles from "euler_angle" when present, else from the quaternion.
core::Imu imuFromJson(const Json::Value& value);
core::IMURawADCData imuRawADCDataFromJson(const Json::Value& value);
core::IMURawStandardUnitData imuRawStandardUnitDataFromJson(const Json::Value& value);
core::ImuTreshTestData imuTreshTestDataFromJson(const Json::Value& value);

// Unknown values encode as "unknown"; unknown texts and non-strings decode
// to CoreSensorType::Unknown.
Json::Value coreSensorTypeToJson(core::CoreSensorType type);
core::CoreSensorType coreSensorTypeFromJson(const Json::Value& value);
Json::Value coreSensorTypesToJson(const std::vector<core::CoreSensorType>& types);

Json::Value lightControlDataToJson(const core::LightControlData& data);
Json::Value lightColorToJson(const core::LightColor& color);

// An empty map encodes as null; null decodes to an empty map.
Json::Value metadataToJson(const core::Metadata& metadata);
core::Metadata metadataFromJson(const Json::Value& value);
std::map<std::string, std::string> stringMapFromJson(const Json::Value& value);
Json::Value stringsToJson(const std::vector<std::string>& strings);
// Tags: each element by asString; empty for anything but an array (unlike
// the reply list rule, which refuses an object).
std::vector<std::string> tagsFromJson(const Json::Value& value);
// The entry `key` parsed as a JSON document and read as an unsigned 32-bit
// number; false (out unchanged) when absent, not JSON or not such a number.
bool getMetadataJsonUInt(const core::Metadata& metadata, const std::string& key, std::uint32_t& out);
void setMetadataJsonUInt(core::Metadata& metadata, const std::string& key, std::uint32_t value);

Json::Value frameRangeToJson(const core::FrameRange& range);

} // namespace norg::system::serialization::json

#pragma once

// Decoders of device status, sensor and system records, and the laser scan
// codec. Error channel: see JsonConventions.h.

#include "norg/codec/JsonConventions.h"
#include "norg/codec/PrivateConfigJson.h"
#include "norg/core/DeviceObjects.h"
#include "norg/features/impact_sensor/ImpactSensor.h"
#include "norg/features/system_resource/LaserScan.h"
#include "norg/features/system_resource/SystemRecords.h"

#include <map>

namespace norg::system::serialization::json {

features::system_resource::PowerStatus powerStatusFromJson(const Json::Value& value);
// "unknown" 0 ... "shutingdown" (the device's spelling) 4, "error" 5; any
// other text or value 0.
std::int32_t powerStageFromJson(const Json::Value& value);
features::system_resource::DeviceInfo deviceInfoFromJson(const Json::Value& value);
features::system_resource::BaseHealthInfo baseHealthInfoFromJson(const Json::Value& value);
features::system_resource::BaseError baseErrorFromJson(const Json::Value& value);
robot_platforms::detail::objects::UpdateInfo updateInfoFromJson(const Json::Value& value);
robot_platforms::detail::objects::UpdateProgress updateProgressFromJson(const Json::Value& value);
// "timestamp" is 64 bits wide: numbers up to 2^64-1 and decimal strings.
features::system_resource::OperationAuditLog operationAuditLogFromJson(const Json::Value& value);
features::system_resource::LidarExtrinsicCalibrationData lidarExtrinsicCalibrationDataFromJson(const Json::Value& value);
std::vector<features::system_resource::LidarCalibrationDifference> lidarCalibrationDifferencesFromJson(
    const Json::Value& value);
// The core sensor type from "coreSensorType", else "kind", else "type".
features::impact_sensor::ImpactSensorInfo impactSensorInfoFromJson(const Json::Value& value);
features::impact_sensor::ImpactSensorValue impactSensorValueFromJson(const Json::Value& value);
// Members named by a decimal integer that fits 32 bits; others are ignored.
std::map<std::int32_t, features::impact_sensor::ImpactSensorValue> impactSensorValueMapFromJson(const Json::Value& value);

// A point blob that is no whole number of 12-byte points gives an empty
// handle (the caller must test it); a missing blob gives a scan without points.
features::system_resource::LaserScan laserScanFromJson(const Json::Value& value);
// Requires a scan with an implementation (std::logic_error otherwise).
Json::Value laserScanToJson(const features::system_resource::LaserScan& scan);

} // namespace norg::system::serialization::json

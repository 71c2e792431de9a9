#pragma once

// Parsers of reply results: lists (the list rule of JsonConventions.h),
// optional values and small records. Each returns its value or throws an
// exception derived from std::exception; nothing partial is returned.
// impactSensorValueFromJson and pathFromJson live with their records
// (DeviceStatusJson.h, MotionJson.h).

#include "norg/codec/JsonConventions.h"
#include "norg/core/DeviceObjects.h"
#include "norg/core/ResultRecords.h"
#include "norg/features/Region.h"
#include "norg/features/artifact_provider/RectangleArea.h"
#include "norg/features/impact_sensor/ImpactSensor.h"
#include "norg/features/location_provider/RobotFloorStatus.h"
#include "norg/features/motion_planner/MotionOptions.h"
#include "norg/features/motion_planner/Path.h"
#include "norg/features/system_resource/SystemRecords.h"
#include "norg/service/AuxiliaryRecords.h"

#include <string>
#include <vector>

namespace norg::system::serialization::json {

std::vector<core::WeightedPose> weightedPosesFromJson(const Json::Value& value);
// Missing sizes read 0.0.
std::vector<features::motion_planner::ShelfSize> shelfSizesFromJson(const Json::Value& value);
std::vector<core::DisabledSensorMaskData> disabledSensorMaskDataListFromJson(const Json::Value& value);
std::vector<features::motion_planner::Path> pathsFromJson(const Json::Value& value);
std::vector<features::Region> regionsFromJson(const Json::Value& value);
std::vector<features::impact_sensor::ImpactSensorInfo> impactSensorInfosFromJson(const Json::Value& value);
std::vector<features::artifact_provider::RectangleArea> rectangleAreasFromJson(const Json::Value& value);
std::vector<features::system_resource::OperationAuditLog> operationAuditLogsFromJson(const Json::Value& value);
std::vector<core::Pose> posesFromJson(const Json::Value& value);
std::vector<std::string> stringsFromJson(const Json::Value& value);
std::vector<core::PoseEntry> poseEntriesFromJson(const Json::Value& value);
// "maskPermanencyType" "Once" 0, "Always" 1, anything else -1 (never throws).
std::vector<core::SensorBriefInfo> sensorBriefInfosFromJson(const Json::Value& value);
std::vector<service::AuxiliaryEventInfo> auxiliaryEventInfosFromJson(const Json::Value& value);

// Empty for null and for an object whose "optional" reads false.
boost::optional<core::VisualTagPose> optionalVisualTagPoseFromJson(const Json::Value& value);
boost::optional<features::location_provider::RobotFloorStatus> optionalRobotFloorStatusFromJson(const Json::Value& value);
boost::optional<core::Imu> optionalImuFromJson(const Json::Value& value);
boost::optional<core::Pose> optionalPoseFromJson(const Json::Value& value);

robot_platforms::objects::ResponseUserDefinedObject responseUserDefinedObjectFromJson(const Json::Value& value);
features::system_resource::NetworkStatus networkStatusFromJson(const Json::Value& value);
// Text only (else std::invalid_argument("value")); unknown text gives Unknown.
features::motion_planner::PositionalRelationToElevator positionalRelationToElevatorFromJson(const Json::Value& value);
message::base::MotionRequest motionRequestFromJson(const Json::Value& value);
features::location_provider::AuxLocalizationStatus auxLocalizationStatusFromJson(const Json::Value& value);

// Records the response handlers read without a parser of their own.
core::JackStaus jackStausFromJson(const Json::Value& value);
robot_platforms::detail::objects::SystemResourceInfo systemResourceInfoFromJson(const Json::Value& value);
// "timestamp" is 64 bits wide: numbers up to 2^64-1 and decimal strings.
robot_platforms::detail::objects::TarnwellTmxVersionInfo tmxVersionInfoFromJson(const Json::Value& value);

} // namespace norg::system::serialization::json

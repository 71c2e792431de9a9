#pragma once

// The result types of the command client's request senders, one entry per
// _sendRequest<R> instance. Tests and the fuzz target walk this list so that
// every handler instance is built and exercised; a type whose decode rule is
// missing fails to compile there.

#include "norg/codec/ResultDecoder.h"

#include <tuple>

namespace norg::robot_platforms::detail {

namespace sender_types {
namespace fsr = features::system_resource;
namespace fmp = features::motion_planner;
namespace flp = features::location_provider;
namespace fis = features::impact_sensor;
namespace mdc = message::depth_camera;
} // namespace sender_types

// Without void and bool, whose handlers read no typed result.
using SenderResultTypes = std::tuple<int, unsigned int, std::uint64_t, float, double, std::string, Json::Value,
    core::Location, core::Pose, core::PoseEntry, core::RectangleF, core::ActionStatus, objects::MoveActionInfo,
    sender_types::fmp::Path, message::base::MotionRequest, sender_types::fmp::PositionalRelationToElevator,
    sender_types::fmp::RemotePathFinderResult, sender_types::flp::AuxLocalizationStatus, objects::SystemResourceInfo,
    sender_types::fsr::PowerStatus, objects::TarnwellTmxVersionInfo, sender_types::fsr::LaserScan,
    sender_types::fsr::DeviceInfo, core::ImuTreshTestData, core::IMURawADCData, core::IMURawStandardUnitData,
    sender_types::fsr::BaseHealthInfo, sender_types::fsr::NetworkStatus, sender_types::fsr::TarnwellPrivateConfig,
    ::norg::robot_platforms::objects::ResponseUserDefinedObject, sender_types::fis::ImpactSensorValue, objects::UpdateInfo,
    objects::UpdateProgress, sender_types::fsr::LidarAutoTweakRequestResult, sender_types::fsr::LidarAutoTweakStatus,
    sender_types::fsr::LidarExtrinsicCalibrationData, sender_types::fmp::ShelfSize,
    sender_types::flp::AuxiliaryMappingStatus, service::AuxiliaryLocationInfo, core::JackStaus,
    boost::optional<core::Pose>, boost::optional<core::Imu>, boost::optional<sender_types::flp::RobotFloorStatus>,
    boost::optional<core::VisualTagPose>, std::vector<core::PoseEntry>, std::vector<std::string>,
    std::vector<core::Pose>, std::vector<core::Location>, std::vector<sender_types::fsr::OperationAuditLog>,
    std::vector<features::artifact_provider::RectangleArea>, std::vector<core::Line>, std::vector<core::RectangleF>,
    std::vector<sender_types::fis::ImpactSensorInfo>, std::vector<sender_types::fis::ImpactSensorValue>,
    std::vector<features::Region>, std::vector<sender_types::fmp::Path>, std::vector<core::DisabledSensorMaskData>,
    std::vector<core::SensorBriefInfo>, std::vector<sender_types::fmp::ShelfSize>, std::vector<core::KeyFramePose>,
    std::vector<unsigned char>, std::vector<core::WeightedPose>, std::vector<service::AuxiliaryEventInfo>,
    std::vector<sender_types::mdc::DepthCamImageFeature>, std::vector<sender_types::mdc::RGBCameraImageFeature>,
    PoiMap, ImpactSensorValueMap, DepthCameraInfoMap, Poi, sender_types::flp::Map, sender_types::flp::PointPDF,
    std::vector<sender_types::flp::MapKind>>;

} // namespace norg::robot_platforms::detail

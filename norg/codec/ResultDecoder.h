/*
 * Binds each reply result type to the code that decodes it, at compile time and without shared
 * state. TarnwellResponseHandlers::_handleResponse<R> calls ResultDecoder<R>::fromJson on the
 * reply's result; the specialisation for R inherits that function from With, List or Int32. The
 * handler turns an exception into the parse error with R{}, so a rule has to throw on input it
 * can't accept: a default value returned instead would reach the callback as success. A type added
 * to SenderResultTypes needs a rule here too.
 */
#pragma once

// One decode rule per reply result type: ResultDecoder<R>::fromJson turns a
// reply's "result" into R or throws an exception derived from std::exception.
// The primary template is left undefined, so a result type without a rule
// fails to compile where a handler is instantiated for it.

#include "norg/codec/ArtifactJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/DepthCameraJson.h"
#include "norg/codec/DeviceStatusJson.h"
#include "norg/codec/MapJson.h"
#include "norg/codec/MotionJson.h"
#include "norg/codec/PoseEntryJson.h"
#include "norg/codec/ResultParsers.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace norg::robot_platforms::detail {

// Matching is on the exact type: int and unsigned int need separate rules, while an alias such as
// PoiMap counts as the map it names. A second rule for the same type is a redefinition error. void
// and bool have none because the response handler treats them in branches of their own.
template <class R>
struct ResultDecoder;

namespace result_rules {

namespace json = system::serialization::json;

// A rule that is a decoder function of the codecs.
template <auto Decode>
struct With {
    // Decode has to name one function, not an overload set. The return type is deduced from it and
    // must fit the R the rule is registered for, since the handler stores the value in a
    // boost::optional<R>.
    static auto fromJson(const Json::Value& v) { return Decode(v); }
};

// The list rule over an element decoder.
template <class T, auto Element>
struct List {
    // Element can also be another rule's fromJson, as the MapKind list does with Int32.
    static std::vector<T> fromJson(const Json::Value& v) { return json::listFromJson<T>(v, Element); }
};

// Signed 32-bit results, also enumerations that travel as numbers.
template <class T>
struct Int32 {
    // asInt throws for text, arrays, objects and numbers outside the 32-bit range; null reads 0
    // and a fraction is cut, so 2.9 gives 2. The cast doesn't check that an enumeration has a name
    // for the number, so code that switches on the result needs a default branch.
    static T fromJson(const Json::Value& v) { return static_cast<T>(v.asInt()); }
};

// 64-byte key-frame records; a blob that is no whole number of records fails.
inline std::vector<core::KeyFramePose> keyFramePoses(const Json::Value& v)
{
    std::vector<core::KeyFramePose> poses;
    // bytesToRecords reports a bad length by returning false, which the handler would never see,
    // so it becomes an exception here. With 64-byte records, 128 bytes give two poses and 100
    // bytes throw.
    if (!json::bytesToRecords(json::decodeRleBase64(v["key_frame_poses"]), poses))
        throw std::invalid_argument("value");
    return poses;
}

// A scan whose point blob is no whole number of points fails instead of
// reporting success with an empty handle.
inline features::system_resource::LaserScan laserScan(const Json::Value& v)
{
    features::system_resource::LaserScan scan = json::laserScanFromJson(v);
    // laserScanFromJson marks a bad point blob by an empty scan, not by an exception, so this
    // check has to stand between it and the handler.
    if (scan.isEmpty())
        throw std::invalid_argument("value");
    return scan;
}

// Negative numbers and numbers above 4294967295 throw instead of wrapping; null reads 0.
inline unsigned int uint32(const Json::Value& v)
{
    return v.asUInt();
}
// The number is read as a double and then rounded to float precision, so 0.1 comes back as about
// 0.100000001.
inline float real32(const Json::Value& v)
{
    return float(v.asDouble());
}
inline double real64(const Json::Value& v)
{
    return v.asDouble();
}
// Not limited to JSON strings: asString also turns numbers and booleans into text and null into an
// empty string. Arrays and objects throw.
inline std::string text(const Json::Value& v)
{
    return v.asString();
}
// Json::Value copies deeply, so the result doesn't depend on the response it came from. No shape
// is checked, and null counts as a decoded value.
inline Json::Value copy(const Json::Value& v)
{
    return v;
}

// The number sits in an object: {"code": 2} gives ActionStatus(2). A missing code or a null result
// reads 0, while a bare number throws because no key can be looked up in it.
inline core::ActionStatus actionStatus(const Json::Value& v)
{
    return core::ActionStatus(v["code"].asInt());
}

// Uses the same decoder that shelfSizesFromJson applies to list elements, so a single size and a
// list of sizes are read alike.
inline features::motion_planner::ShelfSize shelfSize(const Json::Value& v)
{
    return json::shelfSizeFromJson(v);
}

} // namespace result_rules

// Result types whose names hold a comma.
using PoiMap = std::map<std::string, core::PoseEntry>;
using ImpactSensorValueMap = std::map<std::int32_t, features::impact_sensor::ImpactSensorValue>;
using DepthCameraInfoMap = std::map<std::string, message::depth_camera::DepthCameraInfo>;
using Poi = std::pair<std::string, core::PoseEntry>;

// The rule comes through __VA_ARGS__ because the preprocessor splits at commas: List<T, &f>
// arrives in two pieces and is joined again. R is a single parameter, so a type with a comma in
// its name needs an alias. For (int, Int32<int>) the result is ResultDecoder<int> deriving from
// result_rules::Int32<int>. The prefix reaches only the rule's own name, so functions inside the
// angle brackets are written with rr::. Plain objects:: means detail::objects here, hence the full
// path on ResponseUserDefinedObject.
#define NORG_RESULT_RULE(R, ...) \
    template <>                  \
    struct ResultDecoder<R> : result_rules::__VA_ARGS__ {};

namespace rr = result_rules;
namespace fsr = features::system_resource;
namespace fmp = features::motion_planner;
namespace flp = features::location_provider;
namespace fis = features::impact_sensor;
namespace mdc = message::depth_camera;

// Inline rules.
NORG_RESULT_RULE(int, Int32<int>)
NORG_RESULT_RULE(fsr::LidarAutoTweakRequestResult, Int32<fsr::LidarAutoTweakRequestResult>)
NORG_RESULT_RULE(fsr::LidarAutoTweakStatus, Int32<fsr::LidarAutoTweakStatus>)
NORG_RESULT_RULE(flp::AuxiliaryMappingStatus, Int32<flp::AuxiliaryMappingStatus>)
NORG_RESULT_RULE(unsigned int, With<&rr::uint32>)
NORG_RESULT_RULE(std::uint64_t, With<&rr::json::uint64WideFromJson>)
NORG_RESULT_RULE(float, With<&rr::real32>)
NORG_RESULT_RULE(double, With<&rr::real64>)
NORG_RESULT_RULE(std::string, With<&rr::text>)
NORG_RESULT_RULE(Json::Value, With<&rr::copy>)
NORG_RESULT_RULE(std::vector<unsigned char>, With<&rr::json::decodeRleBase64>)
NORG_RESULT_RULE(std::vector<core::KeyFramePose>, With<&rr::keyFramePoses>)
NORG_RESULT_RULE(core::JackStaus, With<&rr::json::jackStausFromJson>)
NORG_RESULT_RULE(objects::SystemResourceInfo, With<&rr::json::systemResourceInfoFromJson>)
NORG_RESULT_RULE(objects::TarnwellTmxVersionInfo, With<&rr::json::tmxVersionInfoFromJson>)
NORG_RESULT_RULE(core::ActionStatus, With<&rr::actionStatus>)
NORG_RESULT_RULE(core::Location, With<&rr::json::locationFromJson>)
NORG_RESULT_RULE(fmp::ShelfSize, With<&rr::shelfSize>)
NORG_RESULT_RULE(std::vector<fis::ImpactSensorValue>, List<fis::ImpactSensorValue, &rr::json::impactSensorValueFromJson>)
NORG_RESULT_RULE(std::vector<mdc::RGBCameraImageFeature>,
    List<mdc::RGBCameraImageFeature, &rr::json::rgbCameraImageFeatureFromJson>)
NORG_RESULT_RULE(std::vector<mdc::DepthCamImageFeature>,
    List<mdc::DepthCamImageFeature, &rr::json::depthCamImageFeatureFromJson>)
NORG_RESULT_RULE(fsr::LaserScan, With<&rr::laserScan>)

// Rules by a named decoder.
NORG_RESULT_RULE(DepthCameraInfoMap, With<&rr::json::depthCameraInfoMapFromJson>)
NORG_RESULT_RULE(std::vector<service::AuxiliaryEventInfo>, With<&rr::json::auxiliaryEventInfosFromJson>)
NORG_RESULT_RULE(service::AuxiliaryLocationInfo, With<&rr::json::auxiliaryLocationInfoFromJson>)
NORG_RESULT_RULE(std::vector<core::WeightedPose>, With<&rr::json::weightedPosesFromJson>)
NORG_RESULT_RULE(std::vector<fmp::ShelfSize>, With<&rr::json::shelfSizesFromJson>)
NORG_RESULT_RULE(fsr::LidarExtrinsicCalibrationData, With<&rr::json::lidarExtrinsicCalibrationDataFromJson>)
NORG_RESULT_RULE(std::vector<core::SensorBriefInfo>, With<&rr::json::sensorBriefInfosFromJson>)
NORG_RESULT_RULE(std::vector<core::DisabledSensorMaskData>, With<&rr::json::disabledSensorMaskDataListFromJson>)
NORG_RESULT_RULE(std::vector<fmp::Path>, With<&rr::json::pathsFromJson>)
NORG_RESULT_RULE(std::vector<features::Region>, With<&rr::json::regionsFromJson>)
NORG_RESULT_RULE(objects::UpdateProgress, With<&rr::json::updateProgressFromJson>)
NORG_RESULT_RULE(objects::UpdateInfo, With<&rr::json::updateInfoFromJson>)
NORG_RESULT_RULE(fis::ImpactSensorValue, With<&rr::json::impactSensorValueFromJson>)
NORG_RESULT_RULE(ImpactSensorValueMap, With<&rr::json::impactSensorValueMapFromJson>)
NORG_RESULT_RULE(std::vector<fis::ImpactSensorInfo>, With<&rr::json::impactSensorInfosFromJson>)
NORG_RESULT_RULE(Poi, With<&rr::json::poiFromJson>)
NORG_RESULT_RULE(boost::optional<core::VisualTagPose>, With<&rr::json::optionalVisualTagPoseFromJson>)
NORG_RESULT_RULE(PoiMap, With<&rr::json::poseEntryMapFromJson>)
NORG_RESULT_RULE(std::vector<core::RectangleF>, With<&rr::json::rectangleFsFromJson>)
NORG_RESULT_RULE(std::vector<core::Line>, With<&rr::json::linesFromJson>)
NORG_RESULT_RULE(std::vector<features::artifact_provider::RectangleArea>, With<&rr::json::rectangleAreasFromJson>)
NORG_RESULT_RULE(::norg::robot_platforms::objects::ResponseUserDefinedObject, With<&rr::json::responseUserDefinedObjectFromJson>)
NORG_RESULT_RULE(std::vector<fsr::OperationAuditLog>, With<&rr::json::operationAuditLogsFromJson>)
NORG_RESULT_RULE(fsr::TarnwellPrivateConfig, With<&rr::json::privateConfigFromJson>)
NORG_RESULT_RULE(fsr::NetworkStatus, With<&rr::json::networkStatusFromJson>)
NORG_RESULT_RULE(fsr::BaseHealthInfo, With<&rr::json::baseHealthInfoFromJson>)
NORG_RESULT_RULE(core::IMURawStandardUnitData, With<&rr::json::imuRawStandardUnitDataFromJson>)
NORG_RESULT_RULE(core::IMURawADCData, With<&rr::json::imuRawADCDataFromJson>)
NORG_RESULT_RULE(core::ImuTreshTestData, With<&rr::json::imuTreshTestDataFromJson>)
NORG_RESULT_RULE(fsr::DeviceInfo, With<&rr::json::deviceInfoFromJson>)
NORG_RESULT_RULE(fsr::PowerStatus, With<&rr::json::powerStatusFromJson>)
NORG_RESULT_RULE(fmp::RemotePathFinderResult, With<&rr::json::remotePathFinderResultFromJson>)
NORG_RESULT_RULE(std::vector<core::Location>, With<&rr::json::locationsFromJson>)
NORG_RESULT_RULE(fmp::PositionalRelationToElevator, With<&rr::json::positionalRelationToElevatorFromJson>)
NORG_RESULT_RULE(std::vector<core::Pose>, With<&rr::json::posesFromJson>)
NORG_RESULT_RULE(std::vector<std::string>, With<&rr::json::stringsFromJson>)
NORG_RESULT_RULE(objects::MoveActionInfo, With<&rr::json::moveActionInfoFromJson>)
NORG_RESULT_RULE(message::base::MotionRequest, With<&rr::json::motionRequestFromJson>)
NORG_RESULT_RULE(fmp::Path, With<&rr::json::pathFromJson>)
NORG_RESULT_RULE(boost::optional<flp::RobotFloorStatus>, With<&rr::json::optionalRobotFloorStatusFromJson>)
NORG_RESULT_RULE(boost::optional<core::Imu>, With<&rr::json::optionalImuFromJson>)
NORG_RESULT_RULE(flp::AuxLocalizationStatus, With<&rr::json::auxLocalizationStatusFromJson>)
NORG_RESULT_RULE(core::PoseEntry, With<&rr::json::poseEntryFromJson>)
NORG_RESULT_RULE(std::vector<core::PoseEntry>, With<&rr::json::poseEntriesFromJson>)
NORG_RESULT_RULE(boost::optional<core::Pose>, With<&rr::json::optionalPoseFromJson>)
NORG_RESULT_RULE(core::Pose, With<&rr::json::poseFromJson>)
NORG_RESULT_RULE(core::RectangleF, With<&rr::json::rectangleFFromJson>)
NORG_RESULT_RULE(flp::Map, With<&rr::json::mapFromJson>)
NORG_RESULT_RULE(flp::PointPDF, With<&rr::json::pointPDFFromJson>)
NORG_RESULT_RULE(std::vector<flp::MapKind>, List<flp::MapKind, &rr::Int32<flp::MapKind>::fromJson>)

#undef NORG_RESULT_RULE

} // namespace norg::robot_platforms::detail

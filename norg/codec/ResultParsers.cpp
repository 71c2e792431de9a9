/*
 * Turns reply results into typed lists, optional values and small records for the rules of
 * ResultDecoder.h. Flat records are described by constant tables that pair a JSON key with a
 * member; readFields fills one record from a table, and recordsFromJson applies a table to each
 * list element. Types with a decoder of their own go through listFromJson or optionalFromJson with
 * that function. Where the JSON doesn't line up with the struct, as with a nested speed or a
 * scaled temperature, the table is read first and the remaining member is set by hand.
 */
#include "norg/codec/ResultParsers.h"

#include "norg/codec/ArtifactJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/DeviceStatusJson.h"
#include "norg/codec/FieldTable.h"
#include "norg/codec/MotionJson.h"
#include "norg/codec/PoseEntryJson.h"

#include <stdexcept>

namespace norg::system::serialization::json {

using namespace detail;
using namespace core;

namespace {

// Nested takes a writer and a reader; this file only decodes, so just the reader comes into play.
constexpr Field<WeightedPose> kWeightedPoseFields[] = {
    field<RealF32, &WeightedPose::weight>("weight"),
    field<Nested<&poseToJson, &poseFromJson>, &WeightedPose::pose>("pose"),
};

constexpr Field<DisabledSensorMaskData> kMaskFields[] = {
    field<Int, &DisabledSensorMaskData::id>("id"),
    field<Bool, &DisabledSensorMaskData::isAlways>("isAlways"),
};

constexpr EnumName kPermanencyNames[] = {{0, "Once"}, {1, "Always"}};
// The Fallback, -1 pair governs reading, so an unknown text can't be mistaken for "Once", which is
// 0; Throw belongs to the write side. The object has to stay constexpr and ahead of
// kSensorBriefFields, which uses it as a template argument.
constexpr EnumText kPermanency{kPermanencyNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Fallback, -1};

constexpr Field<SensorBriefInfo> kSensorBriefFields[] = {
    field<Int, &SensorBriefInfo::id>("id"),
    field<Nested<&coreSensorTypeToJson, &coreSensorTypeFromJson>, &SensorBriefInfo::type>("type"),
    field<Bool, &SensorBriefInfo::isEnabled>("isEnabled"),
    field<EnumAs<kPermanency>, &SensorBriefInfo::maskPermanencyType>("maskPermanencyType"),
};

using service::AuxiliaryEventInfo;
constexpr Field<AuxiliaryEventInfo> kEventFields[] = {
    field<Int, &AuxiliaryEventInfo::type>("type"),
    field<AsIs, &AuxiliaryEventInfo::data>("data"),
};

using robot_platforms::objects::ResponseUserDefinedObject;
constexpr Field<ResponseUserDefinedObject> kUserObjectFields[] = {
    field<Blob, &ResponseUserDefinedObject::payload>("payload"),
    field<Int, &ResponseUserDefinedObject::result>("result"),
};

constexpr EnumName kElevatorRelationNames[] = {
    {1, "in_elevator"}, {2, "close_to_elevator_sill"}, {3, "out_of_elevator"},
};
// The names are numbered from 1, which leaves 0 free as the fallback: "in_elevator" gives 1, an
// unlisted word 0. The numbers are cast straight to PositionalRelationToElevator, so they have to
// follow its enumerators.
constexpr EnumText kElevatorRelation{kElevatorRelationNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Fallback, 0};

using message::base::MotionRequest;
// Covers just the inner "linearSpeed" object; angularSpeed sits one level up and is set by
// motionRequestFromJson.
constexpr Field<MotionRequest> kLinearSpeedFields[] = {
    field<RealF32, &MotionRequest::linearSpeedX>("x"),
    field<RealF32, &MotionRequest::linearSpeedY>("y"),
};

using features::location_provider::AuxLocalizationStatus;
constexpr Field<AuxLocalizationStatus> kAuxStatusFields[] = {
    field<Int, &AuxLocalizationStatus::source>("source"),
    field<Bool, &AuxLocalizationStatus::enableMapUpdate>("enableMapUpdate"),
    field<Bool, &AuxLocalizationStatus::isSupported>("isSupported"),
    field<Int, &AuxLocalizationStatus::secondsSinceLastReport>("secondsSinceLastReport"),
};

// A stage of 65537 would be stored as 1. actual_pos is the one field read as signed, so it can
// hold a position below zero.
constexpr Field<JackStaus> kJackFields[] = {
    field<UInt, &JackStaus::stage>("stage"), // low 16 bits kept
    field<UInt, &JackStaus::drv_status>("drv_status"),
    field<UInt, &JackStaus::alarm>("alarm"),
    field<Int, &JackStaus::actual_pos>("actual_pos"),
};

using robot_platforms::detail::objects::SystemResourceInfo;
// board_temperature has no row because it arrives scaled and under another key;
// systemResourceInfoFromJson fills it.
constexpr Field<SystemResourceInfo> kSystemResourceFields[] = {
    field<Int, &SystemResourceInfo::battery_percentage>("battery_percentage"),
    field<Bool, &SystemResourceInfo::is_charging>("is_charging"),
    field<Bool, &SystemResourceInfo::dcin_connected>("dcin_connected"),
    field<Bool, &SystemResourceInfo::on_dock>("on_dock"),
};

using robot_platforms::detail::objects::TarnwellTmxVersionInfo;
constexpr Field<TarnwellTmxVersionInfo> kTmxFields[] = {
    field<U64Wide, &TarnwellTmxVersionInfo::timestamp>("timestamp"),
    field<String, &TarnwellTmxVersionInfo::tmx_version>("tmx_version"),
};

// T and N are deduced from the table, so a caller names neither. The lambda holds the table by
// reference, which works because the list is complete before this returns.
template <class T, std::size_t N>
std::vector<T> recordsFromJson(const Json::Value& value, const Field<T> (&table)[N])
{
    return listFromJson<T>(value, [&](const Json::Value& e) { return readFields<T>(e, table); });
}

} // namespace

std::vector<WeightedPose> weightedPosesFromJson(const Json::Value& value)
{
    return recordsFromJson(value, kWeightedPoseFields);
}

std::vector<features::motion_planner::ShelfSize> shelfSizesFromJson(const Json::Value& value)
{
    return listFromJson<features::motion_planner::ShelfSize>(value, shelfSizeFromJson);
}

std::vector<DisabledSensorMaskData> disabledSensorMaskDataListFromJson(const Json::Value& value)
{
    return recordsFromJson(value, kMaskFields);
}

std::vector<features::motion_planner::Path> pathsFromJson(const Json::Value& value)
{
    return listFromJson<features::motion_planner::Path>(value, pathFromJson);
}

std::vector<features::Region> regionsFromJson(const Json::Value& value)
{
    return listFromJson<features::Region>(value, regionFromJson);
}

std::vector<features::impact_sensor::ImpactSensorInfo> impactSensorInfosFromJson(const Json::Value& value)
{
    return listFromJson<features::impact_sensor::ImpactSensorInfo>(value, impactSensorInfoFromJson);
}

std::vector<features::artifact_provider::RectangleArea> rectangleAreasFromJson(const Json::Value& value)
{
    return listFromJson<features::artifact_provider::RectangleArea>(value, rectangleAreaFromJson);
}

std::vector<features::system_resource::OperationAuditLog> operationAuditLogsFromJson(const Json::Value& value)
{
    return listFromJson<features::system_resource::OperationAuditLog>(value, operationAuditLogFromJson);
}

std::vector<Pose> posesFromJson(const Json::Value& value)
{
    return listFromJson<Pose>(value, poseFromJson);
}

std::vector<std::string> stringsFromJson(const Json::Value& value)
{
    // Wrapped in a lambda because asString is a member function. Numbers become text and null an
    // empty string, while a nested array or object throws.
    return listFromJson<std::string>(value, [](const Json::Value& e) { return e.asString(); });
}

std::vector<PoseEntry> poseEntriesFromJson(const Json::Value& value)
{
    return listFromJson<PoseEntry>(value, poseEntryFromJson);
}

std::vector<SensorBriefInfo> sensorBriefInfosFromJson(const Json::Value& value)
{
    return recordsFromJson(value, kSensorBriefFields);
}

std::vector<AuxiliaryEventInfo> auxiliaryEventInfosFromJson(const Json::Value& value)
{
    return recordsFromJson(value, kEventFields);
}

// Absence is a normal outcome, returned as an empty optional; a value that is present but
// malformed throws.
boost::optional<VisualTagPose> optionalVisualTagPoseFromJson(const Json::Value& value)
{
    return optionalFromJson<VisualTagPose>(value, visualTagPoseFromJson);
}

boost::optional<features::location_provider::RobotFloorStatus> optionalRobotFloorStatusFromJson(const Json::Value& value)
{
    return optionalFromJson<features::location_provider::RobotFloorStatus>(value, robotFloorStatusFromJson);
}

boost::optional<Imu> optionalImuFromJson(const Json::Value& value)
{
    return optionalFromJson<Imu>(value, imuFromJson);
}

boost::optional<Pose> optionalPoseFromJson(const Json::Value& value)
{
    return optionalFromJson<Pose>(value, poseFromJson);
}

ResponseUserDefinedObject responseUserDefinedObjectFromJson(const Json::Value& value)
{
    return readFields<ResponseUserDefinedObject>(value, kUserObjectFields);
}

features::system_resource::NetworkStatus networkStatusFromJson(const Json::Value& value)
{
    // The map sits under the single key "networkstatus", all in lower case, and the braces build
    // the struct from it.
    return {stringMapFromJson(value["networkstatus"])};
}

features::motion_planner::PositionalRelationToElevator positionalRelationToElevatorFromJson(const Json::Value& value)
{
    // Checked before the lookup because the table falls back instead of throwing: a number or null
    // could otherwise come out as 0, like an unknown text.
    if (!value.isString())
        throw std::invalid_argument("value");
    return features::motion_planner::PositionalRelationToElevator(enumFromJson(kElevatorRelation, value));
}

MotionRequest motionRequestFromJson(const Json::Value& value)
{
    // readFields returns a fresh record, so it runs first and angularSpeed is added after it.
    // {"linearSpeed": {"x": 0.2, "y": 0}, "angularSpeed": 0.5} gives linearSpeedX 0.2,
    // linearSpeedY 0 and angularSpeed 0.5; without the "angularSpeed" key that member reads 0.
    MotionRequest request = readFields<MotionRequest>(value["linearSpeed"], kLinearSpeedFields);
    request.angularSpeed = float(value["angularSpeed"].asDouble());
    return request;
}

AuxLocalizationStatus auxLocalizationStatusFromJson(const Json::Value& value)
{
    return readFields<AuxLocalizationStatus>(value, kAuxStatusFields);
}

JackStaus jackStausFromJson(const Json::Value& value)
{
    return readFields<JackStaus>(value, kJackFields);
}

SystemResourceInfo systemResourceInfoFromJson(const Json::Value& value)
{
    SystemResourceInfo info = readFields<SystemResourceInfo>(value, kSystemResourceFields);
    // A reading of 365 gives 36, and -5 gives 0. A missing key also reads 0.
    info.board_temperature = value["board_temperature10"].asInt() / 10; // tenths, truncated toward zero
    return info;
}

TarnwellTmxVersionInfo tmxVersionInfoFromJson(const Json::Value& value)
{
    return readFields<TarnwellTmxVersionInfo>(value, kTmxFields);
}

} // namespace norg::system::serialization::json

/*
 * Decodes the device's JSON replies about power, identity, health, updates, audit entries,
 * calibration, impact sensors and laser scans, and writes laser scans back. Most decoders hand a
 * constexpr row table to readFields, so a key, its conversion and its member stay together in one
 * row. Code by hand covers what a row cannot express: a value chosen among several keys, ids taken
 * from member names, and the packed scan points. Conversion errors leave as exceptions, and the
 * functions share no state beyond the constant tables.
 */
#include "norg/codec/DeviceStatusJson.h"

#include "norg/codec/ArgumentJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/FieldTable.h"

#include <boost/make_shared.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace norg::system::serialization::json {

using namespace detail;
using namespace features::system_resource;
using features::impact_sensor::ImpactSensorInfo;
using features::impact_sensor::ImpactSensorValue;
using robot_platforms::detail::objects::UpdateInfo;
using robot_platforms::detail::objects::UpdateProgress;

namespace {

constexpr EnumName kDockingNames[] = {{1, "on_dock"}, {2, "not_on_dock"}};
// 0 has no row, so decoding returns it for a missing, non-string or unlisted status, distinct from
// both real states. Encoding 0 would throw.
constexpr EnumText kDocking{kDockingNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Fallback, 0};
constexpr EnumName kSleepNames[] = {{1, "awake"}, {2, "waking_up"}, {3, "asleep"}};
constexpr EnumText kSleep{kSleepNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Fallback, 0};
// The texts are compared exactly, so respelling a row would make that stage decode as the fallback
// 0, the same as "unknown".
constexpr EnumName kPowerStageNames[] = {
    {0, "unknown"}, {1, "starting"}, {2, "running"}, {3, "restarting"}, {4, "shutingdown"}, {5, "error"},
};
constexpr EnumText kPowerStage{kPowerStageNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Fallback, 0};

// A missing key reads as null, which gives false or 0 here. An absent batteryPercentage therefore
// looks the same as an empty battery.
constexpr Field<PowerStatus> kPowerFields[] = {
    field<Bool, &PowerStatus::isDCConnected>("isDCConnected"),
    field<EnumAs<kDocking>, &PowerStatus::dockingStatus>("dockingStatus"),
    field<Bool, &PowerStatus::isCharging>("isCharging"),
    field<Int, &PowerStatus::batteryPercentage>("batteryPercentage"),
    field<EnumAs<kSleep>, &PowerStatus::sleepMode>("sleepMode"),
    field<EnumAs<kPowerStage>, &PowerStatus::powerStage>("powerStage"),
};

constexpr Field<DeviceInfo> kDeviceInfoFields[] = {
    field<String, &DeviceInfo::deviceID>("deviceID"),
    field<Int, &DeviceInfo::modelId>("modelId"),
    field<String, &DeviceInfo::modelName>("modelName"),
    field<Int, &DeviceInfo::manufacturerId>("manufacturerId"),
    field<String, &DeviceInfo::manufacturerName>("manufacturerName"),
    field<String, &DeviceInfo::hardwareVersion>("hardwareVersion"),
    field<String, &DeviceInfo::softwareVersion>("softwareVersion"),
};

// Read only when present, so absent ones keep their defaults.
struct IfPresent {
    // A row instantiates both directions, so this must exist for the table to compile. It drops
    // the value without writing a key.
    template <class T>
    static void write(const T&, const char*, Json::Value&) {}
    template <class T>
    static void read(const Json::Value& in, const char* key, T& v)
    {
        // Presence is what counts, not content: an explicit null is a member and decodes to 0,
        // replacing the default.
        if (in.isMember(key))
            Int::decode(in[key], v);
    }
};

constexpr Field<BaseError> kBaseErrorFields[] = {
    field<Int, &BaseError::id>("id"),
    field<UInt, &BaseError::errorCode>("errorCode"),
    field<Int, &BaseError::level>("level"),
    field<Int, &BaseError::component>("component"),
    field<Int, &BaseError::componentErrorCode>("componentErrorCode"),
    field<String, &BaseError::message>("message"),
    field<IfPresent, &BaseError::componentErrorType>("componentErrorType"),
    field<IfPresent, &BaseError::componentErrorDeviceId>("componentErrorDeviceId"),
};

// Stricter than listFromJson alone, which would take a scalar or {} as an empty list. Null, and so
// a missing "baseError", still gives no errors.
std::vector<BaseError> baseErrorsFromJson(const Json::Value& value)
{
    if (!value.isNull() && !value.isArray())
        throw std::invalid_argument("value");
    return listFromJson<BaseError>(value, baseErrorFromJson);
}

// The Optional rows keep "not reported" apart from false: an absent key leaves the member unset,
// while the three plain flags read false. The nullptr encoder makes the table read-only, since
// writing baseError would throw std::logic_error.
constexpr Field<BaseHealthInfo> kHealthFields[] = {
    field<Bool, &BaseHealthInfo::hasWarning>("hasWarning"),
    field<Bool, &BaseHealthInfo::hasError>("hasError"),
    field<Bool, &BaseHealthInfo::hasFatal>("hasFatal"),
    field<Nested<nullptr, &baseErrorsFromJson>, &BaseHealthInfo::baseError>("baseError"),
    field<Optional<Bool>, &BaseHealthInfo::hasSystemEmergencyStop>("hasSystemEmergencyStop"),
    field<Optional<Bool>, &BaseHealthInfo::hasLidarDisconnected>("hasLidarDisconnected"),
    field<Optional<Bool>, &BaseHealthInfo::hasTmxDisconnected>("hasTmxDisconnected"),
    field<Optional<Bool>, &BaseHealthInfo::hasDepthCameraDisconnected>("hasDepthCameraDisconnected"),
};

constexpr Field<UpdateInfo> kUpdateInfoFields[] = {
    field<String, &UpdateInfo::current_version>("current_version"),
    field<String, &UpdateInfo::new_version>("new_version"),
    field<String, &UpdateInfo::new_version_release_date>("new_version_release_date"),
    field<String, &UpdateInfo::new_version_change_log>("new_version_change_log"),
};

constexpr Field<UpdateProgress> kUpdateProgressFields[] = {
    field<Int, &UpdateProgress::current_step>("current_step"),
    field<UInt, &UpdateProgress::total_steps>("total_steps"),
    field<String, &UpdateProgress::current_step_name>("current_step_name"),
    field<UInt, &UpdateProgress::current_step_progress>("current_step_progress"),
    field<Int, &UpdateProgress::status>("status"),
    field<Int, &UpdateProgress::error_code>("error_code"),
};

// U64Wide is needed for timestamp: a number such as 1700000000000 exceeds 32 bits, and the UInt
// conversion would throw on it.
constexpr Field<OperationAuditLog> kAuditFields[] = {
    field<U64Wide, &OperationAuditLog::timestamp>("timestamp"),
    field<String, &OperationAuditLog::peer_ip>("peer_ip"),
    field<Int, &OperationAuditLog::level>("level"),
    field<String, &OperationAuditLog::source>("source"),
    field<String, &OperationAuditLog::content>("content"),
    field<String, &OperationAuditLog::timestampstr>("timestampstr"),
};

// A missing "positionDifference" reads as null, and looking up a key in null gives null again, so
// x and y become 0. The explicit float casts are required because brace initialization refuses to
// narrow a double.
LidarCalibrationDifference calibrationDifferenceFromJson(const Json::Value& value)
{
    const Json::Value& position = value["positionDifference"];
    return {float(position["x"].asDouble()), float(position["y"].asDouble()),
        float(value["angularDifference"].asDouble())};
}

constexpr Field<ImpactSensorValue> kSensorValueFields[] = {
    field<UInt, &ImpactSensorValue::time>("time"),
    field<RealF32, &ImpactSensorValue::value>("value"),
};

// coreSensorType has no row because it depends on up to three keys; impactSensorInfoFromJson fills
// it after the table has been read.
constexpr Field<ImpactSensorInfo> kSensorInfoFields[] = {
    field<Int, &ImpactSensorInfo::id>("id"),
    field<Nested<&poseToJson, &poseFromJson>, &ImpactSensorInfo::pose>("pose"),
    field<Int, &ImpactSensorInfo::type>("type"),
    field<RealF32, &ImpactSensorInfo::refreshFreq>("refreshFreq"),
};

// The sensor kind numbers of older devices.
core::CoreSensorType sensorTypeFromKind(std::int32_t kind)
{
    switch (kind) {
    case 0: return core::CoreSensorType::Bumper;
    case 1: return core::CoreSensorType::Cliff;
    case 2: return core::CoreSensorType::Sonar;
    // Two kind numbers share one type, so the original number cannot be recovered from the result.
    case 3:
    case 4: return core::CoreSensorType::TofCliff;
    // An unlisted kind, negative ones included, does not throw, so the rest of the sensor record
    // is still returned.
    default: return core::CoreSensorType::Unknown;
    }
}

// A member name that is a whole decimal integer (leading blanks and one sign
// allowed, "" reads 0) and fits 32 bits.
bool sensorIdFromName(const std::string& name, std::int32_t& id)
{
    const char* p = name.c_str();
    // The cast matters: std::isspace is undefined for a negative char, which a non-ASCII byte can
    // be.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0') {
        id = 0;
        return true;
    }
    // Requires a digit right after the optional sign, so "-" and "+ 5" are refused before parsing.
    const char* digits = p + ((*p == '+' || *p == '-') ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // reject a valid name.
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    // The second test catches a name with an embedded NUL, where parsing stops at a zero byte that
    // is not the end of the string.
    if (*end != '\0' || end != name.c_str() + name.size())
        return false;
    // Without the range test the cast below would turn 4294967298 into 2.
    if (errno == ERANGE || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return false; // would land on another sensor's id
    id = std::int32_t(v);
    return true;
}

} // namespace

std::int32_t powerStageFromJson(const Json::Value& value)
{
    return enumFromJson(kPowerStage, value);
}

PowerStatus powerStatusFromJson(const Json::Value& value)
{
    return readFields<PowerStatus>(value, kPowerFields);
}

DeviceInfo deviceInfoFromJson(const Json::Value& value)
{
    return readFields<DeviceInfo>(value, kDeviceInfoFields);
}

// Also decodes the elements of a health record's "baseError" list, through baseErrorsFromJson.
BaseError baseErrorFromJson(const Json::Value& value)
{
    return readFields<BaseError>(value, kBaseErrorFields);
}

BaseHealthInfo baseHealthInfoFromJson(const Json::Value& value)
{
    return readFields<BaseHealthInfo>(value, kHealthFields);
}

UpdateInfo updateInfoFromJson(const Json::Value& value)
{
    return readFields<UpdateInfo>(value, kUpdateInfoFields);
}

UpdateProgress updateProgressFromJson(const Json::Value& value)
{
    return readFields<UpdateProgress>(value, kUpdateProgressFields);
}

OperationAuditLog operationAuditLogFromJson(const Json::Value& value)
{
    return readFields<OperationAuditLog>(value, kAuditFields);
}

// Null and scalars give an empty list here, without the type check that baseErrorsFromJson adds.
std::vector<LidarCalibrationDifference> lidarCalibrationDifferencesFromJson(const Json::Value& value)
{
    return listFromJson<LidarCalibrationDifference>(value, calibrationDifferenceFromJson);
}

LidarExtrinsicCalibrationData lidarExtrinsicCalibrationDataFromJson(const Json::Value& value)
{
    // The lists are independent: a missing one stays empty and the other is still read, but a bad
    // element in either throws and nothing is returned.
    LidarExtrinsicCalibrationData data;
    data.tlklkp = lidarCalibrationDifferencesFromJson(value["tlklkp"]);
    data.tbkbkp = lidarCalibrationDifferencesFromJson(value["tbkbkp"]);
    return data;
}

ImpactSensorInfo impactSensorInfoFromJson(const Json::Value& value)
{
    // The table must be read first, because the last fallback below looks at info.type.
    ImpactSensorInfo info = readFields<ImpactSensorInfo>(value, kSensorInfoFields);
    // The first key present decides, even if its value is null. {"kind": 2, "type": 0} gives Sonar
    // by kind; {"type": 0} alone gives Bumper, as does a record with none of the three keys.
    if (value.isMember("coreSensorType"))
        info.coreSensorType = coreSensorTypeFromJson(value["coreSensorType"]);
    else if (value.isMember("kind"))
        info.coreSensorType = sensorTypeFromKind(value["kind"].asInt());
    else
        info.coreSensorType = info.type != 0 ? core::CoreSensorType::Sonar : core::CoreSensorType::Bumper;
    return info;
}

ImpactSensorValue impactSensorValueFromJson(const Json::Value& value)
{
    return readFields<ImpactSensorValue>(value, kSensorValueFields);
}

std::map<std::int32_t, ImpactSensorValue> impactSensorValueMapFromJson(const Json::Value& value)
{
    std::map<std::int32_t, ImpactSensorValue> out;
    if (!value.isObject())
        return out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::int32_t id = 0;
        // A value under a skipped name is not decoded, so it cannot throw. "7" and "+7" are the
        // same id, and the one walked later replaces the other.
        if (sensorIdFromName(it.name(), id))
            out[id] = impactSensorValueFromJson(*it);
    }
    return out;
}

LaserScan laserScanFromJson(const Json::Value& value)
{
    const double x = value["x"].asDouble();
    const double y = value["y"].asDouble();
    const double yaw = value["yaw"].asDouble();
    // The presence test is needed because decodeRleBase64 throws on null, which a missing member
    // would read as.
    const std::vector<std::uint8_t> bytes =
        value.isMember("laser_points") ? decodeRleBase64(value["laser_points"]) : std::vector<std::uint8_t>();
    auto scan = boost::make_shared<features::system_resource::detail::LaserScanImpl>();
    // Both ends must be present; with only one, the single "timestamp" is tried instead. The pair
    // must be decimal text, since uint64FromJson throws on a JSON number.
    if (value.isMember("start_timestamp") && value.isMember("end_timestamp")) {
        scan->startTimestamp = uint64FromJson(value["start_timestamp"]);
        scan->endTimestamp = uint64FromJson(value["end_timestamp"]);
    } else if (value.isMember("timestamp")) {
        // One moment serves as both start and end. asUInt limits it to 32 bits and throws beyond
        // that.
        scan->startTimestamp = scan->endTimestamp = value["timestamp"].asUInt();
    }
    // With 12-byte points, 24 bytes give two points and 25 give the empty handle. Zero bytes pass
    // as a scan without points.
    if (!bytesToRecords(bytes, scan->points))
        return LaserScan();
    // The pose is set even when x, y and yaw were missing, in which case it is all zeros.
    scan->pose = core::Pose{x, y, 0, yaw, 0, 0};
    return LaserScan(scan);
}

Json::Value laserScanToJson(const LaserScan& scan)
{
    const features::system_resource::detail::LaserScanImpl& s = scan.scan();
    Json::Value out(Json::objectValue);
    // Without a pose the three keys are left out. Reading that JSON back gives a zero pose, so the
    // absence does not survive a round trip.
    if (s.pose) {
        out["x"] = s.pose->x;
        out["y"] = s.pose->y;
        out["yaw"] = s.pose->yaw;
    }
    out["laser_points"] = encodeRleBase64(recordsToBytes(s.points));
    // Both ends are written as decimal text, the form laserScanFromJson tries first, so a scan
    // read from a single "timestamp" goes out with the pair.
    out["start_timestamp"] = uint64ToJson(s.startTimestamp);
    out["end_timestamp"] = uint64ToJson(s.endTimestamp);
    return out;
}

} // namespace norg::system::serialization::json

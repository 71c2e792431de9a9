/*
 * Converts the basic records (poses, locations, rectangles, vectors, IMU data, light control,
 * metadata) between their structs and JSON. Plain records are described by constant field tables
 * that writeFields and readFields walk; code is written by hand only where the JSON has
 * alternative forms or a value must be derived. The small codecs are reused as building blocks:
 * the vector decoders serve the rectangle and IMU ones, and stringMapFromJson does the work for
 * metadata. The functions keep no state between calls.
 */
#include "norg/codec/CoreTypesJson.h"

#include "norg/codec/FieldTable.h"
#include "norg/transport/TarnwellFrame.h"

#include <cmath>
#include <stdexcept>

namespace norg::system::serialization::json {

using namespace detail;
using core::Pose;

namespace {

// The strings in these tables are the JSON keys, so renaming one changes the wire format in both
// directions, while the struct member can be renamed freely.
constexpr Field<Pose> kPoseFields[] = {
    field<Real, &Pose::x>("x"),
    field<Real, &Pose::y>("y"),
    field<Real, &Pose::z>("z"),
    field<Real, &Pose::yaw>("yaw"),
    field<Real, &Pose::pitch>("pitch"),
    field<Real, &Pose::roll>("roll"),
};

using core::Location;
constexpr Field<Location> kLocationFields[] = {
    field<Real, &Location::x>("x"),
    field<Real, &Location::y>("y"),
    field<Real, &Location::z>("z"),
};

using core::RectangleF;
constexpr Field<RectangleF> kRectangleFields[] = {
    field<RealF32, &RectangleF::x>("x"),
    field<RealF32, &RectangleF::y>("y"),
    field<RealF32, &RectangleF::width>("width"),
    field<RealF32, &RectangleF::height>("height"),
};

using core::OrientedRectangleF;
// This form spells the key "halfwidth", whereas the "start"/"end" form read in
// orientedRectangleFFromJson uses "half_width". The two spellings are not interchangeable.
constexpr Field<OrientedRectangleF> kOrientedRectangleFields[] = {
    field<RealF32, &OrientedRectangleF::sx>("sx"),
    field<RealF32, &OrientedRectangleF::sy>("sy"),
    field<RealF32, &OrientedRectangleF::ex>("ex"),
    field<RealF32, &OrientedRectangleF::ey>("ey"),
    field<RealF32, &OrientedRectangleF::halfwidth>("halfwidth"),
};

using core::Imu;
// The vectors have a decoder but a null encoder, so this table serves reading only. The quaternion
// and the Euler angles are absent because imuFromJson fills them by hand.
constexpr Field<Imu> kImuFields[] = {
    field<UInt, &Imu::timestamp>("timestamp"),
    field<UInt, &Imu::availibilityBitMap>("availibilityBitMap"),
    field<Nested<nullptr, &vector3fFromJson>, &Imu::acc>("acc"),
    field<Nested<nullptr, &vector3fFromJson>, &Imu::gyro>("gyro"),
    field<Nested<nullptr, &vector3fFromJson>, &Imu::compass>("compass"),
    field<Nested<nullptr, &vector3fFromJson>, &Imu::rawAcc>("raw_acc"),
    field<Nested<nullptr, &vector3fFromJson>, &Imu::rawGyro>("raw_gyro"),
    field<Nested<nullptr, &vector3fFromJson>, &Imu::rawCompass>("raw_compass"),
};

using core::IMURawADCData;
constexpr Field<IMURawADCData> kImuRawAdcFields[] = {
    field<Int, &IMURawADCData::acc_x>("acc_x"),
    field<Int, &IMURawADCData::acc_y>("acc_y"),
    field<Int, &IMURawADCData::acc_z>("acc_z"),
    field<Int, &IMURawADCData::gyro_x>("gyro_x"),
    field<Int, &IMURawADCData::gyro_y>("gyro_y"),
    field<Int, &IMURawADCData::gyro_z>("gyro_z"),
    field<Int, &IMURawADCData::comp_x>("comp_x"),
    field<Int, &IMURawADCData::comp_y>("comp_y"),
    field<Int, &IMURawADCData::comp_z>("comp_z"),
    field<UInt, &IMURawADCData::timestamp>("timestamp"),
};

using core::IMURawStandardUnitData;
constexpr Field<IMURawStandardUnitData> kImuRawStandardFields[] = {
    field<RealF32, &IMURawStandardUnitData::acc_x>("acc_x"),
    field<RealF32, &IMURawStandardUnitData::acc_y>("acc_y"),
    field<RealF32, &IMURawStandardUnitData::acc_z>("acc_z"),
    field<RealF32, &IMURawStandardUnitData::gyro_x>("gyro_x"),
    field<RealF32, &IMURawStandardUnitData::gyro_y>("gyro_y"),
    field<RealF32, &IMURawStandardUnitData::gyro_z>("gyro_z"),
    field<RealF32, &IMURawStandardUnitData::comp_x>("comp_x"),
    field<RealF32, &IMURawStandardUnitData::comp_y>("comp_y"),
    field<RealF32, &IMURawStandardUnitData::comp_z>("comp_z"),
    field<UInt, &IMURawStandardUnitData::timestamp>("timestamp"),
};

using core::ImuTreshTestData;
constexpr Field<ImuTreshTestData> kImuTreshFields[] = {
    field<RealF32, &ImuTreshTestData::check_cov_roll>("check_cov_roll"),
    field<RealF32, &ImuTreshTestData::check_cov_pitch>("check_cov_pitch"),
    field<RealF32, &ImuTreshTestData::check_cov_yaw>("check_cov_yaw"),
    field<RealF32, &ImuTreshTestData::gyro_cov_roll>("gyro_cov_roll"),
    field<RealF32, &ImuTreshTestData::gyro_cov_pitch>("gyro_cov_pitch"),
    field<RealF32, &ImuTreshTestData::gyro_cov_yaw>("gyro_cov_yaw"),
    field<UInt, &ImuTreshTestData::thresh>("thresh"),
    field<RealF32, &ImuTreshTestData::sum_yaw>("sum_yaw"),
    field<UInt, &ImuTreshTestData::time_stamp>("time_stamp"),
};

constexpr EnumName kCoreSensorNames[] = {
    {0, "bumper"},
    {1, "cliff"},
    {2, "sonar"},
    {3, "depth_camera"},
    {4, "wall_sensor"},
    {5, "magnetic_tape_detector"},
    {6, "tof_cliff"},
};
// Neither direction throws: a sensor without a row is written as "unknown", and an unknown text is
// read as -1. A list with a newer sensor type therefore still decodes.
constexpr EnumText kCoreSensorType{kCoreSensorNames, UnknownPolicy::Fallback, "unknown", UnknownPolicy::Fallback, -1};

constexpr EnumName kLightChannelNames[] = {{0, "One"}, {1, "Two"}};
constexpr EnumName kLightPartNames[] = {{0, "Left"}, {1, "Right"}};
constexpr EnumName kLightModeNames[] = {{0, "AlwaysBright"}, {1, "Breathe"}, {2, "Blink"}, {3, "HorseLamp"}};
// For the three light enums an unknown value is written as "Unknown", but reading that text back
// would throw, so the fallback does not survive a round trip.
constexpr EnumText kLightChannel{kLightChannelNames, UnknownPolicy::Fallback, "Unknown", UnknownPolicy::Throw, 0};
constexpr EnumText kLightPart{kLightPartNames, UnknownPolicy::Fallback, "Unknown", UnknownPolicy::Throw, 0};
constexpr EnumText kLightMode{kLightModeNames, UnknownPolicy::Fallback, "Unknown", UnknownPolicy::Throw, 0};

using core::LightColor;
constexpr Field<LightColor> kLightColorFields[] = {
    field<Int, &LightColor::red>("red"),
    field<Int, &LightColor::green>("green"),
    field<Int, &LightColor::blue>("blue"),
};

using core::LightControlData;
// The colours are given an encoder and no decoder, as this record is only written here.
constexpr Field<LightControlData> kLightControlFields[] = {
    field<EnumAs<kLightChannel>, &LightControlData::channel>("channel"),
    field<EnumAs<kLightPart>, &LightControlData::controlPart>("controlPart"),
    field<EnumAs<kLightMode>, &LightControlData::mode>("mode"),
    field<Nested<&lightColorToJson>, &LightControlData::color>("color"),
    field<Nested<&lightColorToJson>, &LightControlData::brightnessEndColor>("brightnessEndColor"),
    field<Int, &LightControlData::brightMs>("brightMs"),
    field<Int, &LightControlData::offMs>("offMs"),
};

using core::FrameRange;
constexpr Field<FrameRange> kFrameRangeFields[] = {
    field<I64Text, &FrameRange::first>("first"),
    field<I64Text, &FrameRange::last>("last"),
};

// Adding 0.5 before floor rounds to the nearest hundredth, with halves going up towards positive
// infinity: 0.125 becomes 12.5 + 0.5 = 13, so 0.13, while -0.125 becomes -12.5 + 0.5 = -12, so
// -0.12.
double roundToCentimetre(double v)
{
    return std::floor(v * 100 + 0.5) / 100;
}

constexpr double kHalfPi = 1.5707963267948966;

// Roll, pitch, yaw of a quaternion (normalised first); all zero for the zero
// quaternion. Pitch saturates at +-pi/2 where asin's argument leaves (-1, 1).
std::array<float, 3> eulerFromQuaternion(double x, double y, double z, double w)
{
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    // Must come before the division below, which would otherwise turn a zero quaternion into NaN
    // angles. A record without a quaternion arrives here as four zeros.
    if (n == 0)
        return {0, 0, 0};
    // The formulas below hold for unit length only. For x = y = 0 and z = w = 2, both become about
    // 0.707, and yaw is atan2(1, 0), about 1.571.
    x /= n, y /= n, z /= n, w /= n;
    const double roll = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y));
    const double s = 2 * (w * y - z * x);
    // Rounding can push s slightly past 1 even for a unit quaternion, and asin would then return
    // NaN; the sign of s picks the end of the range instead.
    const double pitch = std::fabs(s) < 1 ? std::asin(s) : (s > 0 ? kHalfPi : -kHalfPi);
    const double yaw = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));
    return {float(roll), float(pitch), float(yaw)};
}

} // namespace

Json::Value poseToJson(const Pose& pose)
{
    return writeFields<Pose>(pose, kPoseFields);
}

Pose poseFromJson(const Json::Value& value)
{
    return readFields<Pose>(value, kPoseFields);
}

Json::Value optionalPoseToJson(const boost::optional<Pose>& pose)
{
    return optionalToJson(pose, poseToJson);
}

Json::Value locationToJson(const Location& location)
{
    return writeFields<Location>(location, kLocationFields);
}

Location locationFromJson(const Json::Value& value)
{
    return readFields<Location>(value, kLocationFields);
}

Json::Value locationsToJson(const std::vector<Location>& locations)
{
    // The height is lost in this form: locationsFromJson reads such a pair back with z = 0 and
    // with x and y as rounded here.
    return arrayToJson(locations, [](const Location& l) {
        Json::Value pair(Json::arrayValue);
        pair.append(roundToCentimetre(l.x));
        pair.append(roundToCentimetre(l.y));
        return pair;
    });
}

// Inner lists may differ in length and may be empty, so a caller must check the size before
// indexing, as locationsFromJson does.
std::vector<std::vector<double>> doubleArraysFromJson(const Json::Value& value)
{
    return listFromJson<std::vector<double>>(
        value, [](const Json::Value& e) { return listFromJson<double>(e, [](const Json::Value& d) { return d.asDouble(); }); });
}

std::vector<Location> locationsFromJson(const Json::Value& value)
{
    // Also guards the look at value[0] below, which needs an array with at least one element.
    if (!value.isArray() || value.empty())
        return {};
    // The first element settles the form for the whole list; later elements are not examined
    // again, so one list cannot mix objects and pairs.
    if (value[0].isObject())
        return listFromJson<Location>(value, locationFromJson);
    std::vector<Location> out;
    for (const std::vector<double>& pair : doubleArraysFromJson(value)) {
        // Indexing a vector is unchecked, so a short pair has to be refused before pair[1] is
        // read. Extra numbers are ignored: [1, 2, 9] gives x = 1, y = 2, z = 0.
        if (pair.size() < 2)
            throw std::invalid_argument("value");
        out.push_back({pair[0], pair[1], 0});
    }
    return out;
}

Json::Value rectangleFToJson(const RectangleF& rect)
{
    return writeFields<RectangleF>(rect, kRectangleFields);
}

RectangleF rectangleFFromJson(const Json::Value& value)
{
    // Testing for null rather than for membership sends both a missing "x" and an explicit null to
    // the corner form below.
    if (!value["x"].isNull())
        return readFields<RectangleF>(value, kRectangleFields);
    const float minX = float(value["min_x"].asDouble());
    const float minY = float(value["min_y"].asDouble());
    const float maxX = float(value["max_x"].asDouble());
    const float maxY = float(value["max_y"].asDouble());
    // The corner form is turned into origin and size: corners (1, 2) and (4, 6) give x = 1, y = 2,
    // width 3, height 4. Swapped corners are not reordered and give a negative size.
    return RectangleF(minX, minY, maxX - minX, maxY - minY);
}

Json::Value rectangleFsToJson(const std::vector<RectangleF>& rects)
{
    return arrayToJson(rects, rectangleFToJson);
}

std::vector<RectangleF> rectangleFsFromJson(const Json::Value& value)
{
    // An object is caught here and gives no rectangles, since listFromJson would refuse it.
    if (!value.isArray())
        return {};
    return listFromJson<RectangleF>(value, rectangleFFromJson);
}

Json::Value orientedRectangleFToJson(const OrientedRectangleF& rect)
{
    return writeFields<OrientedRectangleF>(rect, kOrientedRectangleFields);
}

OrientedRectangleF orientedRectangleFFromJson(const Json::Value& value)
{
    OrientedRectangleF rect;
    // Both ends are required for this form; with only one of them the flat keys are read instead.
    if (value.isMember("start") && value.isMember("end")) {
        const Eigen::Vector2f start = vector2fFromJson(value["start"]);
        const Eigen::Vector2f end = vector2fFromJson(value["end"]);
        rect = OrientedRectangleF(start.x(), start.y(), end.x(), end.y(), float(value["half_width"].asDouble()));
    } else {
        readFieldsInto<OrientedRectangleF>(value, kOrientedRectangleFields, rect);
    }
    // Has to run last, in both branches: the table writes the corner and width members directly,
    // so a box computed earlier would not match them.
    rect.updateBoundingBox();
    return rect;
}

Json::Value vector2fToJson(const Eigen::Vector2f& v)
{
    Json::Value out(Json::objectValue);
    out["x"] = double(v.x());
    out["y"] = double(v.y());
    return out;
}

Eigen::Vector2f vector2fFromJson(const Json::Value& value)
{
    // A missing or null coordinate reads as 0, so an absent vector decodes to (0, 0) without an
    // error.
    return Eigen::Vector2f(float(value["x"].asDouble()), float(value["y"].asDouble()));
}

std::vector<Eigen::Vector2f> vector2fsFromJson(const Json::Value& value)
{
    // A missing or wrongly typed list becomes an empty one, so a caller that needs a certain
    // number of points has to check the size itself, as regionFromJson does.
    if (!value.isArray())
        return {};
    return listFromJson<Eigen::Vector2f>(value, vector2fFromJson);
}

std::array<float, 3> vector3fFromJson(const Json::Value& value)
{
    return {float(value["x"].asDouble()), float(value["y"].asDouble()), float(value["z"].asDouble())};
}

Imu imuFromJson(const Json::Value& value)
{
    Imu imu = readFields<Imu>(value, kImuFields);
    const Json::Value& q = value["quaternion"];
    // Stored in the order x, y, z, w, which is also the argument order of eulerFromQuaternion
    // below. A missing quaternion reads as four zeros.
    imu.quaternion = {q["x"].asDouble(), q["y"].asDouble(), q["z"].asDouble(), q["w"].asDouble()};
    // Angles sent with the record win over derived ones, even when they disagree with the
    // quaternion.
    if (value.isMember("euler_angle"))
        imu.eulerAngle = vector3fFromJson(value["euler_angle"]);
    else
        imu.eulerAngle = eulerFromQuaternion(imu.quaternion[0], imu.quaternion[1], imu.quaternion[2], imu.quaternion[3]);
    return imu;
}

IMURawADCData imuRawADCDataFromJson(const Json::Value& value)
{
    return readFields<IMURawADCData>(value, kImuRawAdcFields);
}

IMURawStandardUnitData imuRawStandardUnitDataFromJson(const Json::Value& value)
{
    return readFields<IMURawStandardUnitData>(value, kImuRawStandardFields);
}

ImuTreshTestData imuTreshTestDataFromJson(const Json::Value& value)
{
    return readFields<ImuTreshTestData>(value, kImuTreshFields);
}

Json::Value coreSensorTypeToJson(core::CoreSensorType type)
{
    return enumToJson(kCoreSensorType, std::int32_t(type));
}

core::CoreSensorType coreSensorTypeFromJson(const Json::Value& value)
{
    return core::CoreSensorType(enumFromJson(kCoreSensorType, value));
}

Json::Value coreSensorTypesToJson(const std::vector<core::CoreSensorType>& types)
{
    return arrayToJson(types, coreSensorTypeToJson);
}

Json::Value lightControlDataToJson(const LightControlData& data)
{
    return writeFields<LightControlData>(data, kLightControlFields);
}

Json::Value lightColorToJson(const LightColor& color)
{
    return writeFields<LightColor>(color, kLightColorFields);
}

Json::Value metadataToJson(const core::Metadata& metadata)
{
    if (metadata.empty())
        return Json::nullValue;
    Json::Value out(Json::objectValue);
    for (const auto& [key, text] : metadata)
        out[key] = text;
    return out;
}

// A null value has no member names, so a missing map decodes to an empty one. asString turns
// numbers into text, so 5 is stored as "5", while a nested object or array makes it throw and the
// whole map is lost.
std::map<std::string, std::string> stringMapFromJson(const Json::Value& value)
{
    std::map<std::string, std::string> out;
    for (const std::string& name : value.getMemberNames()) // throws for a non-object
        out[name] = value[name].asString();
    return out;
}

core::Metadata metadataFromJson(const Json::Value& value)
{
    return stringMapFromJson(value);
}

Json::Value stringsToJson(const std::vector<std::string>& strings)
{
    return arrayToJson(strings, [](const std::string& s) { return Json::Value(s); });
}

std::vector<std::string> tagsFromJson(const Json::Value& value)
{
    if (!value.isArray())
        return {};
    return listFromJson<std::string>(value, [](const Json::Value& v) { return v.asString(); });
}

// Metadata values are texts, so a number is kept as its JSON text and parsed on demand. Failure is
// reported by the return value alone, which lets rectangleAreaToJson treat a bad entry like an
// absent one.
bool getMetadataJsonUInt(const core::Metadata& metadata, const std::string& key, std::uint32_t& out)
{
    const auto it = metadata.find(key);
    if (it == metadata.end())
        return false;
    Json::Value parsed;
    const std::string& text = it->second;
    if (!robot_platforms::detail::parseFrameJson(text.data(), text.data() + text.size(), parsed))
        return false;
    // asUInt throws for a number out of range such as -1 and for a JSON string. The throw comes
    // before the assignment, which is what keeps out unchanged on failure.
    try {
        out = parsed.asUInt();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void setMetadataJsonUInt(core::Metadata& metadata, const std::string& key, std::uint32_t value)
{
    // Stores 3 as the text "3", the form getMetadataJsonUInt parses, and replaces an existing
    // entry under the same key.
    metadata[key] = robot_platforms::detail::compactJsonText(Json::UInt(value));
}

Json::Value frameRangeToJson(const FrameRange& range)
{
    return writeFields<FrameRange>(range, kFrameRangeFields);
}

} // namespace norg::system::serialization::json

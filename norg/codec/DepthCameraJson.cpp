/*
 * Converts depth camera descriptions, camera images, flattened scans and neighbour robot records
 * to or from JSON. Small records go through field tables, image and scan data through the
 * run-length and base64 text form, and 4x4 extrinsics through a flat list of 16 numbers. Camera
 * descriptions and extrinsics for several cameras travel as an object under "payload", keyed by
 * camera name. An exception from a nested decoder passes straight through, so one bad camera fails
 * the whole reply.
 */
#include "norg/codec/DepthCameraJson.h"

#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/FieldTable.h"

#include <stdexcept>

namespace norg::system::serialization::json {

using namespace detail;
using namespace message::depth_camera;

namespace {

// Field codec that lets a byte vector stand in a field table; it is used for the depth and RGB
// image data.
struct Blob : Plain<Blob> {
    static Json::Value encode(const std::vector<std::uint8_t>& v) { return encodeRleBase64(v); }
    static void decode(const Json::Value& j, std::vector<std::uint8_t>& v) { v = decodeRleBase64(j); }
};

constexpr Field<DepthCameraInfo> kCameraFields[] = {
    field<String, &DepthCameraInfo::manufacturer>("manufacturer"),
    field<String, &DepthCameraInfo::model>("model"),
    field<String, &DepthCameraInfo::serialNumber>("serialNumber"),
    field<Int, &DepthCameraInfo::depthFrameWidth>("depthFrameWidth"),
    field<Int, &DepthCameraInfo::depthFrameHeight>("depthFrameHeight"),
    field<Int, &DepthCameraInfo::depthFps>("depthFps"),
    field<RealF32, &DepthCameraInfo::depthScale>("depthScale"),
    field<Nested<&extrinsicsToJson, &extrinsicsFromJson>, &DepthCameraInfo::extrinsics>("extrinsics"),
};
// Kept apart from kCameraFields because the JSON nests these four under "intrinsics", while the
// struct holds them side by side with the rest.
constexpr Field<DepthCameraInfo> kIntrinsicsFields[] = {
    field<RealF32, &DepthCameraInfo::fx>("fx"),
    field<RealF32, &DepthCameraInfo::fy>("fy"),
    field<RealF32, &DepthCameraInfo::cx>("cx"),
    field<RealF32, &DepthCameraInfo::cy>("cy"),
};

constexpr Field<DepthCamImageFeature> kDepthFeatureFields[] = {
    field<String, &DepthCamImageFeature::cameraDesp>("cameraDesp"),
    field<Blob, &DepthCamImageFeature::depthData>("depthData"),
};
constexpr Field<RGBCameraImageFeature> kRgbFeatureFields[] = {
    field<String, &RGBCameraImageFeature::cameraDesp>("cameraDesp"),
    field<Blob, &RGBCameraImageFeature::rgbData>("rgbData"),
};

using core::NeighborRobotInfo;
constexpr Field<NeighborRobotInfo> kNeighborFields[] = {
    field<String, &NeighborRobotInfo::device_id>("device_id"),
    field<Nested<&poseToJson, &poseFromJson>, &NeighborRobotInfo::pose>("pose"),
    field<RealF32, &NeighborRobotInfo::robot_size>("robot_size"),
    field<RealF32, &NeighborRobotInfo::linear_speed>("linear_speed"),
    field<U64Text, &NeighborRobotInfo::timestamp>("timestamp"),
    field<Bool, &NeighborRobotInfo::scheduler_ignore>("scheduler_ignore"),
};

} // namespace

DepthCameraInfo depthCameraInfoFromJson(const Json::Value& value)
{
    DepthCameraInfo info = readFields<DepthCameraInfo>(value, kCameraFields);
    // Adds to the info filled by the first table, so the two tables must not name the same member.
    readFieldsInto<DepthCameraInfo>(value["intrinsics"], kIntrinsicsFields, info);
    return info;
}

std::map<std::string, DepthCameraInfo> depthCameraInfoMapFromJson(const Json::Value& value)
{
    // A missing "payload" reads as null, which has no member names, and so gives an empty map.
    const Json::Value& payload = value["payload"];
    std::map<std::string, DepthCameraInfo> out;
    for (const std::string& name : payload.getMemberNames()) // throws for a non-object
        out[name] = depthCameraInfoFromJson(payload[name]);
    return out;
}

Eigen::Matrix4d extrinsicsFromJson(const Json::Value& value)
{
    // An absent matrix means no rotation and no offset. An array, by contrast, must have exactly
    // 16 numbers, so an empty one is refused.
    if (!value.isArray())
        return Eigen::Matrix4d::Identity();
    if (value.size() != 16)
        throw std::invalid_argument("value");
    Eigen::Matrix4d m;
    // The list is row by row: element 7 goes to row 7 / 4 = 1, column 7 % 4 = 3. Eigen stores this
    // type column by column, so copying the numbers straight into its memory would transpose the
    // matrix.
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        m(i / 4, i % 4) = value[i].asDouble();
    return m;
}

Json::Value extrinsicsToJson(const Eigen::Matrix4d& m)
{
    Json::Value out(Json::arrayValue);
    // Rows outside, columns inside: this must stay the order that extrinsicsFromJson expects.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.append(m(r, c));
    return out;
}

Json::Value depthCameraExtrinsicsToJson(const std::map<std::string, Eigen::Matrix4d>& extrinsics)
{
    // Starts as null and becomes an object at the first assignment, so an empty map is sent as
    // "payload": null.
    Json::Value payload;
    for (const auto& [name, m] : extrinsics)
        payload[name] = extrinsicsToJson(m);
    Json::Value out(Json::objectValue);
    out["payload"] = payload;
    return out;
}

DepthCamImageFeature depthCamImageFeatureFromJson(const Json::Value& value)
{
    return readFields<DepthCamImageFeature>(value, kDepthFeatureFields);
}

RGBCameraImageFeature rgbCameraImageFeatureFromJson(const Json::Value& value)
{
    return readFields<RGBCameraImageFeature>(value, kRgbFeatureFields);
}

// The bytes of the items are the wire format, so a change to the item struct's layout changes what
// is sent.
Json::Value flattenDepthCameraScanToJson(const std::vector<FlattenDepthCameraScanItem>& items)
{
    return encodeRleBase64(recordsToBytes(items));
}

Json::Value flattenDepthCameraScanV2ToJson(const std::vector<FlattenDepthCameraScanItemV2>& items)
{
    return encodeRleBase64(recordsToBytes(items));
}

Json::Value neighborRobotInfoToJson(const NeighborRobotInfo& info)
{
    return writeFields<NeighborRobotInfo>(info, kNeighborFields);
}

} // namespace norg::system::serialization::json

/*
 * Works in two stages. readSensorConfig turns configuration text into a snapshot of lidar pose,
 * cameras and landmark flag, and can write given camera settings back into the parsed tree.
 * buildDepthScanMessage then takes one camera's settings and such a flag, flattens a frame,
 * derives the thinning step from the result, thins the items and encodes them as JSON. The flag
 * and the camera's pitch choose how items are flattened, thinned and encoded. No state is kept
 * between calls.
 */
#include "norg/features/system_resource/DepthScanPublishing.h"

#include "norg/codec/DepthCameraJson.h"
#include "norg/core/util/AngleRange.h"
#include "norg/features/system_resource/DepthCameraConfigJson.h"
#include "norg/features/system_resource/DepthScanThinning.h"

#include <json/reader.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace norg::features::system_resource {

namespace {

namespace json = system::serialization::json;
using system::util::wrapToRange;

constexpr double kTiltLimit = 0.0872664600610733; // 5 degrees
constexpr float kPiF = 3.1415927f;
constexpr double kHalfPi = std::numbers::pi / 2;

bool parseConfigText(const std::string& text, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

Json::Value poseToConfigJson(const core::Pose& pose)
{
    Json::Value object(Json::objectValue);
    object["x"] = pose.x;
    object["y"] = pose.y;
    object["z"] = pose.z;
    object["yaw"] = pose.yaw;
    object["pitch"] = pose.pitch;
    object["roll"] = pose.roll;
    return object;
}

// The first depth-camera entry of `sensors` with this id; null when none.
Json::Value* findDepthCameraEntry(Json::Value& sensors, int id)
{
    // The type test runs before the id is read, so an id of another JSON type in some other kind
    // of sensor cannot make asInt throw.
    for (Json::Value& sensor : sensors)
        if (isDepthCameraEntry(sensor) && sensor["id"].asInt() == id)
            return &sensor;
    return nullptr;
}

// Both flattenFrame and buildDepthScanMessage ask this, so per-degree flattening and tilted
// thinning stay paired. The sign of the pitch does not matter, and a pitch exactly at the limit
// still counts as level.
bool isTilted(const DepthCameraConfig& config)
{
    return std::fabs(config.installation_pose.pitch) > kTiltLimit;
}

std::vector<FlattenedScanPoint> flattenFrame(const DepthCameraImage& frame, const DepthCameraConfig& config,
    bool newLandmarkMethod)
{
    std::vector<FlattenedScanPoint> items;
    // The new landmark method needs the height band even when the filter is switched off, so only
    // the old method without a filter takes the raw columns.
    if (!config.enable_use_filter && !newLandmarkMethod) {
        flattenDepthScan(frame, items);
        return items;
    }
    // Negative heights stand for defaults. They are filled in on a copy, so the caller's settings
    // keep the negative values and writeDepthCameraSettings writes them out unchanged.
    DepthCameraConfig filtering = config;
    if (filtering.min_filter_height < 0)
        filtering.min_filter_height = 0.1f;
    if (filtering.max_filter_height < 0) {
        const double z = config.installation_pose.z;
        // Twice the mounting height plus 15 percent: a camera at z = 0.3 gets an upper limit of
        // about 0.69.
        filtering.max_filter_height = float((z + z) * 1.149999976158142);
    }
    if (isTilted(config))
        flattenDepthScanByDegree(frame, filtering, items);
    else
        flattenDepthScanByColumn(frame, filtering, items);
    return items;
}

} // namespace

void writeDepthCameraSettings(const DepthCameraConfig& config, Json::Value& sensor)
{
    sensor["enable_use_filter"] = config.enable_use_filter;
    sensor["enable_use_morphology_filter"] = config.enable_use_morphology_filter;
    sensor["installation_pose"] = poseToConfigJson(config.installation_pose);
    sensor["inversion"] = config.inversion;
    sensor["max_filter_height"] = config.max_filter_height;
    sensor["min_filter_height"] = config.min_filter_height;
}

bool readSensorConfig(const std::string& text, const std::optional<DepthCameraConfigs>& settings,
    SensorConfigSnapshot& out)
{
    Json::Value root;
    if (!parseConfigText(text, root))
        return false;
    // root must be known to be an object first, because jsoncpp throws when a member name is
    // looked up in an array or a number.
    if (!root.isObject() || !root["lidar"].isObject() || !root["base"].isObject() || !root["base"].isMember("sensors"))
        return false;
    // Filled locally and moved to out at the end, so a false return or an exception leaves the
    // caller's snapshot as it was.
    SensorConfigSnapshot snapshot;
    const Json::Value& lidar = root["lidar"];
    if (lidar.isMember("installation_pose")) {
        if (!lidar["installation_pose"].isObject())
            return false;
        snapshot.lidarPose = poseFromConfigJson(lidar["installation_pose"]);
    }
    Json::Value& sensors = root["base"]["sensors"];
    if (!sensors.isArray())
        return false;
    if (settings) {
        snapshot.cameras = *settings;
        for (const auto& [id, config] : *settings) {
            // An existing entry keeps its other members and only has the camera settings
            // overwritten; an id without an entry gets a new one holding just id and type before
            // the settings are added.
            Json::Value* entry = findDepthCameraEntry(sensors, id);
            if (!entry) {
                Json::Value added(Json::objectValue);
                added["id"] = id;
                added["type"] = "depth_camera";
                entry = &sensors.append(added);
            }
            writeDepthCameraSettings(config, *entry);
        }
    } else {
        snapshot.cameras = depthCameraConfigsFromJson(sensors);
    }
    const Json::Value& landmark = root["landmark"];
    if (landmark.isObject()) {
        const Json::Value& flag = landmark["enable_use_new_depth_camera_landmark_generation_method"];
        // A missing flag reads as false and a nonzero number as true. Text is not convertible, so
        // it gives false instead of throwing.
        snapshot.newLandmarkMethod = flag.isConvertibleTo(Json::booleanValue) && flag.asBool();
    }
    // The move has to come last: lidar, sensors and landmark are references into root.
    if (settings)
        snapshot.updatedConfig = std::move(root);
    out = std::move(snapshot);
    return true;
}

void moveIntoRobotFrame(std::vector<FlattenedScanPoint>& items, const core::Pose& mounting)
{
    const double x = mounting.x, y = mounting.y, yaw = mounting.yaw;
    // Without an offset the move is a pure rotation, so distances and nearest visible distances
    // stay as they are.
    if (x == 0 && y == 0) {
        for (auto& item : items)
            item.angle = wrapToRange(-kPiF, kPiF, float(double(item.angle) + yaw));
        return;
    }
    const float yawF = float(yaw);
    const float c = std::cos(yawF), s = std::sin(yawF);
    // The distance by which the mounting offset moves the nearest visible
    // distance: the camera's offset across its own viewing direction.
    double shift;
    // Near 0 and half a turn the tangent approaches zero and the slope below would blow up; the
    // shift is then simply the x offset.
    if (std::fabs(yaw) < 0.0001 || std::fabs(std::fabs(yaw) - std::numbers::pi) < 0.0001) {
        shift = std::fabs(x);
    } else {
        // m is the slope of the line through the robot's origin at right angles to the viewing
        // direction, and the shift is the mounting point's distance from that line. At a yaw of a
        // quarter turn m is almost 0, which leaves the y offset.
        const double m = -1.0 / std::tan(yaw);
        shift = std::fabs(y - m * x) / std::sqrt(m * m + 1);
    }
    const bool facesBack = yaw > kHalfPi || yaw < -kHalfPi;
    const bool facesForward = yaw > -kHalfPi && yaw < kHalfPi;
    if ((facesBack && x > 0) || (facesForward && x < 0))
        shift = -shift;
    for (auto& item : items) {
        const float range = item.distance, angle = item.angle;
        // An item that saw nothing has no point to move. Its direction is turned and its distance
        // stays 0, so it still reads as nothing seen.
        if (range == 0) {
            item.angle = yawF + angle;
        } else {
            const float ca = std::cos(angle), sa = std::sin(angle);
            // Rotation by the yaw, then the mounting offset. With yaw 0, x = 0.2 and y = 0, an
            // item at range 1 and angle 0 lands at X = 1.2, Y = 0, and a nearest visible distance
            // of 0.3 becomes 0.5.
            const float X = float(double(c * ca * range) + x - double(sa * range * s));
            const float Y = float(double(sa * range * c) + y + double(s * ca * range));
            item.distance = std::sqrt(X * X + Y * Y);
            item.angle = std::atan2(Y, X);
        }
        item.angle = wrapToRange(-kPiF, kPiF, item.angle);
        item.nearestVisibleDistance = float(double(item.nearestVisibleDistance) + shift);
    }
}

DepthScanMessage buildDepthScanMessage(int sensorId, const DepthCameraImage& frame, const DepthCameraConfig& config,
    bool newLandmarkMethod, std::size_t cameraCount)
{
    const std::vector<FlattenedScanPoint> items = flattenFrame(frame, config, newLandmarkMethod);
    const int mode = !newLandmarkMethod ? 0 : isTilted(config) ? 2 : 1;
    // Measured on the untouched flattened items, since both thinning and the move into the robot
    // frame change the angle between neighbours.
    const int step = depthScanThinningStep(items);
    DepthScanMessage message;
    const bool common = cameraCount >= 2;
    message.topic = common ? "sensors/flatten_depth_camera_scan"
                           : "sensors/" + std::to_string(sensorId) + "/flatten_depth_camera_scan";
    if (mode == 0) {
        message.dataType = "norg.message.deptch_camera.FlattenDepthCameraScan";
        message.data = json::flattenDepthCameraScanToJson(thinDepthScanPairs(items, step));
        return message;
    }
    std::vector<FlattenedScanPoint> thinned = thinDepthScan(items, mode, step);
    if (common)
        moveIntoRobotFrame(thinned, config.installation_pose);
    message.dataType = "norg.message.deptch_camera.FlattenDepthCameraScanV2";
    message.data = json::flattenDepthCameraScanV2ToJson(thinned);
    return message;
}

}  // namespace norg::features::system_resource

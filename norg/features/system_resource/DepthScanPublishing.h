#pragma once
// What the system resource feature needs to publish a depth camera's frame:
// the camera settings read from (or written into) the robot configuration,
// and the frame turned into the message the device takes. No device I/O
// here; the feature sends the requests.
#include "norg/features/system_resource/DepthCameraConfig.h"
#include "norg/features/system_resource/DepthScanFlattening.h"

#include <json/value.h>

#include <map>
#include <optional>
#include <string>

namespace norg::features::system_resource {

using DepthCameraConfigs = std::map<int, DepthCameraConfig>;

// The robot configuration as far as depth publishing uses it.
struct SensorConfigSnapshot {
    core::Pose lidarPose;
    DepthCameraConfigs cameras;
    bool newLandmarkMethod = false;
    // With settings passed in: the whole configuration with those settings
    // written into its sensor entries, to be sent back to the device before
    // the snapshot counts. Null otherwise.
    Json::Value updatedConfig;
};

// Reads the robot configuration text (comments allowed). False when it is no
// JSON or lacks the "lidar" / "base" / "sensors" structure. With `settings`
// the cameras are the settings themselves and `updatedConfig` carries them;
// without, the depth-camera entries of "sensors" (the first entry of an id
// wins). A member of the wrong JSON type throws Json::LogicError.
bool readSensorConfig(const std::string& text, const std::optional<DepthCameraConfigs>& settings,
    SensorConfigSnapshot& out);

// The sensor entry members written for one camera's settings.
void writeDepthCameraSettings(const DepthCameraConfig& config, Json::Value& sensor);

// One message for publishSensorData.
struct DepthScanMessage {
    std::string topic;
    std::string dataType;
    Json::Value data;
};

// Flattens, thins and encodes one accepted frame of camera `sensorId`.
// `cameraCount` is the number of configured cameras: with two or more the
// scan goes out on the common topic, in the robot frame.
DepthScanMessage buildDepthScanMessage(int sensorId, const DepthCameraImage& frame, const DepthCameraConfig& config,
    bool newLandmarkMethod, std::size_t cameraCount);

// Moves whole items from the camera's frame into the robot's with the
// camera's mounting (x, y, yaw).
void moveIntoRobotFrame(std::vector<FlattenedScanPoint>& items, const core::Pose& mounting);

}  // namespace norg::features::system_resource

/*
 * Groups plain value records for IMU readings, lights, sensors, key frames, visual tags and
 * neighbouring robots. Members have initialisers or empty defaults, so a default-constructed
 * record holds zeros, false and empty containers. No struct here declares operator==, so a type
 * that embeds one and defaults its own comparison gets a deleted operator.
 */
#pragma once

#include "norg/core/CoreTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace norg::core {

// Small device records that travel as JSON.

struct IMURawADCData {
    std::int32_t acc_x = 0, acc_y = 0, acc_z = 0;
    std::int32_t gyro_x = 0, gyro_y = 0, gyro_z = 0;
    std::int32_t comp_x = 0, comp_y = 0, comp_z = 0;
    std::uint32_t timestamp = 0;
};

// Same fields as IMURawADCData, but float where that record has signed integers; the timestamp is
// an unsigned integer in both.
struct IMURawStandardUnitData {
    float acc_x = 0, acc_y = 0, acc_z = 0;
    float gyro_x = 0, gyro_y = 0, gyro_z = 0;
    float comp_x = 0, comp_y = 0, comp_z = 0;
    std::uint32_t timestamp = 0;
};

struct ImuTreshTestData {
    float check_cov_roll = 0, check_cov_pitch = 0, check_cov_yaw = 0;
    float gyro_cov_roll = 0, gyro_cov_pitch = 0, gyro_cov_yaw = 0;
    std::uint32_t thresh = 0;
    float sum_yaw = 0;
    std::uint32_t time_stamp = 0;
};

struct LightColor {
    std::uint8_t red = 0, green = 0, blue = 0;
};

// channel: 0 one, 1 two; controlPart: 0 left, 1 right;
// mode: 0 always bright, 1 breathe, 2 blink, 3 horse lamp.
struct LightControlData {
    std::uint8_t channel = 0;
    std::uint8_t controlPart = 0;
    std::uint8_t mode = 0;
    LightColor color;
    LightColor brightnessEndColor;
    std::uint16_t brightMs = 0;
    std::uint16_t offMs = 0;
};

enum class CoreSensorType : std::int32_t {
    // Zero is Bumper, so CoreSensorType{} is not Unknown; Unknown must be assigned explicitly.
    Unknown = -1,
    Bumper = 0,
    Cliff = 1,
    Sonar = 2,
    DepthCamera = 3,
    WallSensor = 4,
    MagneticTapeDetector = 5,
    TofCliff = 6,
};

struct FrameRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

struct PellcoreShutdownParam {
    std::uint32_t restartTimeIntervalMinute = 0;
    std::uint32_t shutdownTimeIntervalMinute = 0;
    bool resetShutdownRestartTimeInterval = false;
};

struct PoseObservation {
    std::uint64_t timestamp = 0;
    Pose pose;
};

struct KeyFramePoseObservation {
    std::uint64_t id = 0;
    std::uint64_t timestamp = 0;
    Pose pose;
};

// One key-frame pose, 64 bytes as the device packs it (little-endian).
struct KeyFramePose {
    // Member order is the packed layout: two 8-byte integers and six 8-byte doubles, 16 + 48 = 64
    // bytes, with no padding between them.
    std::uint64_t id = 0;
    std::uint64_t timestamp = 0;
    double x = 0, y = 0, z = 0;
    double yaw = 0, pitch = 0, roll = 0;
};
// Stops the build if an added or resized member changes the size; swapping two members keeps 64
// bytes and passes unnoticed.
static_assert(sizeof(KeyFramePose) == 64);

struct VisualTagPose {
    std::vector<std::int32_t> tagIds;
    Pose pose;
};

struct SensorMaskCtrlData {
    std::int32_t id = 0;
    bool isAlways = false;
    bool isEnabled = false;
};

struct NeighborRobotInfo {
    std::string device_id;
    Pose pose;
    float robot_size = 0;
    float linear_speed = 0;
    std::uint64_t timestamp = 0;
    bool scheduler_ignore = false;
};

} // namespace norg::core

/*
 * Holds positions, poses, named poses, lines and IMU samples as default-initialised values that
 * own their data. Each struct compares member by member, so floating-point fields must match
 * exactly and a NaN makes two records unequal.
 */
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace norg::core {

// Plain records of the SDK's data model.

struct Location {
    double x = 0;
    double y = 0;
    double z = 0;
    bool operator==(const Location&) const = default;
};

struct Pose {
    double x = 0;
    double y = 0;
    double z = 0;
    // Order matters to positional initialisers: yaw comes first among the angles, so Pose{1, 2, 0,
    // 3} sets yaw to 3.
    double yaw = 0;
    double pitch = 0;
    double roll = 0;
    bool operator==(const Pose&) const = default;
};

// Ordered by byte-wise key comparison.
using Metadata = std::map<std::string, std::string>;

struct PoseEntry {
    std::string name;
    std::vector<std::string> tags;
    Pose pose;
    std::uint8_t flags = 0;
    Metadata metadata;
    bool operator==(const PoseEntry&) const = default;
};

struct Line {
    // Eigen leaves a default-constructed fixed-size vector uninitialised, hence the explicit zero.
    Eigen::Vector2f start = Eigen::Vector2f::Zero();
    Eigen::Vector2f end = Eigen::Vector2f::Zero();
    std::uint32_t id = 0;
    Metadata metadata;
    bool operator==(const Line&) const = default;
};

// One IMU sample; members follow the device's JSON keys.
struct Imu {
    std::uint32_t timestamp = 0;
    std::uint32_t availibilityBitMap = 0;
    std::array<double, 4> quaternion{}; // x, y, z, w
    std::array<float, 3> eulerAngle{};
    std::array<float, 3> acc{};
    std::array<float, 3> gyro{};
    std::array<float, 3> compass{};
    std::array<float, 3> rawAcc{};
    std::array<float, 3> rawGyro{};
    std::array<float, 3> rawCompass{};
    bool operator==(const Imu&) const = default;
};

} // namespace norg::core

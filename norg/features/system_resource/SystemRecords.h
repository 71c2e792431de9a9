/*
 * Plain data records for the device's power state, identity, health, audit log and lidar
 * calibration results. They hold values only, and the defaults describe a record in which nothing
 * has been filled in yet.
 */
#pragma once

#include <boost/optional.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace norg::features::system_resource {

struct PowerStatus {
    bool isDCConnected = false;
    std::int32_t dockingStatus = 0; // 0 unknown, 1 on dock, 2 not on dock
    bool isCharging = false;
    std::int32_t batteryPercentage = 0;
    std::int32_t sleepMode = 0;  // 0 unknown, 1 awake, 2 waking up, 3 asleep
    std::int32_t powerStage = 0; // 0 unknown, 1 starting, 2 running, 3 restarting, 4 shutting down, 5 error
};

struct DeviceInfo {
    std::string deviceID;
    std::int32_t modelId = 0;
    std::string modelName;
    std::int32_t manufacturerId = 0;
    std::string manufacturerName;
    std::string hardwareVersion;
    std::string softwareVersion;
};

// The type and device id start at -1 and not at 0, so an unfilled field differs from a real 0;
// component starts at 1.
struct BaseError {
    std::int32_t id = 0;
    std::uint32_t errorCode = 0;
    std::int32_t level = 0;
    std::int32_t component = 1;
    std::int32_t componentErrorCode = 0;
    std::string message;
    std::int32_t componentErrorType = -1;
    std::int32_t componentErrorDeviceId = -1;
};

// The optional flags have three states. Testing one directly asks whether it was set, not whether
// it is true, so read the value only after that test.
struct BaseHealthInfo {
    bool hasWarning = false;
    bool hasError = false;
    bool hasFatal = false;
    std::vector<BaseError> baseError;
    boost::optional<bool> hasSystemEmergencyStop;
    boost::optional<bool> hasLidarDisconnected;
    boost::optional<bool> hasTmxDisconnected;
    boost::optional<bool> hasDepthCameraDisconnected;
};

// The time is held twice, as a number and as text, and nothing here keeps the two in step.
struct OperationAuditLog {
    std::uint64_t timestamp = 0;
    std::string peer_ip;
    std::int32_t level = 0;
    std::string source;
    std::string content;
    std::string timestampstr;
};

struct LidarCalibrationDifference {
    float positionDifferenceX = 0;
    float positionDifferenceY = 0;
    float angularDifference = 0;
};

struct LidarExtrinsicCalibrationData {
    std::vector<LidarCalibrationDifference> tlklkp;
    std::vector<LidarCalibrationDifference> tbkbkp;
};

} // namespace norg::features::system_resource

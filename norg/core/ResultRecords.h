/*
 * Gives device replies typed values, spread over the namespaces of the areas they belong to. The
 * TCP client passes a value-initialised result along with an UnsupportedCommand error, and failed
 * commands likewise report the default value, so a callback must check the error code before it
 * uses a zero or false. The structs compare member by member, and the enums are fixed at 32 bits.
 */
#pragma once

// Small result records of device replies.

#include "norg/core/CoreTypes.h"
#include "norg/core/DeviceRecords.h"

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace norg::core {

// The device's 32-bit status of an action, passed through unchanged.
enum class ActionStatus : std::int32_t {};

// Jack (lift) state; the name is the device's.
struct JackStaus {
    std::uint16_t stage = 0;
    std::uint16_t drv_status = 0;
    std::uint16_t alarm = 0;
    std::int32_t actual_pos = 0;
    bool operator==(const JackStaus&) const = default;
};

struct WeightedPose {
    float weight = 0;
    Pose pose;
    bool operator==(const WeightedPose&) const = default;
};

struct DisabledSensorMaskData {
    std::int32_t id = 0;
    bool isAlways = false;
    bool operator==(const DisabledSensorMaskData&) const = default;
};

struct SensorBriefInfo {
    std::int32_t id = 0;
    // Starts as Bumper, the enum's zero value, so an unfilled record does not read as Unknown.
    CoreSensorType type = CoreSensorType::Bumper;
    bool isEnabled = false;
    std::int32_t maskPermanencyType = 0; // 0 once, 1 always, -1 unknown
    bool operator==(const SensorBriefInfo&) const = default;
};

} // namespace norg::core

namespace norg::robot_platforms::detail::objects {

struct SystemResourceInfo {
    // After a failed getSystemResource this reads 0 with is_charging false, the same as an empty
    // battery off its charger, so only the error code tells them apart.
    std::int32_t battery_percentage = 0;
    std::int32_t board_temperature = 0; // whole degrees
    bool is_charging = false;
    bool dcin_connected = false;
    bool on_dock = false;
    bool operator==(const SystemResourceInfo&) const = default;
};

struct TarnwellTmxVersionInfo {
    std::uint64_t timestamp = 0;
    std::string tmx_version;
    bool operator==(const TarnwellTmxVersionInfo&) const = default;
};

} // namespace norg::robot_platforms::detail::objects

namespace norg::robot_platforms::objects {

struct ResponseUserDefinedObject {
    std::vector<std::uint8_t> payload;
    std::int32_t result = 0;
    bool operator==(const ResponseUserDefinedObject&) const = default;
};

} // namespace norg::robot_platforms::objects

namespace norg::features::system_resource {

struct NetworkStatus {
    std::map<std::string, std::string> status;
    bool operator==(const NetworkStatus&) const = default;
};

// No enumerators are named, but the fixed underlying type makes every 32-bit code valid: a cast
// from 7 stores 7, and a switch needs a default branch.
enum class LidarAutoTweakRequestResult : std::int32_t {};
enum class LidarAutoTweakStatus : std::int32_t {};

} // namespace norg::features::system_resource

namespace norg::features::motion_planner {

// Unlike in CoreSensorType, zero is Unknown, so a value-initialised result claims no position.
enum class PositionalRelationToElevator : std::int32_t {
    Unknown = 0,
    InElevator = 1,
    CloseToElevatorSill = 2,
    OutOfElevator = 3,
};

} // namespace norg::features::motion_planner

namespace norg::features::location_provider {

struct AuxLocalizationStatus {
    std::int32_t source = 0;
    bool enableMapUpdate = false;
    bool isSupported = false;
    std::int32_t secondsSinceLastReport = 0;
    bool operator==(const AuxLocalizationStatus&) const = default;
};

enum class AuxiliaryMappingStatus : std::int32_t {};

} // namespace norg::features::location_provider

namespace norg::message::base {

struct MotionRequest {
    float linearSpeedX = 0;
    float linearSpeedY = 0;
    float angularSpeed = 0;
    bool operator==(const MotionRequest&) const = default;
};

} // namespace norg::message::base

namespace norg::service {

struct AuxiliaryEventInfo {
    std::int32_t type = 0;
    Json::Value data;
    // Json::Value compares by content, so nested objects and arrays take part in the equality.
    bool operator==(const AuxiliaryEventInfo&) const = default;
};

} // namespace norg::service

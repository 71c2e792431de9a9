#pragma once

// Argument types of the device commands that no feature defines yet. Their
// numeric values are the device's; the commands pass them through.

#include "norg/core/CoreTypes.h"
#include "norg/core/DeviceRecords.h"
#include "norg/features/location_provider/Map.h"
#include "norg/features/motion_planner/MotionOptions.h"

#include <json/value.h>

#include <cstdint>
#include <vector>

namespace norg::core {

// A move direction as the device numbers it.
struct Direction {
    std::int32_t value = 0;
};

// AEB control: 0 on, 1 off.
enum class AEBControlCmd : std::uint8_t { On = 0, Off = 1 };
enum class JackReq : std::int32_t {};

// Angles in the order of a pose's: yaw, pitch, roll.
struct Rotation {
    double yaw = 0;
    double pitch = 0;
    double roll = 0;
};

} // namespace norg::core

namespace norg::features::location_provider {

enum class AuxLocalizationSource : std::int32_t {};

} // namespace norg::features::location_provider

namespace norg::features::motion_planner {

enum class CheckOccupiedKinds : std::int32_t {};
enum class PoseToElevatorCalcFlag : std::int32_t { WithPoint = 0, WithBlock = 1 };
enum class VelocityControlFlag : std::int32_t { MonitoredByLocalizationQuality = 0, NotMonitored = 1 };

// What the device's remote path finder plans over: the area the robot sees
// as a bitmap map, where that map lies, and whether it replaces the last one.
struct RemotePathFinderResource {
    location_provider::BitmapMap eyeshot_map;
    core::Pose eyeshot_map_pose;
    bool map_is_update = false;
};

} // namespace norg::features::motion_planner

namespace norg::features::system_resource {

enum class RestartMode : std::int32_t {};
enum class CalibrationType : std::int32_t {};
enum class NetworkMode : std::int32_t {};
enum class CameraType : std::int32_t {};

} // namespace norg::features::system_resource

namespace norg::features {

// An event for the device's internal event bus.
struct InternalEventMessage {
    std::int32_t event = 0;
    Json::Value args;
};

} // namespace norg::features

namespace norg::robot_platforms::objects {

// One message for a user-defined device on the robot's bus.
struct RequestUserDefinedObject {
    std::vector<unsigned char> payload;
};

} // namespace norg::robot_platforms::objects

namespace norg::features::statistics_provider {

enum class StatisticsOption : std::int32_t {};

} // namespace norg::features::statistics_provider

#pragma once

// Argument types of the device commands that no feature defines yet. Their
// numeric values are the device's; the commands pass them through.

#include "norg/core/CoreTypes.h"
#include "norg/core/DeviceRecords.h"
#include "norg/features/location_provider/Map.h"
#include "norg/features/motion_planner/MotionOptions.h"

#include <cstdint>

namespace norg::core {

// A move direction as the device numbers it.
struct Direction {
    std::int32_t value = 0;
};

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

} // namespace norg::features::motion_planner

/*
 * Plain records that keep an impact sensor's description apart from its timed readings; a reading
 * carries no sensor id, so callers pair them.
 */
#pragma once

#include "norg/core/CoreTypes.h"
#include "norg/core/DeviceRecords.h"

#include <cstdint>

namespace norg::features::impact_sensor {

struct ImpactSensorInfo {
    std::int32_t id = 0;
    core::Pose pose;
    std::int32_t type = 0;
    core::CoreSensorType coreSensorType = core::CoreSensorType::Bumper;
    float refreshFreq = 0;
};

struct ImpactSensorValue {
    std::uint32_t time = 0;
    float value = 0;
};

} // namespace norg::features::impact_sensor

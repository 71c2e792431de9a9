#pragma once

#include "norg/core/detail/FeatureImpl.h"
#include "norg/features/impact_sensor/ImpactSensor.h"

#include <cstdint>
#include <map>
#include <vector>

namespace norg::features::detail {

// The device's impact sensors (bumpers and the like). Results go to the out
// parameters; true means they were filled.
class ImpactSensorImpl : public core::detail::FeatureImpl {
public:
    virtual bool getSensors(std::vector<impact_sensor::ImpactSensorInfo>& sensors) = 0;
    // False, with `values` untouched, when the device rejects the ids.
    virtual bool getSensorValuesById(const std::vector<std::int32_t>& sensorIds,
        std::vector<impact_sensor::ImpactSensorValue>& values) = 0;
    virtual bool getSensorValues(std::map<std::int32_t, impact_sensor::ImpactSensorValue>& values) = 0;
    // False, with `value` untouched, when the device rejects the id.
    virtual bool getSensorValue(std::int32_t sensorId, impact_sensor::ImpactSensorValue& value) = 0;
};

} // namespace norg::features::detail

/*
 * Declares the impact sensor feature, whose methods fill an output argument and report through a
 * bool, with the shared client as the one piece of state.
 */
#pragma once

#include "norg/command/TarnwellAsyncClient.h"
#include "norg/features/detail/ImpactSensorImpl.h"

#include <boost/shared_ptr.hpp>

namespace norg::robot_platforms::detail {

// The device's impact sensors over the command client, 30 s per request.
class TarnwellImpactSensorImpl : public features::detail::ImpactSensorImpl {
public:
    explicit TarnwellImpactSensorImpl(boost::shared_ptr<TarnwellAsyncClient> client);

    std::string getName() const override;
    std::string getDescription() const override;

    // This method and getSensorValues return true or throw.
    bool getSensors(std::vector<features::impact_sensor::ImpactSensorInfo>& sensors) override;
    // False when the device rejects the ids as invalid arguments; the same holds for
    // getSensorValue.
    bool getSensorValuesById(const std::vector<std::int32_t>& sensorIds,
        std::vector<features::impact_sensor::ImpactSensorValue>& values) override;
    bool getSensorValues(std::map<std::int32_t, features::impact_sensor::ImpactSensorValue>& values) override;
    bool getSensorValue(std::int32_t sensorId, features::impact_sensor::ImpactSensorValue& value) override;

private:
    boost::shared_ptr<TarnwellAsyncClient> _client;
};

} // namespace norg::robot_platforms::detail

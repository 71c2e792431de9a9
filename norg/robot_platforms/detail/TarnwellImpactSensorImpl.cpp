/*
 * Reads the impact sensors through callFeature, one request per method, and copies the reply into
 * the caller's variable. The two lookups by id turn InvalidArgumentsException into false; other
 * exceptions pass through to the caller. Nothing is cached, so each call asks the device again.
 */
#include "norg/robot_platforms/detail/TarnwellImpactSensorImpl.h"

#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/features/detail/FeatureCall.h"

namespace norg::robot_platforms::detail {

using features::detail::callFeature;
using features::detail::FeatureClient;
using features::impact_sensor::ImpactSensorInfo;
using features::impact_sensor::ImpactSensorValue;

TarnwellImpactSensorImpl::TarnwellImpactSensorImpl(boost::shared_ptr<TarnwellAsyncClient> client)
    : _client(std::move(client))
{
}

std::string TarnwellImpactSensorImpl::getName() const
{
    return "qz.tarnwell.features.impact_sensor";
}

std::string TarnwellImpactSensorImpl::getDescription() const
{
    return "Impact sensor manager";
}

bool TarnwellImpactSensorImpl::getSensors(std::vector<ImpactSensorInfo>& sensors)
{
    // The assignment happens after the call returns, so an exception leaves the caller's list as
    // it was.
    sensors = callFeature<std::vector<ImpactSensorInfo>>(_client, &FeatureClient::getSensors);
    return true;
}

bool TarnwellImpactSensorImpl::getSensorValuesById(const std::vector<std::int32_t>& sensorIds,
    std::vector<ImpactSensorValue>& values)
{
    try {
        // The ids go out in one request, so a refusal gives false for the whole list and values
        // keeps its old content.
        values = callFeature<std::vector<ImpactSensorValue>>(_client, &FeatureClient::getSensorValuesById, sensorIds);
        return true;
    } catch (const InvalidArgumentsException&) {
        return false; // the device knows no such sensor
    }
}

bool TarnwellImpactSensorImpl::getSensorValues(std::map<std::int32_t, ImpactSensorValue>& values)
{
    // The map needs no ids from the caller; a failure shows as an exception, not as false.
    values = callFeature<std::map<std::int32_t, ImpactSensorValue>>(_client, &FeatureClient::getSensorValues);
    return true;
}

bool TarnwellImpactSensorImpl::getSensorValue(std::int32_t sensorId, ImpactSensorValue& value)
{
    try {
        // On false the caller's value is unchanged, so it must not be taken for a fresh reading.
        value = callFeature<ImpactSensorValue>(_client, &FeatureClient::getSensorValue, sensorId);
        return true;
    } catch (const InvalidArgumentsException&) {
        return false; // the device knows no such sensor
    }
}

} // namespace norg::robot_platforms::detail

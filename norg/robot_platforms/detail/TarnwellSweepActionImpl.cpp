/*
 * Combines an ordinary move action with the questions and commands that only a sweep has. The
 * motion's id lives in _move alone, and pausing, resuming, sweep time and sweep area read it from
 * there. The map questions carry no id; they name the map kind instead.
 */
#include "norg/robot_platforms/detail/TarnwellSweepActionImpl.h"

#include "norg/features/detail/FeatureCall.h"

namespace norg::robot_platforms::detail {

using features::detail::callFeature;
using features::detail::callFeatureWithin;
using features::detail::FeatureClient;
using features::detail::FeatureWaits;
using features::location_provider::MapKind;
using features::location_provider::MapType;

namespace {
// Shared by getMap and getKnownArea so that the area and the map data describe the same map.
constexpr MapKind kSweepMapKind = MapKind(10);
}

// The client is copied into both members; moving it into the first would leave the second with a
// null pointer.
TarnwellSweepActionImpl::TarnwellSweepActionImpl(boost::shared_ptr<TarnwellAsyncClient> client,
    std::uint32_t actionId, std::string actionName, PollSleep sleep)
    : _client(client), _move(client, actionId, std::move(actionName), std::move(sleep))
{
}

// The caller-given waits here are all 30 s, as long as a standard call's.

void TarnwellSweepActionImpl::pause()
{
    callFeatureWithin<void>(FeatureWaits::standardMs, _client, &FeatureClient::pauseAction, _move.getActionId());
}

void TarnwellSweepActionImpl::resume()
{
    callFeatureWithin<void>(FeatureWaits::standardMs, _client, &FeatureClient::resumeAction, _move.getActionId());
}

std::vector<MapType> TarnwellSweepActionImpl::getAvailableMapTypes()
{
    return {MapType::Bitmap};
}

features::location_provider::Map TarnwellSweepActionImpl::getMap(MapType type, const core::RectangleF& area)
{
    // The type is passed on as given, without a look at getAvailableMapTypes.
    return callFeature<features::location_provider::Map>(
        _client, &FeatureClient::getMapData, type, area, kSweepMapKind);
}

core::RectangleF TarnwellSweepActionImpl::getKnownArea(MapType type)
{
    return callFeature<core::RectangleF>(_client, &FeatureClient::getKnownArea, type, kSweepMapKind);
}

int TarnwellSweepActionImpl::getSweepTime()
{
    return callFeatureWithin<int>(FeatureWaits::standardMs, _client, &FeatureClient::getSweepTimeById,
        _move.getActionId());
}

float TarnwellSweepActionImpl::getSweepArea()
{
    return callFeature<float>(_client, &FeatureClient::getSweepAreaById, _move.getActionId());
}

} // namespace norg::robot_platforms::detail

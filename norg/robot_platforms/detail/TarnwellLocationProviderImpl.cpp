/*
 * Answers pose and map questions through the command client. Most operations forward one request,
 * and readOptional serves those whose reply may be absent. getMap is the exception: it builds the
 * operational map on this side from three replies.
 */
#include "norg/robot_platforms/detail/TarnwellLocationProviderImpl.h"

#include "norg/features/location_provider/OperationalMapFilterConfig.h"

namespace norg::robot_platforms::detail {

using features::detail::callFeatureWithin;
using features::detail::FeatureClient;
using features::detail::FeatureWaits;

namespace {

// An optional reply copied into the caller's value when present.
template <class T, class Method>
bool readOptional(const boost::shared_ptr<TarnwellAsyncClient>& client, Method method, T& out)
{
    // The type of out sets the reply type: a core::Pose here asks for an optional Pose.
    const auto reply = callFeatureWithin<boost::optional<T>>(FeatureWaits::standardMs, client, method);
    // An absent reply leaves out untouched, so the caller must check the result before using it.
    if (!reply)
        return false;
    out = *reply;
    return true;
}

} // namespace

TarnwellLocationProviderImpl::TarnwellLocationProviderImpl(boost::shared_ptr<TarnwellAsyncClient> client)
    : _client(std::move(client))
{
}

std::string TarnwellLocationProviderImpl::getName() const
{
    return "norg.features.location_provider";
}

std::string TarnwellLocationProviderImpl::getDescription() const
{
    return "Location provider provides robot pose and environment maps";
}

flp::MapTypes TarnwellLocationProviderImpl::getAvailableMapTypes()
{
    // A fixed answer that sends no request.
    return {flp::MapType::Bitmap};
}

flp::Map TarnwellLocationProviderImpl::getMap(const flp::MapType& type, const core::RectangleF& area,
    const flp::MapKind& kind)
{
    const int wait = FeatureWaits::standardMs;
    // Other kinds are passed to the device as they are, in a single request.
    if (kind != flp::kOperationalMapKind)
        return callFeatureWithin<flp::Map>(wait, _client, &FeatureClient::getMapData, type, area, kind);

    // The explore map is the base for the filter, so the device is not asked for the operational
    // kind. Each of the three requests has its own standard wait, so the whole call can take up to
    // three of them.
    flp::Map map = callFeatureWithin<flp::Map>(wait, _client, &FeatureClient::getMapData, type, area,
        flp::MapKind::ExploreMap);
    const auto config = callFeatureWithin<std::string>(wait, _client, &FeatureClient::getRobotConfig);
    const auto parameters = flp::operationalMapFilterParametersFromConfig(config);
    // Fetched anew on each call, so a changed virtual track shows in the next operational map.
    const auto tracks = callFeatureWithin<flp::Lines>(wait, _client, &FeatureClient::getLines,
        features::artifact_provider::ArtifactUsage::VirtualTrack);
    // Leaves the map as received when it is no bitmap map or its cells do
    // not match its dimension; either way the caller gets the map.
    flp::filterOperationalMap(tracks, map, parameters);
    return map;
}

bool TarnwellLocationProviderImpl::getHomePose(core::Pose& out)
{
    return readOptional(_client, &FeatureClient::getHomePose, out);
}

bool TarnwellLocationProviderImpl::getImuInRobotCoordinate(core::Imu& out)
{
    return readOptional(_client, &FeatureClient::getImuInRobotCoordinate, out);
}

bool TarnwellLocationProviderImpl::getRobotFloorStatus(flp::RobotFloorStatus& out)
{
    return readOptional(_client, &FeatureClient::getRobotFloorStatus, out);
}

#define NORG_LOCATION_FORWARD(...) NORG_FEATURE_FORWARD_BODY(TarnwellLocationProviderImpl, __VA_ARGS__)
// Gives bodies to the operations that need no code of their own; those written out above must stay
// out of this list, or they would be defined twice.
NORG_LOCATION_PROVIDER_FORWARDS(NORG_LOCATION_FORWARD)
#undef NORG_LOCATION_FORWARD

} // namespace norg::robot_platforms::detail

#include "norg/robot_platforms/TarnwellCorePlatform.h"

#include "norg/core/exceptions/DeviceExceptions.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace norg::robot_platforms {

using features::artifact_provider::ArtifactUsage;
using features::location_provider::Map;
using features::location_provider::MapKind;
using features::location_provider::MapType;

// The caller's stop as the platform and its client see it. Between layers a
// stop ends the upload at once; inside one, the client's waits go on until
// the grace past the stop has run out.
struct TarnwellCorePlatform::StopState {
    using Clock = std::chrono::steady_clock;
    std::function<bool()> cancelled;
    std::chrono::milliseconds grace{0};
    std::atomic<bool> inLayer{false};
    std::atomic<Clock::rep> seenAt{0}; // when the stop was first seen; 0: not yet

    bool stopped()
    {
        if (!cancelled || !cancelled())
            return false;
        Clock::rep none = 0;
        seenAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
        return true;
    }
    // The client's question while it waits for the device.
    bool endWait()
    {
        if (!stopped())
            return false;
        if (!inLayer)
            return true;
        return Clock::now() >= Clock::time_point(Clock::duration(seenAt.load())) + grace;
    }
};

TarnwellCorePlatform::TarnwellCorePlatform(boost::shared_ptr<core::detail::RobotPlatformImpl> impl)
    : RobotPlatform(std::move(impl))
    , _stop(std::make_shared<StopState>())
{
}

TarnwellCorePlatform::~TarnwellCorePlatform() = default;

detail::TarnwellCorePlatformImpl& TarnwellCorePlatform::_platform() const
{
    auto* platform = dynamic_cast<detail::TarnwellCorePlatformImpl*>(&impl());
    if (!platform)
        throw std::logic_error("not a command port platform");
    return *platform;
}

features::LocationProvider TarnwellCorePlatform::_locationProvider() const
{
    return features::LocationProvider(_platform().locationProvider());
}

features::ArtifactProvider TarnwellCorePlatform::_artifactProvider() const
{
    return features::ArtifactProvider(_platform().artifactProvider());
}

boost::shared_ptr<detail::TarnwellAsyncClient> TarnwellCorePlatform::getClient() const
{
    return _platform().getClient();
}

objects::CompositeMap TarnwellCorePlatform::getCompositeMap()
{
    objects::CompositeMapGetter getter(getClient(), &objects::CompositeMapGetter::defaultCallback());
    auto map = getter.getCompositeMap();
    if (!map)
        return {}; // the default callback never cancels
    return *map;
}

boost::shared_ptr<objects::CompositeMap> TarnwellCorePlatform::getCompositeMap(
    objects::CompositeMapGetter::ProgressCallbackBase& callback, std::vector<std::string>* dropped)
{
    objects::CompositeMapGetter getter(getClient(), &callback);
    auto map = getter.getCompositeMap();
    if (dropped)
        dropped->insert(dropped->end(), getter.droppedEntries().begin(), getter.droppedEntries().end());
    return map;
}

void TarnwellCorePlatform::setMapAccessWait(std::chrono::milliseconds pause, std::chrono::milliseconds bound)
{
    _mapAccessPause = pause;
    _mapAccessBound = bound;
}

void TarnwellCorePlatform::setCancelCheck(std::function<bool()> cancelled, std::chrono::milliseconds layerGrace)
{
    auto stop = std::make_shared<StopState>();
    stop->cancelled = std::move(cancelled);
    stop->grace = layerGrace;
    _stop = stop;
    getClient()->setCancelCheck([stop] { return stop->endWait(); });
}

bool TarnwellCorePlatform::_isCancelled() const
{
    return _stop->stopped();
}

TarnwellCorePlatform::LayerScope::LayerScope(StopState& stop)
    : _stop(stop)
{
    _stop.inLayer = true;
}

TarnwellCorePlatform::LayerScope::~LayerScope()
{
    _stop.inLayer = false;
}

// The device answers "operation_fail" while it is still taking in a new map.
// The known area is asked for on every pass: after a load it is the new map's.
void TarnwellCorePlatform::_waitForMapAccess()
{
    const auto deadline = std::chrono::steady_clock::now() + _mapAccessBound;
    while (true) {
        try {
            const core::RectangleF area = getKnownArea(MapType::Bitmap, MapKind::ExploreMap);
            getMap(MapType::Bitmap, area, MapKind::ExploreMap);
            return;
        } catch (const OperationFailException&) {
            if (std::chrono::steady_clock::now() + _mapAccessPause >= deadline)
                throw;
        } catch (const system::detail::ExceptionBase&) {
            if (_isCancelled())
                return; // the request was cut short by the stop
            throw;
        }
        // The pause is slept in slices, so a stop is seen within one.
        const auto resume = std::chrono::steady_clock::now() + _mapAccessPause;
        for (auto now = std::chrono::steady_clock::now(); now < resume; now = std::chrono::steady_clock::now()) {
            if (_isCancelled())
                return;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(resume - now, kCancelSlice));
        }
        if (_isCancelled())
            return;
    }
}

bool TarnwellCorePlatform::addLines(ArtifactUsage usage, const std::vector<core::Line>& lines)
{
    // No walls to add: nothing to tell the device. Tracks are always sent,
    // an empty list included.
    if (usage == ArtifactUsage::VirtualWall && lines.empty())
        return true;
    return _artifactProvider().addLines(usage, lines);
}

bool TarnwellCorePlatform::clearLines(ArtifactUsage usage)
{
    return _artifactProvider().clearLines(usage);
}

bool TarnwellCorePlatform::setPois(const std::map<std::string, core::PoseEntry>& pois)
{
    return _artifactProvider().setPois(pois);
}

bool TarnwellCorePlatform::setLaserLandmarks(const std::vector<core::PoseEntry>& landmarks)
{
    return _artifactProvider().setLaserLandmarks(landmarks);
}

std::vector<MapKind> TarnwellCorePlatform::getMapKinds()
{
    return _locationProvider().getMapKinds();
}

Map TarnwellCorePlatform::getMap(MapType type, const core::RectangleF& area, MapKind kind)
{
    return _locationProvider().getMap(type, area, kind);
}

bool TarnwellCorePlatform::setMap(const Map& map, MapType type, MapKind kind, bool partially)
{
    return _locationProvider().setMap(map, type, kind, partially);
}

core::RectangleF TarnwellCorePlatform::getKnownArea(MapType type, MapKind kind)
{
    return _locationProvider().getKnownArea(type, kind);
}

bool TarnwellCorePlatform::setPose(const core::Pose& pose)
{
    return _locationProvider().setPose(pose);
}

bool TarnwellCorePlatform::setHomePose(const core::Pose& pose)
{
    return _locationProvider().setHomePose(pose);
}

bool TarnwellCorePlatform::setHomeDocks(const std::vector<core::PoseEntry>& docks)
{
    return _locationProvider().setHomeDocks(docks);
}

} // namespace norg::robot_platforms

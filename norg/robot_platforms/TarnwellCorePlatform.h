#pragma once
// The device platform's public handle: the command client, the device's
// composite map (fetch and upload) and the few feature calls these need.
//
//   auto impl = boost::make_shared<detail::TarnwellCorePlatformImpl>();
//   impl->connect(host);                        // port 1445, 10 s
//   TarnwellCorePlatform platform(impl);
//   CompositeMap map = platform.getCompositeMap();
//   platform.setCompositeMap(map, Pose{}, Metadata{});
//
// The forwarders catch nothing: device errors arrive as SDK exceptions.
#include "norg/core/RobotPlatform.h"
#include "norg/features/artifact_provider/ArtifactProvider.h"
#include "norg/features/location_provider/LocationProvider.h"
#include "norg/robot_platforms/CompositeMapUploadReport.h"
#include "norg/robot_platforms/detail/TarnwellCorePlatformImpl.h"
#include "norg/robot_platforms/objects/CompositeMapGetter.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norg::robot_platforms {

// The layers an upload chose, in map order: with a non-empty filter those
// whose metadata holds every filter entry; else, when the map names a
// "default" group, those whose "order" entry equals it (no "order" counts as
// ""); else every layer.
void selectCompositeMapLayers(const objects::CompositeMap& map,
    std::vector<boost::shared_ptr<objects::MapLayer>>& out, const core::Metadata& filter);

// A grid layer as the bitmap map the device takes: origin, dimension,
// resolution, cells and the area they cover.
features::location_provider::BitmapMap bitmapMapFromGridLayer(const objects::GridMapLayer& layer);

class TarnwellCorePlatform : public core::RobotPlatform {
public:
    explicit TarnwellCorePlatform(boost::shared_ptr<core::detail::RobotPlatformImpl> impl);
    ~TarnwellCorePlatform();

    boost::shared_ptr<detail::TarnwellAsyncClient> getClient() const;

    // The device's composite map with the default progress callback (never
    // cancels, 30 s per request).
    objects::CompositeMap getCompositeMap();
    // With a callback of the caller's: empty when it cancelled. Entries left
    // out for a repeated name are added to `dropped` when given.
    boost::shared_ptr<objects::CompositeMap> getCompositeMap(
        objects::CompositeMapGetter::ProgressCallbackBase& callback, std::vector<std::string>* dropped = nullptr);

    // Sends the chosen layers to the device, then sets its pose and waits
    // until it serves its explore map again. False when no layer was chosen
    // or the pose was refused. Failures of single layers are absorbed (listed
    // in `report`); grid uploads, the home pose, the map kinds and the pose
    // pass their exceptions on.
    bool setCompositeMap(const objects::CompositeMap& map, const core::Pose& pose, const core::Metadata& filter,
        CompositeMapUploadReport* report = nullptr);

    // Waits until the device serves its explore map: fetches the known area
    // and the map, retrying "operation_fail" after `pause` until `bound` has
    // passed (then the last failure is thrown) or the cancel check says stop.
    void _waitForMapAccess();
    void setMapAccessWait(std::chrono::milliseconds pause, std::chrono::milliseconds bound);
    // Makes the upload stoppable: consulted between layers and during the map
    // access wait's pauses, and handed to the client, so every device call's
    // wait ends within 100 ms of it saying true. A layer is never left half
    // done by the stop alone: its requests (a clear and its add, the home
    // docks and the home pose) go on while the device answers, until
    // `layerGrace` past the stop; a device silent longer is given up on.
    void setCancelCheck(std::function<bool()> cancelled, std::chrono::milliseconds layerGrace = {});
    static constexpr std::chrono::milliseconds kCancelSlice{100};

    bool addLines(features::artifact_provider::ArtifactUsage usage, const std::vector<core::Line>& lines);
    bool clearLines(features::artifact_provider::ArtifactUsage usage);
    bool setPois(const std::map<std::string, core::PoseEntry>& pois);
    bool setLaserLandmarks(const std::vector<core::PoseEntry>& landmarks);
    std::vector<features::location_provider::MapKind> getMapKinds();
    features::location_provider::Map getMap(features::location_provider::MapType type, const core::RectangleF& area,
        features::location_provider::MapKind kind);
    bool setMap(const features::location_provider::Map& map, features::location_provider::MapType type,
        features::location_provider::MapKind kind, bool partially);
    core::RectangleF getKnownArea(features::location_provider::MapType type, features::location_provider::MapKind kind);
    bool setPose(const core::Pose& pose);
    bool setHomePose(const core::Pose& pose);
    bool setHomeDocks(const std::vector<core::PoseEntry>& docks);

private:
    detail::TarnwellCorePlatformImpl& _platform() const;
    bool _isCancelled() const;
    features::LocationProvider _locationProvider() const;
    features::ArtifactProvider _artifactProvider() const;

    // Upload steps; each appends what it could not do to the report.
    void _uploadGridLayer(const objects::GridMapLayer& layer, CompositeMapUploadReport& report);
    void _uploadLineLayer(const objects::LineMapLayer& layer, CompositeMapUploadReport& report);
    void _uploadPoseLayer(const objects::PoseMapLayer& layer, CompositeMapUploadReport& report);
    void _uploadPointsLayer(const objects::PointsMapLayer& layer, CompositeMapUploadReport& report);
    // The kind the layer was meant for (also when the device refused it);
    // kind 0 when its feature type has no kind and nothing was sent.
    features::location_provider::MapKind _uploadImageFeaturesLayer(
        const objects::ImageFeaturesMapLayer& layer, CompositeMapUploadReport& report);
    void _uploadRectangleAreaLayer(const objects::RectangleAreaMapLayer& layer, CompositeMapUploadReport& report);
    void _clearImageFeaturesMap(features::location_provider::MapKind kind, CompositeMapUploadReport& report);
    std::vector<features::location_provider::MapKind> _getMapKindsOrEmpty();

    std::chrono::milliseconds _mapAccessPause{200};
    std::chrono::milliseconds _mapAccessBound{30000};
    struct StopState;
    // While one layer's requests go out: the stop waits for them (within the grace).
    class LayerScope {
    public:
        explicit LayerScope(StopState& stop);
        ~LayerScope();
        LayerScope(const LayerScope&) = delete;
        LayerScope& operator=(const LayerScope&) = delete;
    private:
        StopState& _stop;
    };
    std::shared_ptr<StopState> _stop;
};

} // namespace norg::robot_platforms

// The composite map upload: each chosen layer goes back to the device through
// the feature calls of its kind, then the pose is set and the explore map
// awaited.
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/robot_platforms/TarnwellCorePlatform.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace norg::robot_platforms {

using features::artifact_provider::ArtifactUsage;
using features::location_provider::BitmapMap;
using features::location_provider::ImageFeaturesMap;
using features::location_provider::Map;
using features::location_provider::MapKind;
using features::location_provider::MapType;
using features::location_provider::PointsMap;
using features::location_provider::RectangleAreaMap;
namespace lp = features::location_provider;
using namespace objects;

namespace {

std::string layerName(const MapLayer& layer)
{
    return layer.usage().empty() ? layer.type() : layer.usage();
}

// A request the device refused with an error of its own was answered and
// changed nothing; one it did not answer (a time-out, a lost link, a stop)
// may still be carried out.
bool refusedByTheDevice(const std::exception& e)
{
    return dynamic_cast<const UnauthorizedRequestException*>(&e) || dynamic_cast<const PathFindFailException*>(&e)
        || dynamic_cast<const UnsupportedCommandException*>(&e) || dynamic_cast<const InvalidArgumentsException*>(&e)
        || dynamic_cast<const OutOfResourceException*>(&e) || dynamic_cast<const OperationFailException*>(&e)
        || dynamic_cast<const InvalidDataException*>(&e);
}

// Sends one request of the layer in hand (the report's last) and records the
// device's answer: a true result taken, a false one refused, an exception
// refused when it is the device's own error, else unanswered. Exceptions pass
// on; the layer's step decides which it absorbs.
template <class Call>
bool recorded(CompositeMapUploadReport& report, const char* part, Call&& call)
{
    auto& requests = report.layers.back().requests;
    try {
        const bool taken = call();
        requests.push_back({part, taken ? RequestAnswer::Taken : RequestAnswer::Refused});
        return taken;
    } catch (const std::exception& e) {
        requests.push_back({part, refusedByTheDevice(e) ? RequestAnswer::Refused : RequestAnswer::Unanswered});
        throw;
    } catch (...) {
        requests.push_back({part, RequestAnswer::Unanswered});
        throw;
    }
}

std::string describe(const std::exception& e)
{
    if (auto* sdk = dynamic_cast<const system::detail::ExceptionBase*>(&e))
        return sdk->message();
    return e.what();
}

// Sends one of the maps the device may do without: a refusal or a failure
// costs only its own layer.
template <class Call>
void sendOptionalMap(CompositeMapUploadReport& report, const MapLayer& layer, Call&& call)
{
    try {
        if (!recorded(report, "map", call))
            report.failedLayers.push_back(layerName(layer) + ": the device refused the map");
    } catch (const std::exception& e) {
        report.failedLayers.push_back(layerName(layer) + ": " + describe(e));
    }
}

// A line's id from its key, read as a C decimal integer: leading blanks and a
// sign allowed, 0 when no digit starts it; out-of-range values are clamped
// instead of being undefined.
std::uint32_t lineIdFromKey(const std::string& key)
{
    long long value = std::strtoll(key.c_str(), nullptr, 10);
    value = std::clamp<long long>(value, INT_MIN, INT_MAX);
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

// Feature types and the image-features map kind each belongs to.
MapKind kindOfFeatureType(std::int32_t featureType)
{
    switch (featureType) {
    case 1:
        return MapKind::DbowMap;
    case 2:
        return MapKind::MarkerMap;
    case 4:
        return MapKind::VslamMap;
    default:
        return MapKind::ExploreMap;
    }
}

bool isImageFeaturesKind(MapKind kind)
{
    return kind == MapKind::DbowMap || kind == MapKind::MarkerMap || kind == MapKind::VslamMap;
}

std::vector<core::PoseEntry> entriesInKeyOrder(const PoseMapLayer& layer)
{
    std::vector<core::PoseEntry> out;
    out.reserve(layer.poses().size());
    for (const auto& [name, entry] : layer.poses())
        out.push_back(entry);
    return out;
}

} // namespace

void selectCompositeMapLayers(const CompositeMap& map, std::vector<boost::shared_ptr<MapLayer>>& out,
    const core::Metadata& filter)
{
    out.clear();
    const auto group = map.metadata.find("default");
    for (const auto& layer : map.layers) {
        bool chosen = true;
        if (!filter.empty()) {
            for (const auto& [key, value] : filter) {
                auto found = layer->metadata().find(key);
                chosen = chosen && found != layer->metadata().end() && found->second == value;
            }
        } else if (group != map.metadata.end()) {
            auto order = layer->metadata().find("order");
            chosen = (order == layer->metadata().end() ? std::string() : order->second) == group->second;
        }
        if (chosen)
            out.push_back(layer);
    }
}

// The area is computed in single precision, as the device does.
BitmapMap bitmapMapFromGridLayer(const GridMapLayer& layer)
{
    BitmapMap bitmap(lp::makeBitmapMapImpl());
    auto& impl = *bitmap.getImpl();
    const float originX = static_cast<float>(layer.origin().x);
    const float originY = static_cast<float>(layer.origin().y);
    impl.getMapPosition() = Eigen::Vector2f(originX, originY);
    impl.getMapDimension() = Eigen::Vector2i(layer.width(), layer.height());
    impl.getMapResolution() = Eigen::Vector2f(layer.resolutionX(), layer.resolutionY());
    impl.getMapArea() = core::RectangleF(originX, originY, static_cast<float>(layer.width()) * layer.resolutionX(),
        static_cast<float>(layer.height()) * layer.resolutionY());
    impl.getMapData() = layer.cells();
    return bitmap;
}

std::vector<MapKind> TarnwellCorePlatform::_getMapKindsOrEmpty()
{
    try {
        return getMapKinds();
    } catch (const UnsupportedCommandException&) {
        return {};
    }
}

bool TarnwellCorePlatform::setCompositeMap(const CompositeMap& map, const core::Pose& pose,
    const core::Metadata& filter, CompositeMapUploadReport* report)
{
    CompositeMapUploadReport local;
    CompositeMapUploadReport& out = report ? *report : local;
    std::vector<MapKind> kinds = _getMapKindsOrEmpty();

    std::vector<boost::shared_ptr<MapLayer>> layers;
    selectCompositeMapLayers(map, layers, filter);
    if (layers.empty())
        return false;

    for (const auto& layer : layers) {
        if (_isCancelled())
            return false;
        const std::string& type = layer->type();
        const std::size_t failedBefore = out.failedLayers.size();
        out.layers.push_back({layerName(*layer), {}});
        // A section kept unread (of a form this build does not know) carries
        // its type but not its content: it cannot be sent.
        auto as = [&](auto* typed) {
            if (!typed)
                out.failedLayers.push_back(layerName(*layer) + ": the layer's content could not be read");
            return typed;
        };
        // The layer goes through the step made for its class.
        auto send = [&]<class Layer>(void (TarnwellCorePlatform::*upload)(const Layer&, CompositeMapUploadReport&)) {
            if (auto* typed = as(dynamic_cast<const Layer*>(layer.get())))
                (this->*upload)(*typed, out);
        };
        const LayerScope scope(*_stop);
        if (type == media_type::kGrid) {
            send(&TarnwellCorePlatform::_uploadGridLayer);
        } else if (type == media_type::kLine) {
            send(&TarnwellCorePlatform::_uploadLineLayer);
        } else if (type == media_type::kPose) {
            send(&TarnwellCorePlatform::_uploadPoseLayer);
        } else if (type == media_type::kPoints) {
            send(&TarnwellCorePlatform::_uploadPointsLayer);
        } else if (type == media_type::kImageFeatures) {
            if (auto* features = as(dynamic_cast<const ImageFeaturesMapLayer*>(layer.get()))) {
                const MapKind kind = _uploadImageFeaturesLayer(*features, out);
                if (isImageFeaturesKind(kind))
                    kinds.erase(std::remove(kinds.begin(), kinds.end(), kind), kinds.end());
            }
        } else if (type == media_type::kRectangleArea) {
            send(&TarnwellCorePlatform::_uploadRectangleAreaLayer);
        }
        // A layer of a kind or usage the device is not sent, and not kept
        // from it by a fault, is none of the upload's.
        if (out.layers.back().requests.empty() && out.failedLayers.size() == failedBefore)
            out.layers.pop_back();
    }
    // Image-features maps the file had no layer for are emptied, so the
    // device does not keep features of a map that is gone.
    for (MapKind kind : kinds) {
        if (_isCancelled())
            return false;
        if (isImageFeaturesKind(kind))
            _clearImageFeaturesMap(kind, out);
    }
    out.allLayersSent = true;

    if (_isCancelled() || !setPose(pose))
        return false;
    _waitForMapAccess();
    return true;
}

// Every grid layer is checked and converted; only the explore grid is sent.
// Its exceptions pass to the caller.
void TarnwellCorePlatform::_uploadGridLayer(const GridMapLayer& layer, CompositeMapUploadReport& report)
{
    const std::int64_t width = layer.width();
    const std::int64_t height = layer.height();
    if (width < 0 || height < 0 || std::uint64_t(width * height) != layer.cells().size()) {
        report.failedLayers.push_back(layerName(layer) + ": " + std::to_string(layer.cells().size())
            + " cells do not fill " + std::to_string(width) + " x " + std::to_string(height));
        return;
    }
    const BitmapMap bitmap = bitmapMapFromGridLayer(layer);
    if (layer.usage() != "explore")
        return;
    if (!recorded(report, "map", [&] { return setMap(bitmap, MapType::Bitmap, MapKind::ExploreMap, false); }))
        report.failedLayers.push_back(layerName(layer) + ": the device refused the map");
}

void TarnwellCorePlatform::_uploadLineLayer(const LineMapLayer& layer, CompositeMapUploadReport& report)
{
    ArtifactUsage usage;
    if (layer.usage() == "virtual_walls")
        usage = ArtifactUsage::VirtualWall;
    else if (layer.usage() == "virtual_tracks")
        usage = ArtifactUsage::VirtualTrack;
    else
        return;
    std::vector<core::Line> lines;
    lines.reserve(layer.lines().size());
    for (const auto& [key, entry] : layer.lines()) {
        core::Line line;
        line.start = Eigen::Vector2f(static_cast<float>(entry.start.x), static_cast<float>(entry.start.y));
        line.end = Eigen::Vector2f(static_cast<float>(entry.end.x), static_cast<float>(entry.end.y));
        line.id = lineIdFromKey(key);
        line.metadata = entry.metadata;
        lines.push_back(std::move(line));
    }
    try {
        if (!recorded(report, "clear", [&] { return clearLines(usage); })) {
            report.failedLayers.push_back(layerName(layer) + ": the device did not clear the old lines");
            return;
        }
        if (!recorded(report, "add", [&] { return addLines(usage, lines); }))
            report.failedLayers.push_back(layerName(layer) + ": the device refused the lines");
    } catch (const std::exception& e) {
        report.failedLayers.push_back(layerName(layer) + ": " + describe(e));
    }
}

void TarnwellCorePlatform::_uploadPoseLayer(const PoseMapLayer& layer, CompositeMapUploadReport& report)
{
    // Commands a device may lack cost only their own layer.
    auto unlessUnsupported = [&](const char* part, auto&& call) {
        try {
            if (!recorded(report, part, call))
                report.failedLayers.push_back(layerName(layer) + ": the device refused the entries");
        } catch (const UnsupportedCommandException& e) {
            report.failedLayers.push_back(layerName(layer) + ": " + describe(e));
        }
    };
    if (layer.usage() == "home_dock_pose") {
        // The home pose goes also when the docks were refused: a device
        // without docks still has a home.
        const auto docks = entriesInKeyOrder(layer);
        unlessUnsupported("home_docks", [&] { return setHomeDocks(docks); });
        if (!docks.empty() && !recorded(report, "home_pose", [&] { return setHomePose(docks.front().pose); }))
            report.failedLayers.push_back(layerName(layer) + ": the device refused the home pose");
    } else if (layer.usage() == "point_of_interest") {
        unlessUnsupported("entries", [&] { return setPois(layer.poses()); });
    } else if (layer.usage() == "landmark") {
        const auto landmarks = entriesInKeyOrder(layer);
        unlessUnsupported("entries", [&] { return setLaserLandmarks(landmarks); });
    }
}

// The maps below are optional for the device: any failure is absorbed.
void TarnwellCorePlatform::_uploadPointsLayer(const PointsMapLayer& layer, CompositeMapUploadReport& report)
{
    if (layer.usage() != "pointsmap")
        return;
    PointsMap points(lp::makePointsMapImpl(0));
    points.resizePoints(layer.points().size());
    for (std::size_t i = 0; i < layer.points().size(); ++i)
        *points.pointAt(i) = layer.points()[i];
    sendOptionalMap(report, layer, [&] { return setMap(points, MapType::Points, MapKind::UwbMap, true); });
}

MapKind TarnwellCorePlatform::_uploadImageFeaturesLayer(const ImageFeaturesMapLayer& layer,
    CompositeMapUploadReport& report)
{
    const MapKind kind = kindOfFeatureType(layer.featureType());
    if (!isImageFeaturesKind(kind))
        return MapKind::ExploreMap;
    ImageFeaturesMap features(lp::makeImageFeaturesMapImpl());
    features.setFeatureType(static_cast<std::uint32_t>(layer.featureType()));
    features.resizeFeatures(layer.observations().size());
    for (std::size_t i = 0; i < layer.observations().size(); ++i)
        *features.featureAt(i) = layer.observations()[i];
    sendOptionalMap(report, layer, [&] { return setMap(features, MapType::ImageFeatures, kind, false); });
    return kind;
}

void TarnwellCorePlatform::_uploadRectangleAreaLayer(const RectangleAreaMapLayer& layer,
    CompositeMapUploadReport& report)
{
    if (layer.usage() != "rectangle_area")
        return;
    RectangleAreaMap areas(lp::makeRectangleAreaMapImpl(0));
    areas.id() = layer.id();
    areas.appendAreas(layer.areas());
    sendOptionalMap(
        report, layer, [&] { return setMap(areas, MapType::RectangleArea, MapKind::RectangleAreaMap, false); });
}

// The device's map of `kind` is emptied: the file's 2D map has none.
void TarnwellCorePlatform::_clearImageFeaturesMap(MapKind kind, CompositeMapUploadReport& report)
{
    report.layers.push_back({objects::layerUsageOfKind(kind), {}});
    try {
        if (!recorded(report, "map", [&] {
                return setMap(ImageFeaturesMap(lp::makeImageFeaturesMapImpl()), MapType::ImageFeatures, kind, false);
            }))
            report.failedLayers.push_back("empty map of kind " + std::to_string(int(kind)) + ": refused");
    } catch (const std::exception& e) {
        report.failedLayers.push_back("empty map of kind " + std::to_string(int(kind)) + ": " + describe(e));
    }
}

} // namespace norg::robot_platforms

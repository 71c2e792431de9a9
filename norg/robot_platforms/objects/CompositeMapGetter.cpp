/*
 * Turns the client's asynchronous commands into blocking calls and collects the answers, one after
 * another, as layers in a fixed order. getCompositeMap passes _beginStep before a step's requests,
 * then _request sends a command and waits for its reply. A cancelled wait only yields an outcome
 * other than Done; the next _beginStep, or the check at the end, turns it into an empty result.
 * This relies on isCancelled staying true once it has been true. The known area fetched first is
 * an argument of the later map requests, so that step has to stay in front.
 */
#include "norg/robot_platforms/objects/CompositeMapGetter.h"

#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/core/exceptions/TarnwellErrorHandler.h"
#include "norg/features/location_provider/Map.h"
#include "norg/transport/AsyncSynchronizer.h"

#include <boost/chrono/system_clocks.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdio>

namespace norg::robot_platforms::objects {

namespace {

using detail::TarnwellAsyncClient;
using detail::TarnwellErrorHandler;
using features::artifact_provider::ArtifactUsage;
using features::location_provider::Map;
using features::location_provider::MapKind;
using features::location_provider::MapType;
namespace lp = features::location_provider;

// The kinds of step 9: each becomes a points or image-features layer.
struct KindRow {
    MapKind kind;
    const char* label;
    MapType type;
    const char* usage;
};
// The type column decides the request, the check of the reply and the filling: Points goes to
// fillPoints, anything else to fillImageFeatures. A row of a third type would therefore need its
// own branch in step 9. Each kind has one row, so a lookup has a single answer.
constexpr KindRow kKindRows[] = {
    {MapKind::UwbMap, "uwb map", MapType::Points, "pointsmap"},
    {MapKind::DbowMap, "dbow map", MapType::ImageFeatures, "dbow"},
    {MapKind::MarkerMap, "marker map", MapType::ImageFeatures, "marker"},
    {MapKind::VslamMap, "vslam map", MapType::ImageFeatures, "vslam"},
};

template <class Layer>
boost::shared_ptr<Layer> makeLayer(const char* type, const char* usage)
{
    auto layer = boost::make_shared<Layer>();
    layer->setType(type);
    layer->setUsage(usage);
    return layer;
}

void fillLines(LineMapLayer& layer, const std::vector<core::Line>& lines)
{
    for (const core::Line& line : lines) {
        char name[32];
        // A 64-bit id needs at most 20 characters with its sign, plus the terminator, so 32 bytes
        // never cut it. Cut names could collide as keys.
        std::snprintf(name, sizeof name, "%lld", static_cast<long long>(line.id));
        LineEntry entry;
        entry.name = name;
        entry.start = Location{line.start.x(), line.start.y(), 0};
        entry.end = Location{line.end.x(), line.end.y(), 0};
        entry.metadata = line.metadata;
        // std::move is only a cast here, so the key is still read from the intact name before the
        // assignment empties the entry.
        layer.lines()[entry.name] = std::move(entry); // a later line of the same id wins
    }
}

// Builds the entry for a lone home dock or a plain home pose under one fixed name. Only pose and
// metadata are taken over; the remaining fields keep their defaults.
PoseEntry homeDockEntry(const Pose& pose, const Metadata& metadata)
{
    PoseEntry entry;
    entry.name = "home_dock";
    entry.pose = pose;
    entry.metadata = metadata;
    return entry;
}

void fillPoints(PointsMapLayer& layer, const Map& map)
{
    // The cast expects a map that isOfType has accepted as Points; step 9 checks this before
    // calling.
    auto points = lp::castToPointsMap(map);
    const std::size_t count = points.getPointCount();
    layer.points().reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        layer.points().push_back(*points.pointAt(i));
}

void fillImageFeatures(ImageFeaturesMapLayer& layer, const Map& map)
{
    auto features = lp::castToImageFeaturesMap(map);
    // The feature type describes the whole layer, so it is set once here and not for each
    // observation.
    layer.setFeatureType(static_cast<std::int32_t>(features.getFeatureType()));
    const std::size_t count = features.getFeatureCount();
    layer.observations().reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        layer.observations().push_back(*features.featureAt(i));
}

bool isOfType(const Map& map, MapType type)
{
    // The emptiness test has to come first, because the implementation is only asked for its type
    // when there is one.
    return !map.isEmpty() && map.getImpl()->getMapType() == type;
}

} // namespace

// Searches the same table that step 9 uses, so the usage reported here cannot drift from the one
// written to the layer. ExploreMap and RectangleAreaMap have no row and give an empty string.
std::string layerUsageOfKind(MapKind kind)
{
    for (const KindRow& row : kKindRows)
        if (row.kind == kind)
            return row.usage;
    return {};
}

CompositeMapGetter::ProgressCallbackBase& CompositeMapGetter::defaultCallback()
{
    // Created on first use and shared by the getters that were given no callback, so it must not
    // hold the state of a single fetch.
    static ProgressCallbackBase instance(300, 100);
    return instance;
}

CompositeMapGetter::CompositeMapGetter(boost::shared_ptr<TarnwellAsyncClient> client, ProgressCallbackBase* callback)
    : _client(std::move(client)), _callback(callback ? callback : &defaultCallback())
{
}

bool CompositeMapGetter::_beginStep(const char* label)
{
    // Once cancelled, the label is no longer announced, and the caller must return an empty
    // pointer on false.
    if (_callback->isCancelled())
        return false;
    _callback->onProgress(label);
    return true;
}

// Sends one request and waits for it in slices, asking for cancellation
// before each slice. The completion holds the synchronizer only weakly, so a
// reply after a time-out or a cancel finds nothing and is dropped.
template <class T, class Method, class... Args>
CompositeMapGetter::Outcome CompositeMapGetter::_request(T& out, Method method, const Args&... args)
{
    using Sync = system::util::AsyncSynchronizer<T, TarnwellErrorHandler>;
    // This is the only lasting owner, so leaving the function by any path, exceptions included,
    // ends the synchronizer's life and makes the weak pointer in the callback expire.
    auto sync = boost::make_shared<Sync>();
    {
        boost::weak_ptr<Sync> weak = sync;
        typename Sync::Callback callback = [weak](const boost::system::error_code& error, const T& value) {
            Sync::onResult(weak, error, value);
        };
        ((*_client).*method)(args..., callback);
    }
    int slices = 0;
    int sliceMs = 0;
    // Asked anew for each request, so a callback may grant a slow command more time. The default
    // of 300 slices of 100 ms gives up after about 30 seconds.
    _callback->getWaitBudget(slices, sliceMs);
    for (int count = 0;; ++count) {
        // Relies on handleError throwing for this code, since the loop has no exit of its own for
        // a spent budget. With a budget of 0 slices the request fails at once, without looking for
        // a reply.
        if (count >= slices)
            TarnwellErrorHandler::handleError(make_error_code(tarnwell::TarnwellErrc::ConnectionTimeout));
        if (_callback->isCancelled())
            return Outcome::Cancelled;
        // Taken only after isCancelled has returned, so the callback's own code never runs under
        // the lock that the completion needs.
        boost::unique_lock<boost::mutex> guard(sync->lock);
        if (sync->done)
            break;
        // A fixed deadline keeps early wake-ups from stretching the slice, which bounds how long a
        // cancel can go unnoticed.
        const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(sliceMs);
        if (sync->condition.wait_until(guard, deadline, [&] { return sync->done; }))
            break;
    }
    boost::system::error_code error;
    {
        // The guard of the loop was released by the break, so the lock is taken again to copy
        // error and result together. The copy also happens on an error, so out may be overwritten
        // even when the outcome is not Done.
        boost::lock_guard<boost::mutex> guard(sync->lock);
        error = sync->error;
        out = sync->result;
    }
    // Only these three exceptions mean that the device lacks the command or refuses it. Others
    // leave getCompositeMap as well, and the layers gathered so far are lost.
    try {
        TarnwellErrorHandler::handleError(error);
    } catch (const UnsupportedCommandException&) {
        return Outcome::Unavailable;
    } catch (const HttpForbiddenException&) {
        return Outcome::Unavailable;
    } catch (const HttpNotFoundException&) {
        return Outcome::Unavailable;
    }
    return Outcome::Done;
}

boost::shared_ptr<CompositeMap> CompositeMapGetter::getCompositeMap()
{
    using Client = TarnwellAsyncClient;
    // Cleared before the first step, so a cancelled or failed fetch does not leave the names of
    // the previous one behind.
    _dropped.clear();
    auto map = boost::make_shared<CompositeMap>();
    auto& layers = map->layers;

    // 1. The explore map's known area; every later map request asks for it.
    if (!_beginStep("known area of explore map"))
        return {};
    core::RectangleF area;
    // A request that was not Done may still have written to area, so it is reset to the default
    // rectangle before later steps pass it on.
    if (_request(area, &Client::getKnownArea, MapType::Bitmap, MapKind::ExploreMap) != Outcome::Done)
        area = core::RectangleF();

    // 2. The explore grid, appended also when empty.
    if (!_beginStep("explore map"))
        return {};
    {
        // Made before the request, so an unavailable or empty explore map still gives a grid
        // layer, just without origin, size or cells from the device.
        auto grid = makeLayer<GridMapLayer>(media_type::kGrid, "explore");
        Map bitmap;
        if (_request(bitmap, &Client::getMapData, MapType::Bitmap, area, MapKind::ExploreMap) == Outcome::Done
            && !bitmap.isEmpty()) {
            auto& impl = *bitmap.getImpl();
            grid->setOrigin(Location{impl.getMapPosition().x(), impl.getMapPosition().y(), 0});
            grid->setDimension(impl.getMapDimension().x(), impl.getMapDimension().y());
            grid->setResolution(impl.getMapResolution().x(), impl.getMapResolution().y());
            grid->cells() = impl.getMapData();
        }
        layers.push_back(grid);
    }

    // 3, 4. Virtual walls and tracks, appended also when empty.
    const struct {
        const char* label;
        ArtifactUsage usage;
        const char* layerUsage;
    } lineSteps[] = {
        {"virtual walls", ArtifactUsage::VirtualWall, "virtual_walls"},
        {"virtual tracks", ArtifactUsage::VirtualTrack, "virtual_tracks"},
    };
    for (const auto& step : lineSteps) {
        if (!_beginStep(step.label))
            return {};
        auto layer = makeLayer<LineMapLayer>(media_type::kLine, step.layerUsage);
        std::vector<core::Line> lines;
        // Unavailable lines leave the layer empty but present, unlike the pose layers below, which
        // are left out.
        if (_request(lines, &Client::getLines, step.usage) == Outcome::Done)
            fillLines(*layer, lines);
        layers.push_back(layer);
    }

    // 5. Home docks, else the home pose.
    if (!_beginStep("home dock pose"))
        return {};
    {
        auto layer = makeLayer<PoseMapLayer>(media_type::kPose, "home_dock_pose");
        std::vector<PoseEntry> docks;
        if (_request(docks, &Client::getHomeDocks) == Outcome::Done && !docks.empty()) {
            if (docks.size() == 1) {
                // A single dock loses its own name: one called "A" is stored as "home_dock",
                // whereas two called "A" and "B" keep theirs.
                layer->poses()["home_dock"] = homeDockEntry(docks.front().pose, docks.front().metadata);
            } else {
                for (const PoseEntry& dock : docks) {
                    if (!layer->poses().emplace(dock.name, dock).second) // the first of a repeated name stays
                        _dropped.push_back("home_dock_pose/" + dock.name);
                }
            }
        } else {
            boost::optional<Pose> home;
            // Reached both when the dock list is unavailable and when it is empty. The optional
            // tells a device without a home pose from one that reported a pose.
            if (_request(home, &Client::getHomePose) == Outcome::Done && home)
                layer->poses()["home_dock"] = homeDockEntry(*home, Metadata{});
        }
        if (!layer->poses().empty())
            layers.push_back(layer);
    }

    // 6. Points of interest: a layer whenever the device answered.
    if (!_beginStep("points of interest"))
        return {};
    {
        std::map<std::string, PoseEntry> pois;
        if (_request(pois, &Client::getPois) == Outcome::Done) {
            auto layer = makeLayer<PoseMapLayer>(media_type::kPose, "point_of_interest");
            layer->poses() = std::move(pois);
            layers.push_back(layer);
        }
    }

    // 7. Landmarks: a layer when there is at least one.
    if (!_beginStep("landmarks"))
        return {};
    {
        std::vector<PoseEntry> landmarks;
        if (_request(landmarks, &Client::getLaserLandmarks) == Outcome::Done && !landmarks.empty()) {
            auto layer = makeLayer<PoseMapLayer>(media_type::kPose, "landmark");
            for (const PoseEntry& landmark : landmarks) {
                // emplace does not replace an existing entry, so the first landmark of a name
                // stays and the later one is only reported through droppedEntries.
                if (!layer->poses().emplace(landmark.name, landmark).second)
                    _dropped.push_back("landmark/" + landmark.name);
            }
            layers.push_back(layer);
        }
    }

    // 8. The device's map kinds; a device that cannot list them has a UWB map at most.
    std::vector<MapKind> kinds;
    // No step is announced here. A cancel during this request also selects the UWB fallback, but
    // _beginStep in the loop then ends the fetch before anything is requested.
    if (_request(kinds, &Client::getMapKinds) != Outcome::Done)
        kinds = {MapKind::UwbMap};

    // 9. One layer per known kind, in the device's order.
    for (MapKind kind : kinds) {
        const KindRow* row = nullptr;
        for (const KindRow& candidate : kKindRows) {
            if (candidate.kind == kind)
                row = &candidate;
        }
        // Kinds without a row are passed over silently, among them ExploreMap and
        // RectangleAreaMap, which steps 2 and 10 read.
        if (!row)
            continue;
        if (!_beginStep(row->label))
            return {};
        Map received;
        // The reply's type is checked against the row before the casts in the fill functions. A
        // mismatch skips this kind and goes on with the next.
        if (_request(received, &Client::getMapData, row->type, area, row->kind) != Outcome::Done
            || !isOfType(received, row->type))
            continue;
        if (row->type == MapType::Points) {
            auto layer = makeLayer<PointsMapLayer>(media_type::kPoints, row->usage);
            fillPoints(*layer, received);
            layers.push_back(layer);
        } else {
            auto layer = makeLayer<ImageFeaturesMapLayer>(media_type::kImageFeatures, row->usage);
            fillImageFeatures(*layer, received);
            layers.push_back(layer);
        }
    }

    // 10. Rectangle areas.
    if (!_beginStep("rectangle area map"))
        return {};
    {
        Map received;
        if (_request(received, &Client::getMapData, MapType::RectangleArea, area, MapKind::RectangleAreaMap)
                == Outcome::Done
            && isOfType(received, MapType::RectangleArea)) {
            auto layer = makeLayer<RectangleAreaMapLayer>(media_type::kRectangleArea, "rectangle_area");
            auto areas = lp::castToRectangleAreaMap(received);
            layer->setId(areas.getId());
            const std::size_t count = areas.getAreaCount();
            layer->areas().reserve(count);
            for (std::size_t i = 0; i < count; ++i)
                layer->areas().push_back(*areas.areaAt(i));
            layers.push_back(layer);
        }
    }

    // Catches a cancel during the last request, which no later _beginStep would notice; otherwise
    // a map lacking its rectangle areas would be returned as complete.
    if (_callback->isCancelled())
        return {};
    return map;
}

} // namespace norg::robot_platforms::objects

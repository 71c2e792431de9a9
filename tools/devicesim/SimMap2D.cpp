/*
 * Keeps the simulated device's 2D map state and answers commands on it with JSON values. The
 * constructor fills the state from a seed; after that, requests enter through answer, which takes
 * the lock, counts the command and passes it to the dispatcher. Maps, docks, points of interest
 * and landmarks are held as JSON ready to return, while walls and tracks are held as decoded
 * lines. Setters decode their arguments before storing them, so a request that fails to decode
 * leaves the earlier state in place.
 */
#include "tools/devicesim/SimMap2D.h"

#include "norg/codec/ArtifactJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/ListJson.h"
#include "norg/codec/MapJson.h"
#include "norg/codec/PoseEntryJson.h"
#include "norg/codec/ResultParsers.h"
#include "norg/features/location_provider/Map.h"
#include "tools/devicesim/SimRandom.h"

#include <chrono>

namespace qz::varnelcore::tools::devicesim {

namespace {

namespace json = norg::system::serialization::json;
namespace lp = norg::features::location_provider;
using norg::core::Line;
using norg::core::Pose;
using norg::core::PoseEntry;

// Keys of the map table, and the values a request's kind is matched against.
constexpr int kExplore = 0;
constexpr int kUwb = 20;
constexpr int kVslam = 72;
constexpr int kRectangleAreas = 80;

// A refusal is an ordinary result value with code 0, so the command port sends it like any other
// reply.
Json::Value failure(const char* codestr) {
    Json::Value out(Json::objectValue);
    out["code"] = 0;
    out["codestr"] = codestr;
    return out;
}

Json::Value linesReply(const std::vector<Line>& lines) {
    Json::Value out(Json::objectValue);
    out["lines"] = json::linesToJson(lines);
    return out;
}

// Line commands and wall commands share their handlers, and this picks the list. A getlines
// request with usage virtual_wall reaches the walls, the same as getwalls; without it, the tracks.
bool isWalls(const std::string& command, const Json::Value& args) {
    return command.find("wall") != std::string::npos || args["usage"].asString() == "virtual_wall";
}

PoseEntry entry(const std::string& name, SimRandom& r, std::vector<std::string> tags = {}) {
    PoseEntry e;
    e.name = name;
    e.tags = std::move(tags);
    // The braces fix the order of the draws from left to right. All seeded data shares one
    // generator, so adding a draw anywhere shifts the values that follow.
    e.pose = Pose{r.uniform(-3, 3), r.uniform(-2, 2), 0, r.uniform(-3.1, 3.1), 0, 0};
    return e;
}

}  // namespace

SimMap2D::SimMap2D(uint64_t seed, int failAfterSet, std::string unsupported)
    : _failAfterSet(failAfterSet), _unsupported(std::move(unsupported)) {
    // failAfterSet is only stored at construction; it takes effect when a setmapdata request
    // arrives.
    _seed(seed);
}

void SimMap2D::_seed(uint64_t seed) {
    SimRandom r(seed, 0x2D2D);
    lp::BitmapMap explore(lp::makeBitmapMapImpl());
    const int width = 120, height = 80;
    std::vector<uint8_t> cells(size_t(width) * height);
    for (auto& c : cells) {
        const double u = r.uniform();
        // Draws below 0.6 give 0, those from there to 0.9 give 127 and the rest 255, so the grid
        // mixes three cell values.
        c = u < 0.6 ? 0 : (u < 0.9 ? 127 : 255);
    }
    // 120 by 80 cells of 0.05 cover 6 by 4 units from (-3, -2), the same area from which the poses
    // and wall ends are drawn.
    explore.setMapData(-3.0f, -2.0f, width, height, 0.05f, cells, 0);
    _maps[kExplore] = json::mapToJson(explore);

    for (uint32_t id = 1; id <= 3; ++id) {
        Line l;
        l.id = id;
        l.start = Eigen::Vector2f(float(r.uniform(-3, 3)), float(r.uniform(-2, 2)));
        l.end = Eigen::Vector2f(float(r.uniform(-3, 3)), float(r.uniform(-2, 2)));
        // Only one wall carries metadata, so replies contain lines both with and without it.
        if (id == 2) l.metadata["name"] = "door";
        _walls.push_back(l);
    }
    // Track ids start at 10, apart from the wall ids 1 to 3.
    for (uint32_t id = 10; id <= 11; ++id) {
        Line l;
        l.id = id;
        l.start = Eigen::Vector2f(float(r.uniform(-3, 3)), 0);
        l.end = Eigen::Vector2f(float(r.uniform(-3, 3)), 1);
        _tracks.push_back(l);
    }
    const std::vector<PoseEntry> docks = {entry("dock_a", r, {"charger"}), entry("dock_b", r)};
    _homeDocks = json::poseEntriesToJson(docks);
    // The home pose starts equal to that of the first dock, but is stored separately: a later
    // sethomedocks does not move it.
    _homePose = json::poseToJson(docks.front().pose);
    _pois = json::poseEntryMapToJson({{"kitchen", entry("kitchen", r)}, {"lab", entry("lab", r, {"x"})}});
    _landmarks = json::poseEntriesToJson({entry("reflector_1", r), entry("reflector_2", r)});

    lp::PointsMap points(lp::makePointsMapImpl(0));
    points.resizePoints(5);
    for (size_t i = 0; i < 5; ++i)
        *points.pointAt(i) = {uint32_t(100 + i), {r.uniform(-3, 3), r.uniform(-2, 2), 0}, float(r.uniform(0.1, 0.5)),
                              i == 0 ? std::vector<std::string>{"anchor"} : std::vector<std::string>{}};
    _maps[kUwb] = json::mapToJson(points);

    lp::ImageFeaturesMap features(lp::makeImageFeaturesMapImpl());
    features.setFeatureType(4);
    features.resizeFeatures(3);
    for (size_t i = 0; i < 3; ++i) {
        // The byte strings differ in length, 16, 24 and 32, so a reader cannot rely on one fixed
        // size.
        std::vector<uint8_t> bytes(16 + i * 8);
        for (auto& b : bytes) b = uint8_t(r.next());
        *features.featureAt(i) = {uint32_t(i + 1), Pose{r.uniform(-3, 3), r.uniform(-2, 2), 1.2, 0.1, 0, 0}, bytes};
    }
    _maps[kVslam] = json::mapToJson(features);

    lp::RectangleAreaMap areas(lp::makeRectangleAreaMapImpl(0));
    areas.id() = "areas";
    norg::features::artifact_provider::RectangleArea area;
    area.id = 1;
    area.shape = norg::core::OrientedRectangleF(0, 0, 2, 0, 0.5f);
    area.usage = norg::features::artifact_provider::ArtifactUsage::ForbiddenArea;
    areas.appendAreas({area});
    _maps[kRectangleAreas] = json::mapToJson(areas);
}

// Empties the lists but keeps their JSON types, array or object, so getters still return the
// expected shape. The home pose becomes null, which gethomepose turns into an empty optional.
// Command counts are kept.
void SimMap2D::clear() {
    std::lock_guard<std::mutex> guard(_mu);
    _maps.clear();
    _walls.clear();
    _tracks.clear();
    _homeDocks = Json::Value(Json::arrayValue);
    _homePose = Json::Value();
    _pois = Json::Value(Json::objectValue);
    _landmarks = Json::Value(Json::arrayValue);
}

uint64_t SimMap2D::count(const std::string& command) const {
    std::lock_guard<std::mutex> guard(_mu);
    auto found = _counts.find(command);
    return found == _counts.end() ? 0 : found->second;
}

Json::Value SimMap2D::answer(const std::string& command, const Json::Value& args) {
    std::lock_guard<std::mutex> guard(_mu);
    // Counted before the dispatch, so refused and unknown commands count too.
    ++_counts[command];
    try {
        return _answerLocked(command, args);
    } catch (const std::exception&) {
        return failure("invalid_arguments");  // arguments that do not decode
    }
}

// The caller must hold the lock. Decoding errors leave as exceptions, which answer turns into a
// failure reply.
Json::Value SimMap2D::_answerLocked(const std::string& command, const Json::Value& args) {
    if (command == _unsupported) return failure("unsupported_command");
    // Arguments that are not an object, or that lack a kind, select kind 0, the explore map.
    const int kind = args.isObject() ? args["kind"].asInt() : 0;
    if (command == "getknownarea") {
        auto found = _maps.find(kExplore);
        if (found == _maps.end()) return json::rectangleFToJson(norg::core::RectangleF());
        const Json::Value& m = found->second;
        // The extent is cells times resolution: the seeded map gives 120 * 0.05 = 6 by 80 * 0.05 =
        // 4, starting at (-3, -2).
        const float resolution = m["resolution"].asFloat();
        return json::rectangleFToJson(norg::core::RectangleF(m["real_x"].asFloat(), m["real_y"].asFloat(),
                                                             float(m["dimension_x"].asInt()) * resolution,
                                                             float(m["dimension_y"].asInt()) * resolution));
    }
    if (command == "getmapdata") {
        // Only reads of the explore map use up the failures. With failAfterSet 2, the two reads
        // after a set fail and the third returns the map.
        if (kind == kExplore && _failuresLeft > 0) {
            --_failuresLeft;
            return failure("operation_fail");
        }
        auto found = _maps.find(kind);
        if (found == _maps.end()) {
            // No map of that kind yet: an empty one of the type asked for.
            const int type = args["type"].asInt();
            if (type == 1) return json::mapToJson(lp::PointsMap(lp::makePointsMapImpl(0)));
            if (type == 2) return json::mapToJson(lp::ImageFeaturesMap(lp::makeImageFeaturesMapImpl()));
            if (type == 3) return json::mapToJson(lp::RectangleAreaMap(lp::makeRectangleAreaMapImpl(0)));
            return json::mapToJson(lp::BitmapMap(lp::makeBitmapMapImpl()));
        }
        return found->second;
    }
    if (command == "setmapdata") {
        // Checked by decoding: a map the client's own reader refuses is refused here.
        json::mapFromJson(args["map"]);
        // The map is stored as it was sent, not encoded anew, so a later getmapdata returns the
        // client's own JSON. An existing map of that kind is replaced.
        _maps[kind] = args["map"];
        // The counter is set, not added to, so failures left from an earlier set do not pile up.
        if (kind == kExplore) _failuresLeft = _failAfterSet;
        return true;
    }
    if (command == "getmapkinds") {
        // The list is fixed and does not follow the stored maps: it stays the same after clear or
        // after another kind is set.
        Json::Value kinds(Json::arrayValue);
        kinds.append(kUwb);
        kinds.append(kVslam);
        return kinds;
    }
    if (command == "getwalls" || command == "getlines") return linesReply(isWalls(command, args) ? _walls : _tracks);
    if (command == "clearwalls" || command == "clearlines") {
        (isWalls(command, args) ? _walls : _tracks).clear();
        return true;
    }
    if (command == "addwalls" || command == "addlines") {
        auto& lines = isWalls(command, args) ? _walls : _tracks;
        // Lines are decoded as a whole before the first is appended, so a bad request adds none.
        // Ids are not compared, and a repeated id gives a second line.
        for (const Line& l : json::linesFromJson(args)) lines.push_back(l);
        return true;
    }
    if (command == "gethomedocks") return _homeDocks;
    if (command == "sethomedocks") {
        // The decoded result is dropped; the call serves only to throw on bad input before the
        // assignment.
        json::poseEntriesFromJson(args);
        _homeDocks = args;
        return true;
    }
    if (command == "gethomepose") return _homePose.isNull() ? json::optionalPoseToJson(boost::none) : _homePose;
    if (command == "sethomepose") {
        // Unlike the docks, the pose is decoded and encoded again, so the stored form is the
        // codec's own.
        _homePose = json::poseToJson(json::poseFromJson(args));
        return true;
    }
    if (command == "getpois") return _pois;
    if (command == "setpois") {
        json::poseEntryMapFromJson(args);
        _pois = args;
        return true;
    }
    if (command == "getlaserlandmarks") return _landmarks;
    if (command == "setlaserlandmarks") {
        json::poseEntriesFromJson(args);
        _landmarks = args;
        return true;
    }
    if (command == "setpose") {
        _pose = json::poseToJson(json::poseFromJson(args));
        return true;
    }
    if (command == "heartbeat" && args["operation"].asString() == "synctime") {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        // The time is returned as a decimal string of milliseconds, not as a JSON number. A
        // heartbeat with any other operation falls through to the refusal below.
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    return failure("unsupported_command");
}

}  // namespace qz::varnelcore::tools::devicesim

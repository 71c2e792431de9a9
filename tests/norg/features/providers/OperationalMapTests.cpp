#include "norg/codec/ArtifactJson.h"
#include "norg/codec/MapJson.h"
#include "norg/core/exceptions/DeviceExceptions.h"
#include "tests/norg/features/providers/ProviderFixture.h"

#include <json/value.h>

#include <algorithm>

namespace {

using namespace provider_test;
namespace json = norg::system::serialization::json;

// A 3 m x 3 m map of 10 cm cells, all 50 (occupied-ish) but two holes of
// -100: one 0.3 m beside a virtual track along y = 0.65 m, one far from it.
constexpr int kSide = 30;
constexpr std::size_t kNearHole = 9 * kSide + 5; // centre (0.55, 0.95)
constexpr std::size_t kFarHole = 25 * kSide + 25; // centre (2.55, 2.55)
const std::uint8_t kHole = static_cast<std::uint8_t>(-100);

std::vector<std::uint8_t> fixtureCells()
{
    std::vector<std::uint8_t> cells(kSide * kSide, 50);
    cells[kNearHole] = kHole;
    cells[kFarHole] = kHole;
    return cells;
}

Json::Value fixtureMap()
{
    flp::BitmapMap map(flp::makeBitmapMapImpl());
    map.setMapData(0.0f, 0.0f, kSide, kSide, 0.1f, fixtureCells(), 42);
    return json::mapToJson(map);
}

Json::Value tracksReply(const std::vector<core::Line>& tracks)
{
    Json::Value reply;
    reply["lines"] = json::linesToJson(tracks);
    return reply;
}

const std::vector<core::Line> kTracks{{{0.2f, 0.65f}, {1.0f, 0.65f}, 1, {}}};

class OperationalMapTest : public ProviderTest {
protected:
    void serve(const Json::Value& map, const std::string& config, const std::vector<core::Line>& tracks)
    {
        reply("getmapdata", Reply::withResult(map));
        reply("getrobotconfig", Reply::withResult(Json::Value(config)));
        reply("getlines", Reply::withResult(tracksReply(tracks)));
    }
    flp::Map operationalMap()
    {
        return location->getMap(flp::MapType::Bitmap, core::RectangleF(), flp::kOperationalMapKind);
    }
};

std::string filterConfig(const std::string& members)
{
    return R"({"mapping":{"operational_map_filter_parameters":{)" + members + "}}}";
}

// The three requests go out one after the other: the kind-0 map, the robot
// configuration, the virtual tracks.
TEST_F(OperationalMapTest, AsksForTheExploreMapTheConfigurationAndTheTracksInOrder)
{
    serve(fixtureMap(), "{}", kTracks);
    const auto map = operationalMap();
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].command, "getmapdata");
    EXPECT_EQ(sent[0].args["kind"].asInt(), 0);
    EXPECT_EQ(sent[1].command, "getrobotconfig");
    EXPECT_EQ(sent[2].command, "getlines");
    EXPECT_EQ(compactJsonText(sent[2].args), R"({"usage":"virtual_track"})");
    EXPECT_EQ(map.getImpl()->getMapData()[kNearHole], 50); // filled
}

// The settings of the configuration, each where present, over the defaults
// (window 1, expand 0.8 m, no forcing, fill mode); a configuration that is
// unusable in any way gives the defaults.
TEST_F(OperationalMapTest, FilterSettingsComeFromTheRobotConfiguration)
{
    struct Case {
        const char* name;
        std::string config;
        int nearHole;
        int farHole;
        bool forcedCells;
    };
    const int hole = -100;
    const Case cases[] = {
        {"not JSON", "{{", 50, hole, false},
        {"root is an array", "[1]", 50, hole, false},
        {"no mapping", R"({"other":1})", 50, hole, false},
        {"mapping not an object", R"({"mapping":3})", 50, hole, false},
        {"no filter object", R"({"mapping":{}})", 50, hole, false},
        {"filter not an object", R"({"mapping":{"operational_map_filter_parameters":[]}})", 50, hole, false},
        {"comments are read past", "// robot\n" + filterConfig(R"("map_filter_window_size":2)"), hole, hole, false},
        {"even window filters nothing", filterConfig(R"("map_filter_window_size":2)"), hole, hole, false},
        {"window above half the map filters nothing", filterConfig(R"("map_filter_window_size":2147483647)"), hole,
            hole, false},
        {"small expand radius misses the hole", filterConfig(R"("map_filter_expand_radius":0.2)"), hole, hole,
            false},
        {"expand radius beyond float range", filterConfig(R"("map_filter_expand_radius":1e300)"), 50, 50, false},
        {"force purge radius", filterConfig(R"("map_filter_force_purge_radius":0.35)"), 127, hole, true},
        {"force purge radius 0", filterConfig(R"("map_filter_force_purge_radius":0)"), 50, hole, false},
        {"negative force purge radius", filterConfig(R"("map_filter_force_purge_radius":-2)"), 50, hole, false},
        {"mode is never configured", filterConfig(R"("mode":1,"map_filter_mode":1)"), 50, hole, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(fixtureMap(), c.config, kTracks);
        const auto cells = operationalMap().getImpl()->getMapData();
        ASSERT_EQ(cells.size(), fixtureCells().size());
        EXPECT_EQ(static_cast<std::int8_t>(cells[kNearHole]), c.nearHole);
        EXPECT_EQ(static_cast<std::int8_t>(cells[kFarHole]), c.farHole);
        EXPECT_EQ(std::count(cells.begin(), cells.end(), 127) > 0, c.forcedCells);
    }
}

// Without tracks, and for a kind-0 reply that is no bitmap map, the map comes
// back exactly as the device sent it.
TEST_F(OperationalMapTest, MapComesBackUnfilteredWhenThereIsNothingToFilter)
{
    serve(fixtureMap(), filterConfig(R"("map_filter_force_purge_radius":0.35)"), {});
    auto map = operationalMap();
    EXPECT_EQ(map.getImpl()->getMapData(), fixtureCells());
    EXPECT_EQ(map.getImpl()->getMapTimestamp(), 42u);

    flp::PointsMap points(flp::makePointsMapImpl(0));
    points.resizePoints(1);
    *points.pointAt(0) = {7, {0.6, 0.65, 0}, 0.5f, {}};
    serve(json::mapToJson(points), filterConfig(R"("map_filter_force_purge_radius":0.35)"), kTracks);
    map = operationalMap();
    ASSERT_EQ(map.getImpl()->getMapType(), flp::MapType::Points);
    EXPECT_EQ(flp::castToPointsMap(map).getPointCount(), 1u);
    EXPECT_EQ(flp::castToPointsMap(map).pointAt(0)->id, 7u);
}

// A failing request ends the whole operation with its exception, and the
// requests after it are not sent; a configuration value of the wrong kind
// fails with the JSON library's error.
TEST_F(OperationalMapTest, FailuresEndTheOperation)
{
    serve(fixtureMap(), "{}", kTracks);
    reply("getrobotconfig", Reply::deviceError("operation_fail"));
    EXPECT_THROW(operationalMap(), np::OperationFailException);
    EXPECT_EQ(server.requests().back().command, "getrobotconfig");

    serve(fixtureMap(), filterConfig(R"("map_filter_window_size":"three")"), kTracks);
    const std::size_t before = server.requestCount();
    EXPECT_THROW(operationalMap(), Json::Exception);
    EXPECT_EQ(server.requestCount(), before + 2);

    serve(fixtureMap(), "{}", kTracks);
    reply("getlines", Reply::deviceError("invalid_arguments"));
    EXPECT_THROW(operationalMap(), np::InvalidArgumentsException);
}

} // namespace

#include "tests/norg/command/e2e/CommandClientFixture.h"

#include "norg/codec/MapJson.h"
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/core/exceptions/TarnwellErrorHandler.h"
#include "norg/transport/AsyncSynchronizer.h"

namespace {

using namespace command_test;
namespace cmd = norg::robot_platforms::detail::command;
namespace np = norg::robot_platforms;
namespace flp = norg::features::location_provider;
namespace json = norg::system::serialization::json;
using Reply = FakeCommandServer::Reply;

flp::BitmapMap bitmap(int w, int h, std::vector<std::uint8_t> cells)
{
    flp::BitmapMap map(flp::makeBitmapMapImpl());
    map.setMapData(-10.0f, 4.0f, w, h, 0.05f, cells, 42);
    return map;
}

// The four map-package commands with real arguments: what goes on the wire.
TEST_F(CommandClientTest, MapPackageCommandsSendTheirPackages)
{
    server.setResponder([](const FakeCommandServer::Request&) { return Reply::done(); });
    const flp::Map map = bitmap(2, 2, {0, 1, 2, 0x81});
    const cmd::Pose pose{1.5, -2, 0, 0.5, 0, 0};
    const cmd::RectangleF area(1, 2, 0, 0.5f);
    const auto ignore = [](const boost::system::error_code&, const auto&) {};
    const auto mapJson = json::mapToJson(map);
    const std::string pkg = R"({"kind":72,"map":)" + compactJsonText(mapJson) + R"(,"partially":true,"type":0})";

    struct Case {
        const char* name;
        std::function<void()> call;
        std::string command;
        std::string args;
    };
    const Case cases[] = {
        {"getmapdata with an area",
            [&] { client.getMapData(flp::MapType::Points, area, flp::MapKind::DbowMap, ignore); }, "getmapdata",
            R"({"area":{"height":0.5,"width":0.0,"x":1.0,"y":2.0},"kind":50,"partially":false,"type":1})"},
        {"getmapdata with an empty area",
            [&] { client.getMapData(flp::MapType::Bitmap, cmd::RectangleF(5, 5, 0, 0), flp::MapKind::ExploreMap, ignore); },
            "getmapdata", R"({"kind":0,"partially":false,"type":0})"},
        {"setmapdata", [&] { client.setMapData(map, flp::MapType::Bitmap, flp::MapKind::VslamMap, true, ignore); },
            "setmapdata", pkg},
        {"setmapandpose",
            [&] { client.setMapAndPose(pose, map, flp::MapType::Bitmap, flp::MapKind::VslamMap, true, ignore); },
            "setmapandpose", "[" + pkg + "," + compactJsonText(json::poseToJson(pose)) + "]"},
        {"getknownarea", [&] { client.getKnownArea(flp::MapType::RectangleArea, flp::MapKind::RectangleAreaMap, ignore); },
            "getknownarea", R"({"kind":80,"partially":false,"type":3})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.requestCount();
        c.call();
        for (int i = 0; i < 500 && server.requestCount() == before; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(server.requestCount(), before + 1);
        const auto request = lastRequest();
        EXPECT_EQ(request.command, c.command);
        EXPECT_EQ(compactJsonText(request.args), c.args);
    }
}

// A whole 2000 x 2000 layer comes back through the blocking form; a reply
// whose cells do not fill the dimension is a parse error, not a short map.
TEST_F(CommandClientTest, GetMapDataReturnsTheLayerOrRefusesAMismatch)
{
    using Sync = norg::system::util::AsyncSynchronizer<flp::Map, np::detail::TarnwellErrorHandler>;
    const auto getMapData = [this](Sync::Callback callback) {
        client.getMapData(flp::MapType::Bitmap, cmd::RectangleF(0, 0, 100, 100), flp::MapKind::ExploreMap, callback);
    };
    std::vector<std::uint8_t> cells(2000 * 2000, 0);
    for (std::size_t i = 0; i < cells.size(); i += 997)
        cells[i] = std::uint8_t(i % 251) | 0x80;
    std::fill(cells.begin() + 100000, cells.begin() + 900000, 255);
    const Json::Value reply = json::mapToJson(bitmap(2000, 2000, cells));

    server.setResponder([reply](const FakeCommandServer::Request&) { return Reply::withResult(reply); });
    const flp::Map got = Sync::invoke(getMapData, 20000);
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got.getImpl()->getMapDimension(), Eigen::Vector2i(2000, 2000));
    EXPECT_EQ(got.getImpl()->getMapData(), cells);

    Json::Value shortReply = reply;
    shortReply["dimension_y"] = 2001;
    server.setResponder([shortReply](const FakeCommandServer::Request&) { return Reply::withResult(shortReply); });
    EXPECT_THROW(Sync::invoke(getMapData, 20000), np::ParseInvalidException);
}

} // namespace

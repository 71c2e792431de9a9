/*
 * Drives the client's map commands against a fake command server and checks both directions: the
 * command names and JSON arguments that arrive, and the typed values decoded from canned replies.
 * A test installs its responder before it issues calls, because the server answers from it. The
 * calls are asynchronous, so the tests poll the request count, wait on promises, or wrap the call
 * in the blocking synchronizer. Arguments are mostly compared as compact text, which makes key
 * order and number form part of the expectation.
 */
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

// Callers must pass w * h cells: four for a 2 x 2 map, 4,000,000 for 2000 x 2000. Everything else
// is fixed, so maps built here differ only in size and cells.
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
    // The generic second parameter lets one callback fit commands with different result types.
    // Only the requests matter in this test, so results are dropped.
    const auto ignore = [](const boost::system::error_code&, const auto&) {};
    const auto mapJson = json::mapToJson(map);
    // The map part is produced by the codec itself, so this test pins the wrapper's keys and their
    // order, not how cells are encoded.
    const std::string pkg = R"({"kind":72,"map":)" + compactJsonText(mapJson) + R"(,"partially":true,"type":0})";

    struct Case {
        const char* name;
        std::function<void()> call;
        std::string command;
        std::string args;
    };
    // Enums travel as numbers: type Bitmap is 0, Points 1, RectangleArea 3; kind ExploreMap is 0,
    // DbowMap 50, VslamMap 72, RectangleAreaMap 80. An area with one zero side is still sent
    // (width 0, height 0.5), but with both sides zero the "area" key disappears, even though x and
    // y are 5. setmapandpose sends an array, package first and pose second.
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
        // A call can return before its request reaches the server, so poll for up to 500 * 10 ms =
        // 5 s.
        for (int i = 0; i < 500 && server.requestCount() == before; ++i)
            std::this_thread::sleep_for(10ms);
        // Exactly one more request must have arrived; otherwise lastRequest() could still describe
        // the previous case.
        ASSERT_EQ(server.requestCount(), before + 1);
        const auto request = lastRequest();
        EXPECT_EQ(request.command, c.command);
        EXPECT_EQ(compactJsonText(request.args), c.args);
    }
}

Json::Value parsed(const std::string& text)
{
    Json::Value value;
    // Uses the library's own frame parser. A bad text records a failure but does not stop the
    // test, as ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(np::detail::parseFrameJson(text.data(), text.data() + text.size(), value)) << text;
    return value;
}

// The remote path search carries a real bitmap layer as the map codec writes
// it; the three map-typed results decode from the device's replies.
TEST_F(CommandClientTest, RemotePathSearchSendsItsLayerAndMapResultsDecode)
{
    cmd::RemotePathFinderResource resource;
    resource.eyeshot_map = bitmap(2, 2, {0, 1, 2, 0x81});
    resource.eyeshot_map_pose = cmd::Pose{1, 2, 0, 0.25, 0, 0};
    // Three different calls share this responder, so it picks the reply by command name and does
    // not depend on arrival order. The last branch answers the path search.
    server.setResponder([](const FakeCommandServer::Request& request) {
        Json::Value result;
        if (request.command == "getmapkinds")
            result = parsed("[0,50,80]");
        else if (request.command == "getauxlocation")
            result = parsed(R"({"id":7,"location":{"x":1.5,"y":-2},"circular_error_probability":0.25,"tags":["dock"]})");
        else
            result = parsed(R"({"result_type":"RemotePathFinderResultTypeSuccess","path_points":[[1,2],[3,4]]})");
        return Reply::withResult(result);
    });

    // Callbacks deliver through promises, and all three calls are issued before the first wait.
    // The bounded wait_for calls below turn a callback that never comes into a failure instead of
    // a hang.
    std::promise<cmd::RemotePathFinderResult> path;
    client.searchPathByRemote(cmd::Location{0, 0, 0}, cmd::Location{3, 4, 0}, resource,
        [&path](const boost::system::error_code& error, const cmd::RemotePathFinderResult& r) {
            EXPECT_FALSE(error) << error.message();
            path.set_value(r);
        });
    std::promise<std::vector<flp::MapKind>> kinds;
    client.getMapKinds([&kinds](const boost::system::error_code& error, const std::vector<flp::MapKind>& r) {
        EXPECT_FALSE(error) << error.message();
        kinds.set_value(r);
    });
    std::promise<flp::PointPDF> aux;
    client.getAuxLocation([&aux](const boost::system::error_code& error, const flp::PointPDF& r) {
        EXPECT_FALSE(error) << error.message();
        aux.set_value(r);
    });

    auto pathResult = path.get_future();
    ASSERT_EQ(pathResult.wait_for(5s), std::future_status::ready);
    const auto found = pathResult.get();
    EXPECT_EQ(found.result_type, norg::features::motion_planner::RemotePathFinderResultType::Success);
    EXPECT_EQ(found.path.points().size(), 2u);
    auto kindsResult = kinds.get_future();
    ASSERT_EQ(kindsResult.wait_for(5s), std::future_status::ready);
    // The reply [0,50,80] must decode to these kinds in the same order.
    EXPECT_EQ(kindsResult.get(),
        (std::vector<flp::MapKind>{flp::MapKind::ExploreMap, flp::MapKind::DbowMap, flp::MapKind::RectangleAreaMap}));
    auto auxResult = aux.get_future();
    ASSERT_EQ(auxResult.wait_for(5s), std::future_status::ready);
    const flp::PointPDF point = auxResult.get();
    EXPECT_EQ(point.id, 7u);
    EXPECT_EQ(point.location.x, 1.5);
    EXPECT_EQ(point.location.y, -2.0);
    EXPECT_FLOAT_EQ(point.circularErrorProbability, 0.25f);
    EXPECT_EQ(point.tags, std::vector<std::string>{"dock"});

    // The search is looked up by name among all requests. Had it not arrived, sent would stay null
    // and the layer comparison would fail.
    Json::Value sent;
    for (const auto& request : server.requests())
        if (request.command == "searchpathbyremote")
            sent = request.args;
    EXPECT_EQ(compactJsonText(sent["eyeshot_map"]), compactJsonText(json::bitmapMapToJson(resource.eyeshot_map)));
    // Only eyeshot_map_pose was filled in above, so robot_pose must carry that same pose.
    EXPECT_EQ(sent["robot_pose"], sent["eyeshot_map_pose"]);
    EXPECT_TRUE(sent["map_is_update"].isBool());
}

// A whole 2000 x 2000 layer comes back through the blocking form; a reply
// whose cells do not fill the dimension is a parse error, not a short map.
TEST_F(CommandClientTest, GetMapDataReturnsTheLayerOrRefusesAMismatch)
{
    using Sync = norg::system::util::AsyncSynchronizer<flp::Map, np::detail::TarnwellErrorHandler>;
    const auto getMapData = [this](Sync::Callback callback) {
        client.getMapData(flp::MapType::Bitmap, cmd::RectangleF(0, 0, 100, 100), flp::MapKind::ExploreMap, callback);
    };
    // Sparse marks every 997 cells, each with the top bit set (index 997 gives 244), plus a run of
    // 800,000 equal cells, make lost or shifted cells visible in the full comparison.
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

    // 2000 x 2001 declares 4,002,000 cells while the reply still holds 4,000,000, so decoding must
    // fail rather than return the rows it has.
    Json::Value shortReply = reply;
    shortReply["dimension_y"] = 2001;
    server.setResponder([shortReply](const FakeCommandServer::Request&) { return Reply::withResult(shortReply); });
    EXPECT_THROW(Sync::invoke(getMapData, 20000), np::ParseInvalidException);
}

} // namespace

/*
 * Fetches composite maps through CompositeMapGetter from a fake command server and checks the
 * layers, progress labels, sent commands and dropped entries that result. A test first scripts the
 * device's replies by request key, then calls fetch(), which runs one getter over the connected
 * client, and afterwards compares the map with what the callback and the server recorded. Replies
 * have to be scripted before the fetch, since a request without one gets the device's default
 * answer. The later tests cover the ways a fetch ends early: a cancel, a used-up wait budget, and
 * device errors that are not absorbed.
 */
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/robot_platforms/objects/CompositeMapGetter.h"
#include "tests/norg/robot_platforms/platform/PlatformTestSupport.h"

#include <atomic>

namespace {

using namespace platform_test;

// Records labels; cancels when told to, from the start or after a number of
// cancel questions.
class RecordingCallback : public CompositeMapGetter::ProgressCallbackBase {
public:
    // The two numbers go to the base class as the wait budget, a count of slices and their length
    // in milliseconds. The defaults give 300 x 100 ms, or 30 s, so a test that wants a time-out
    // has to pass a smaller budget.
    RecordingCallback(int slices = 300, int sliceMs = 100) : ProgressCallbackBase(slices, sliceMs) {}
    bool isCancelled() override { return cancel.load(); }
    void onProgress(const std::string& label) override { labels.push_back(label); }
    // Atomic because the cancel test sets it from a second thread while the fetch is reading it.
    std::atomic<bool> cancel{false};
    std::vector<std::string> labels;
};

class CompositeMapGetterTest : public ::testing::Test {
protected:
    // A true result from connectClient means failure. The fatal assertion here keeps the test body
    // from running without a connection.
    void SetUp() override { ASSERT_FALSE(connectClient(*client, server.port())); }

    // Builds a new getter for each call, so one test can fetch repeatedly over the same client.
    // The result is null after a cancel. The dropped list is taken after getCompositeMap returns,
    // so a fetch that throws leaves the list of the previous one in place.
    boost::shared_ptr<CompositeMap> fetch(CompositeMapGetter::ProgressCallbackBase* cb = nullptr)
    {
        CompositeMapGetter getter(client, cb ? cb : &callback);
        auto map = getter.getCompositeMap();
        dropped = getter.droppedEntries();
        return map;
    }
    std::vector<std::string> usages(const CompositeMap& map) const
    {
        std::vector<std::string> out;
        for (const auto& layer : map.layers)
            out.push_back(layer->usage());
        return out;
    }
    template <class Layer>
    const Layer& layer(const CompositeMap& map, const std::string& usage)
    {
        // Takes the first layer with the usage. The cast is to a reference, so a layer of the
        // wrong class throws std::bad_cast and fails the test instead of yielding null. The result
        // refers into the map, which must outlive it.
        for (const auto& l : map.layers) {
            if (l->usage() == usage)
                return dynamic_cast<const Layer&>(*l);
        }
        throw std::runtime_error("no layer " + usage);
    }
    std::vector<std::string> commands() const
    {
        std::vector<std::string> out;
        // The keys keep map requests apart by number, as in "getmapdata#72" and "getmapdata#50";
        // other commands appear by their plain name.
        for (const auto& r : server.requests())
            out.push_back(requestKey(r));
        return out;
    }

    // The order of these members matters: the device is built on the server, so the server comes
    // first, and the client is destroyed before the server it is connected to.
    FakeCommandServer server;
    ScriptedDevice device{server};
    boost::shared_ptr<TarnwellTcpClient> client = boost::make_shared<TarnwellTcpClient>();
    RecordingCallback callback;
    std::vector<std::string> dropped;
};

// A device with every map: the layers come in step order with their media
// types, the known area goes with every map request, and the kinds follow
// the device's order with unknown kinds skipped.
TEST_F(CompositeMapGetterTest, FullDeviceGivesEveryLayerInStepOrder)
{
    // The area of 0.2 by 0.15 matches the grid expected below: 4 x 0.05 wide and 3 x 0.05 high.
    device.result("getknownarea", json::rectangleFToJson(core::RectangleF(-1, -0.5f, 0.2f, 0.15f)));
    device.result("getmapdata#0", json::mapToJson(sampleBitmap()));
    // Id 7 comes twice, with start x 3 and then 4, to show which line is kept.
    device.result("getwalls", linesReply({line(5, 1), line(12, 2), line(7, 3), line(7, 4, {{"k", "v"}})}));
    device.result("getlines", linesReply({}));
    device.result("gethomedocks",
        json::poseEntriesToJson({poseEntry("b", 1), poseEntry("a", 2), poseEntry("b", 3)}));
    device.result("getpois", json::poseEntryMapToJson({{"p1", poseEntry("p1", 4, {"t"})}}));
    device.result("getlaserlandmarks", json::poseEntriesToJson({poseEntry("m", 5), poseEntry("m", 6)}));
    // Kind 60 is the unknown one and must cause no request. Number 80 is not listed, yet it is
    // requested after the listed kinds.
    device.result("getmapkinds", mapKindsReply({72, 50, 60, 20}));
    device.result("getmapdata#72", json::mapToJson(sampleFeatures(4, 100)));
    device.result("getmapdata#50", json::mapToJson(sampleFeatures(1, 200)));
    device.result("getmapdata#20", json::mapToJson(samplePoints()));
    device.result("getmapdata#80", json::mapToJson(sampleAreas()));

    boost::shared_ptr<CompositeMap> map;
    try {
        map = fetch();
    } catch (const std::exception& e) {
        // The last command received tells which step the exception came from.
        FAIL() << e.what() << " after " << commands().back();
    }
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->metadata.empty());
    // Ten layers stand against eleven labels below, because the known area is announced as a step
    // but gives no layer.
    EXPECT_EQ(usages(*map),
        (std::vector<std::string>{"explore", "virtual_walls", "virtual_tracks", "home_dock_pose", "point_of_interest",
            "landmark", "vslam", "dbow", "pointsmap", "rectangle_area"}));
    EXPECT_EQ(callback.labels,
        (std::vector<std::string>{"known area of explore map", "explore map", "virtual walls", "virtual tracks",
            "home dock pose", "points of interest", "landmarks", "vslam map", "dbow map", "uwb map",
            "rectangle area map"}));
    // Twelve commands for eleven labels: "getmapkinds" is sent without a label. "gethomepose" is
    // absent because docks were returned.
    EXPECT_EQ(commands(),
        (std::vector<std::string>{"getknownarea", "getmapdata#0", "getwalls", "getlines", "gethomedocks", "getpois",
            "getlaserlandmarks", "getmapkinds", "getmapdata#72", "getmapdata#50", "getmapdata#20",
            "getmapdata#80"}));
    for (const auto& request : server.requests()) {
        if (request.command == "getmapdata") {
            SCOPED_TRACE(requestKey(request));
            EXPECT_FLOAT_EQ(request.args["area"]["x"].asFloat(), -1.0f);
            EXPECT_FLOAT_EQ(request.args["area"]["width"].asFloat(), 0.2f);
        }
    }

    const auto& grid = layer<GridMapLayer>(*map, "explore");
    EXPECT_EQ(grid.type(), "vnd.corvane.map-layer/vnd.grid-map+binary");
    EXPECT_EQ(grid.width(), 4);
    EXPECT_EQ(grid.height(), 3);
    EXPECT_FLOAT_EQ(float(grid.origin().x), -1.0f);
    EXPECT_FLOAT_EQ(float(grid.origin().y), -0.5f);
    EXPECT_FLOAT_EQ(grid.resolutionX(), 0.05f);
    EXPECT_EQ(grid.cells(), sampleBitmap().getMapData());

    const auto& walls = layer<LineMapLayer>(*map, "virtual_walls");
    EXPECT_EQ(walls.type(), "vnd.corvane.map-layer/vnd.line-map+binary");
    // Four lines were sent but three remain, since the layer is keyed by the id written as text.
    ASSERT_EQ(walls.lines().size(), 3u);
    EXPECT_EQ(walls.lines().at("5").name, "5");
    EXPECT_EQ(walls.lines().at("12").start.x, 2.0);
    EXPECT_EQ(walls.lines().at("7").start.x, 4.0) << "the later line of a repeated id wins";
    EXPECT_EQ(walls.lines().at("7").metadata.at("k"), "v");
    EXPECT_TRUE(layer<LineMapLayer>(*map, "virtual_tracks").lines().empty());

    const auto& docks = layer<PoseMapLayer>(*map, "home_dock_pose");
    ASSERT_EQ(docks.poses().size(), 2u);
    EXPECT_EQ(docks.poses().at("b").pose.x, 1.0) << "the first dock of a repeated name stays";
    const auto& landmarks = layer<PoseMapLayer>(*map, "landmark");
    // Poses follow the opposite rule to lines: the first "m" with x 5 stays, and the second is
    // named in the dropped list.
    ASSERT_EQ(landmarks.poses().size(), 1u);
    EXPECT_EQ(landmarks.poses().at("m").pose.x, 5.0);
    EXPECT_EQ(dropped, (std::vector<std::string>{"home_dock_pose/b", "landmark/m"}));
    EXPECT_EQ(layer<PoseMapLayer>(*map, "point_of_interest").poses().at("p1").tags,
        std::vector<std::string>{"t"});

    const auto& vslam = layer<ImageFeaturesMapLayer>(*map, "vslam");
    EXPECT_EQ(vslam.type(), "vnd.corvane.map-layer/vnd.image-features-map+binary");
    EXPECT_EQ(vslam.featureType(), 4);
    ASSERT_EQ(vslam.observations().size(), 2u);
    // The sample numbers its observations from its second argument, so the one after 100 is 101.
    EXPECT_EQ(vslam.observations()[1].id, 101u);
    EXPECT_EQ(vslam.observations()[0].features, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(layer<ImageFeaturesMapLayer>(*map, "dbow").featureType(), 1);

    const auto& points = layer<PointsMapLayer>(*map, "pointsmap");
    ASSERT_EQ(points.points().size(), 2u);
    EXPECT_EQ(points.points()[0].id, 7u);
    EXPECT_FLOAT_EQ(points.points()[0].circularErrorProbability, 0.25f);
    EXPECT_EQ(points.points()[0].tags, std::vector<std::string>{"a"});

    const auto& areas = layer<RectangleAreaMapLayer>(*map, "rectangle_area");
    EXPECT_EQ(areas.type(), "vnd.corvane.map-layer/vnd.rectangle-area-map-v2+binary");
    EXPECT_EQ(areas.id(), "areas-1");
    ASSERT_EQ(areas.areas().size(), 1u);
    EXPECT_EQ(areas.areas()[0], *sampleAreas().areaAt(0));
}

// Devices that lack parts: each row scripts a few replies over a device that
// answers everything else with "unsupported_command".
TEST_F(CompositeMapGetterTest, MissingPartsCostOnlyTheirOwnLayer)
{
    // The usages must match exactly and in order, while labelsContain names just the labels a row
    // cares about.
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, Json::Value>> replies;
        std::vector<std::string> usages;
        std::vector<std::string> labelsContain;
    };
    // The rows show that an empty answer is not treated alike everywhere: empty points of interest
    // still give a layer, empty landmarks give none. The three layers named in the first row
    // appear in all of them, even when the device supports none of their commands.
    const Row rows[] = {
        {"all unsupported: exactly the three always-appended layers", {},
            {"explore", "virtual_walls", "virtual_tracks"}, {"uwb map"}},
        {"no map kinds: the UWB points map is still asked for",
            {{"getmapdata#20", json::mapToJson(samplePoints())}},
            {"explore", "virtual_walls", "virtual_tracks", "pointsmap"}, {"uwb map"}},
        {"a bitmap where points were asked: no points layer",
            {{"getmapkinds", mapKindsReply({20})}, {"getmapdata#20", json::mapToJson(sampleBitmap())}},
            {"explore", "virtual_walls", "virtual_tracks"}, {"uwb map"}},
        {"no dock, no home pose: no dock layer, the rest unaffected",
            {{"gethomedocks", Json::Value(Json::arrayValue)}, {"gethomepose", json::optionalPoseToJson(boost::none)},
                {"getpois", Json::Value(Json::objectValue)}, {"getmapkinds", mapKindsReply({})}},
            {"explore", "virtual_walls", "virtual_tracks", "point_of_interest"}, {"landmarks"}},
        {"empty landmarks: no landmark layer",
            {{"getlaserlandmarks", Json::Value(Json::arrayValue)}, {"getmapkinds", mapKindsReply({60})}},
            {"explore", "virtual_walls", "virtual_tracks"}, {"landmarks"}},
        {"home pose only: one home_dock entry",
            {{"gethomepose", json::poseToJson(core::Pose{1, 2, 0, 0.3, 0, 0})}, {"getmapkinds", mapKindsReply({})}},
            {"explore", "virtual_walls", "virtual_tracks", "home_dock_pose"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A server and client for each row keep scripted replies from carrying over to the next
        // one.
        FakeCommandServer rowServer;
        ScriptedDevice rowDevice(rowServer);
        for (const auto& [key, value] : row.replies)
            rowDevice.result(key, value);
        auto rowClient = boost::make_shared<TarnwellTcpClient>();
        ASSERT_FALSE(connectClient(*rowClient, rowServer.port()));
        RecordingCallback rowCallback;
        auto map = CompositeMapGetter(rowClient, &rowCallback).getCompositeMap();
        ASSERT_TRUE(map);
        EXPECT_EQ(usages(*map), row.usages);
        for (const auto& label : row.labelsContain)
            EXPECT_NE(std::find(rowCallback.labels.begin(), rowCallback.labels.end(), label), rowCallback.labels.end())
                << label;
        for (const auto& layer : map->layers) {
            if (auto grid = dynamic_cast<const GridMapLayer*>(layer.get())) {
                // No row scripts "getmapdata#0", so the explore layer is present but has no cells.
                EXPECT_TRUE(grid->cells().empty());
            }
        }
    }
}

TEST_F(CompositeMapGetterTest, OneDockBecomesTheHomeDockEntryWithoutTags)
{
    // A single dock loses its own name and tags, while its pose and metadata are kept.
    device.result("gethomedocks", json::poseEntriesToJson({poseEntry("dock7", 3, {"x", "y"}, {{"m", "1"}})}));
    auto map = fetch();
    ASSERT_TRUE(map);
    const auto& docks = layer<PoseMapLayer>(*map, "home_dock_pose");
    ASSERT_EQ(docks.poses().size(), 1u);
    const auto& entry = docks.poses().at("home_dock");
    EXPECT_EQ(entry.name, "home_dock");
    EXPECT_TRUE(entry.tags.empty());
    EXPECT_EQ(entry.pose, poseEntry("dock7", 3).pose);
    EXPECT_EQ(entry.metadata.at("m"), "1");
    // Renaming the dock does not count as dropping an entry.
    EXPECT_TRUE(dropped.empty());
    const auto sent = commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string("gethomepose")), 0) << "no home pose when a dock came";
}

TEST_F(CompositeMapGetterTest, CancelledFromTheStartSendsNothing)
{
    callback.cancel = true;
    EXPECT_FALSE(fetch());
    EXPECT_TRUE(callback.labels.empty());
    // Waits up to 200 ms, so that a request still on its way would be noticed.
    EXPECT_FALSE(server.waitForRequests(1, 200ms));
}

// A cancel while a reply is outstanding ends the wait within a slice; the
// late reply then finds nobody.
TEST_F(CompositeMapGetterTest, CancelDuringAWaitEndsTheFetchWithoutAMap)
{
    device.script("getwalls", Reply::hold());
    std::thread canceller([&] {
        // The third request is "getwalls", after the known area and the explore map, so the cancel
        // falls into the wait for the held reply.
        if (server.waitForRequests(3, 5s))
            callback.cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch());
    canceller.join();
    // The default budget is 30 s, so ending below 5 s shows that the cancel ended the wait and not
    // a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    server.releaseHeld(server.heldRequestIds());
    // Nothing was sent after the cancelled request.
    EXPECT_EQ(commands().back(), "getwalls");
}

TEST_F(CompositeMapGetterTest, WaitBudgetDecidesTheTimeOut)
{
    // With zero slices the first wait fails, but its label has already been reported by then.
    RecordingCallback noBudget(0, 100);
    EXPECT_THROW(fetch(&noBudget), np::ConnectionTimeOutException);
    EXPECT_EQ(noBudget.labels, std::vector<std::string>{"known area of explore map"});

    device.script("getknownarea", Reply::ignore());
    // The budget is 3 x 50 ms, or 150 ms, for a reply that never comes.
    RecordingCallback shortBudget(3, 50);
    try {
        fetch(&shortBudget);
        ADD_FAILURE() << "no exception";
    } catch (const np::ConnectionTimeOutException& e) {
        EXPECT_EQ(e.message(), "connection timeout");
    }
}

// Errors other than "unsupported" end the whole fetch with their exception.
TEST_F(CompositeMapGetterTest, OtherDeviceErrorsEndTheFetch)
{
    device.script("getlines", Reply::deviceError("invalid_arguments"));
    EXPECT_THROW(fetch(), np::InvalidArgumentsException);
    // Scripting the same key again replaces the earlier reply. Now the command succeeds, but its
    // result is text instead of a list of lines, which is a parse error and not a device error.
    device.script("getlines", Reply::withResult(Json::Value("not lines")));
    EXPECT_THROW(fetch(), np::ParseInvalidException);
}

} // namespace

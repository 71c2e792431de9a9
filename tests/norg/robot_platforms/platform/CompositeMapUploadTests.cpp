/*
 * Uploads composite maps through TarnwellCorePlatform::setCompositeMap to a fake command server
 * and checks the commands it receives, the returned result and the upload report. Small builders
 * make the layers, mapOf joins them into a map, and the platform turns them into requests: first
 * the question for the map kinds, then the commands of the chosen layers, then the pose and the
 * reads that wait for map access. Two tests need no server and check the grid conversion and the
 * choice of layers by metadata alone. The failure tests separate errors that are noted in the
 * report from those that leave the call as exceptions.
 */
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/robot_platforms/TarnwellCorePlatform.h"
#include "tests/norg/robot_platforms/platform/PlatformTestSupport.h"

#include <functional>

namespace {

using namespace platform_test;
using norg::robot_platforms::bitmapMapFromGridLayer;
using norg::robot_platforms::CompositeMapUploadReport;
using norg::robot_platforms::LayerOutcome;
using norg::robot_platforms::selectCompositeMapLayers;
using norg::robot_platforms::TarnwellCorePlatform;

// Sets both the media type and the usage because the upload looks at both: a grid with another
// usage is not sent, nor is a rectangle area layer with the older type.
template <class Layer>
boost::shared_ptr<Layer> makeLayer(const char* type, const char* usage, core::Metadata metadata = {})
{
    auto layer = boost::make_shared<Layer>();
    layer->setType(type);
    layer->setUsage(usage);
    for (const auto& [k, v] : metadata)
        layer->metadata()[k] = v;
    return layer;
}

// The cell count is a separate argument and not width x height, so that a test can build a grid
// whose cells do not fill it, such as 99 cells for 10 x 10.
boost::shared_ptr<GridMapLayer> grid(int width, int height, double resolution, double x, double y,
    std::size_t cells, const char* usage = "explore", core::Metadata metadata = {})
{
    auto layer = makeLayer<GridMapLayer>(media_type::kGrid, usage, std::move(metadata));
    layer->setOrigin(core::Location{x, y, 0});
    layer->setDimension(width, height);
    layer->setResolution(float(resolution), float(resolution));
    layer->cells().assign(cells, 7);
    return layer;
}

boost::shared_ptr<LineMapLayer> lines(const char* usage, std::vector<std::string> keys, core::Metadata metadata = {})
{
    auto layer = makeLayer<LineMapLayer>(media_type::kLine, usage, std::move(metadata));
    double x = 0;
    // The key also becomes the line's name; the number sent as its id is later read from the key
    // by the upload.
    for (const auto& key : keys)
        layer->lines()[key] = LineEntry{key, {x, 1, 0}, {x + 1, 2, 0}, {}};
    return layer;
}

boost::shared_ptr<PoseMapLayer> poses(const char* usage, std::vector<std::string> names)
{
    auto layer = makeLayer<PoseMapLayer>(media_type::kPose, usage);
    // The x values count up from 1 in the order the names are given, not in key order. With {"b",
    // "a"}, b gets 1 and a gets 2, so a test can tell from x whose pose was sent.
    double x = 1;
    for (const auto& name : names)
        layer->poses()[name] = poseEntry(name, x++);
    return layer;
}

// The feature type decides the number the map is sent under: 4 goes to "setmapdata#72", 1 goes to
// "setmapdata#50", and 3 is not sent.
boost::shared_ptr<ImageFeaturesMapLayer> features(int featureType, const char* usage = "vslam")
{
    auto layer = makeLayer<ImageFeaturesMapLayer>(media_type::kImageFeatures, usage);
    layer->setFeatureType(featureType);
    layer->observations().push_back({1, core::Pose{1, 2, 3, 0, 0, 0}, {4, 5}});
    return layer;
}

// The media type is a parameter so that the same content can be built with the older type, which
// the upload leaves out.
boost::shared_ptr<RectangleAreaMapLayer> areas(const char* type)
{
    auto layer = makeLayer<RectangleAreaMapLayer>(type, "rectangle_area");
    layer->setId("a1");
    layer->areas().push_back(*sampleAreas().areaAt(0));
    return layer;
}

// Holds the layers by shared pointer, so a test can keep its own pointers and compare them with
// the layers chosen later.
CompositeMap mapOf(std::vector<boost::shared_ptr<MapLayer>> layers, core::Metadata metadata = {})
{
    CompositeMap map;
    map.layers = std::move(layers);
    map.metadata = std::move(metadata);
    return map;
}

// The commands after the layers: the pose, then the map access wait.
const std::vector<std::string> kPoseAndWait = {"setpose", "getknownarea", "getmapdata#0"};

// Appends b to a copy of a. Both operands are standard types, so the operator is found only by
// ordinary lookup and has to be declared in a scope visible to the tests. The left operand must be
// written out as a vector, since a braced list cannot be an operand.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using Requests = std::vector<FakeCommandServer::Request>;

FakeCommandServer::Request find(const Requests& requests, const std::string& key)
{
    for (const auto& r : requests) {
        if (requestKey(r) == key)
            return r;
    }
    // Reports the missing request without stopping, and the empty request returned lets the
    // caller's checks run on and fail by themselves.
    ADD_FAILURE() << "no request " << key;
    return {};
}

std::vector<std::string> keysOf(const Requests& requests)
{
    return mapTraffic(requests);
}

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device answers true by default, which suits commands that set something. These three
        // are questions that need data in their replies. The first two are read after the pose,
        // and the empty list of kinds means that no map has to be emptied.
        device.result("getknownarea", json::rectangleFToJson(core::RectangleF(0, 0, 1, 1)));
        device.result("getmapdata#0", json::mapToJson(sampleBitmap()));
        device.result("getmapkinds", mapKindsReply({}));
        impl->connect("127.0.0.1", server.port());
        // The platform is made from the implementation after that has connected, so a test can
        // upload at once.
        platform = std::make_unique<TarnwellCorePlatform>(impl);
    }
    std::vector<std::string> commands() const { return keysOf(server.requests()); }

    // The server has to be declared before the device that is built on it, and it outlives the
    // platform and its implementation on destruction.
    FakeCommandServer server;
    ScriptedDevice device{server, Reply::withResult(Json::Value(true))};
    boost::shared_ptr<TarnwellCorePlatformImpl> impl = boost::make_shared<TarnwellCorePlatformImpl>();
    std::unique_ptr<TarnwellCorePlatform> platform;
    CompositeMapUploadReport report;
};

// What each kind of map sends, checked as the commands the device received.
TEST_F(UploadTest, EachLayerSendsItsCommands)
{
    struct Row {
        const char* name;
        CompositeMap map;
        std::vector<int> deviceKinds; // empty: "getmapkinds" unsupported
        std::vector<std::string> expected;
        // May be null when the order of the commands is all a row has to show.
        std::function<void(const Requests&)> check;
    };
    // Expected lists start with "getmapkinds", which goes before any layer, and end with the pose
    // and the wait. The kinds matter after the layers: one that the device has and no layer
    // covered can get an empty map, as 72 does when feature type 3 is skipped. With kinds 72, 50,
    // 70 and 20, two layers cover 72 and 50, 70 is emptied, and 20 is left alone.
    const std::vector<Row> rows = {
        {"explore grid as a bitmap map", mapOf({grid(100, 50, 0.05, -2.5, -1.25, 5000)}), {},
            std::vector<std::string>{"getmapkinds", "setmapdata#0"} + kPoseAndWait,
            [](const Requests& t) {
                const auto args = find(t, "setmapdata#0").args;
                EXPECT_EQ(args["type"].asInt(), 0);
                EXPECT_FALSE(args["partially"].asBool());
                // The layer's origin goes out unchanged as the real position, and the dimensions
                // stay in cells, not metres.
                EXPECT_DOUBLE_EQ(args["map"]["real_x"].asDouble(), -2.5);
                EXPECT_DOUBLE_EQ(args["map"]["real_y"].asDouble(), -1.25);
                EXPECT_EQ(args["map"]["dimension_x"].asInt(), 100);
                EXPECT_EQ(args["map"]["dimension_y"].asInt(), 50);
                EXPECT_FLOAT_EQ(args["map"]["resolution"].asFloat(), 0.05f);
            }},
        {"only the explore grid is sent", mapOf({grid(2, 2, 0.1, 0, 0, 4, "other")}), {},
            std::vector<std::string>{"getmapkinds"} + kPoseAndWait, nullptr},
        {"empty tracks: clear and add; empty walls: clear only",
            mapOf({lines("virtual_walls", {}), lines("virtual_tracks", {})}), {},
            std::vector<std::string>{"getmapkinds", "clearwalls", "clearlines", "addlines"} + kPoseAndWait,
            [](const Requests& t) {
                // The layer's usage is "virtual_tracks", but the command carries the singular
                // form, in the clear as well as in the add.
                EXPECT_EQ(find(t, "clearlines").args["usage"].asString(), "virtual_track");
                EXPECT_EQ(find(t, "addlines").args["usage"].asString(), "virtual_track");
            }},
        {"line ids from their keys", mapOf({lines("virtual_walls", {"17", "abc", " -3x"})}), {},
            std::vector<std::string>{"getmapkinds", "clearwalls", "addwalls"} + kPoseAndWait,
            [](const Requests& t) {
                // Lines go in key order: " -3x", "17", "abc".
                const auto sent = json::linesFromJson(find(t, "addwalls").args);
                ASSERT_EQ(sent.size(), 3u);
                // The id is the number at the start of the key: the blank is skipped and reading
                // stops at "x", giving -3, which as an unsigned 32-bit value is 4294967293. "abc"
                // has no number and gives 0.
                EXPECT_EQ(sent[0].id, std::uint32_t(-3));
                EXPECT_EQ(sent[1].id, 17u);
                EXPECT_EQ(sent[2].id, 0u);
            }},
        {"home docks in key order, home pose of the first", mapOf({poses("home_dock_pose", {"b", "a"})}), {},
            std::vector<std::string>{"getmapkinds", "sethomedocks", "sethomepose"} + kPoseAndWait,
            [](const Requests& t) {
                const auto docks = find(t, "sethomedocks").args;
                ASSERT_EQ(docks.size(), 2u);
                // The docks were added as b, then a, but the layer keeps them sorted by key, so a
                // is first and supplies the home pose.
                EXPECT_EQ(docks[0]["name"].asString(), "a");
                EXPECT_EQ(docks[1]["name"].asString(), "b");
                EXPECT_EQ(json::poseFromJson(find(t, "sethomepose").args).x, 2.0) << "the pose of a";
            }},
        {"points of interest and landmarks",
            mapOf({poses("point_of_interest", {"p"}), poses("landmark", {"l1", "l2"})}), {},
            std::vector<std::string>{"getmapkinds", "setpois", "setlaserlandmarks"} + kPoseAndWait, nullptr},
        {"feature type 3 skipped; kind 72 emptied", mapOf({features(3)}), {72},
            std::vector<std::string>{"getmapkinds", "setmapdata#72"} + kPoseAndWait,
            [](const Requests& t) { EXPECT_EQ(find(t, "setmapdata#72").args["type"].asInt(), 2); }},
        {"an image-features layer covers its kind", mapOf({features(4), features(1, "dbow")}), {72, 50, 70, 20},
            std::vector<std::string>{"getmapkinds", "setmapdata#72", "setmapdata#50", "setmapdata#70"}
                + kPoseAndWait,
            nullptr},
        {"no map kinds: no empty maps", mapOf({features(3)}), {}, std::vector<std::string>{"getmapkinds"} + kPoseAndWait,
            nullptr},
        {"rectangle areas; the old type is not sent",
            mapOf({areas(media_type::kRectangleArea), areas("vnd.corvane.map-layer/vnd.rectangle-area-map+binary")}),
            {}, std::vector<std::string>{"getmapkinds", "setmapdata#80"} + kPoseAndWait,
            [](const Requests& t) {
                const auto args = find(t, "setmapdata#80").args;
                EXPECT_EQ(args["type"].asInt(), 3);
                EXPECT_EQ(args["map"]["id"].asString(), "a1");
            }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A server of its own gives each row an empty request list, which the exact comparison
        // below depends on.
        FakeCommandServer rowServer;
        ScriptedDevice rowDevice(rowServer, Reply::withResult(Json::Value(true)));
        rowDevice.result("getknownarea", json::rectangleFToJson(core::RectangleF(0, 0, 1, 1)));
        rowDevice.result("getmapdata#0", json::mapToJson(sampleBitmap()));
        if (row.deviceKinds.empty()) {
            // A device without this command is not an error for the upload; it then sends no empty
            // maps.
            rowDevice.script("getmapkinds", Reply::deviceError("unsupported_command"));
        } else {
            Json::Value kinds(Json::arrayValue);
            for (int k : row.deviceKinds)
                kinds.append(k);
            rowDevice.result("getmapkinds", kinds);
        }
        auto rowImpl = boost::make_shared<TarnwellCorePlatformImpl>();
        rowImpl->connect("127.0.0.1", rowServer.port());
        TarnwellCorePlatform rowPlatform(rowImpl);
        EXPECT_TRUE(rowPlatform.setCompositeMap(row.map, core::Pose{}, {}));
        // One copy of the requests serves both the order check and the row's own check.
        const Requests sent = rowServer.requests();
        EXPECT_EQ(keysOf(sent), row.expected);
        if (row.check)
            row.check(sent);
    }
}

TEST(GridConversionTest, AreaCoversTheCellsFromTheOrigin)
{
    auto bitmap = bitmapMapFromGridLayer(*grid(100, 50, 0.05, -2.5, -1.25, 5000));
    const auto area = bitmap.getImpl()->getMapArea();
    EXPECT_FLOAT_EQ(area.x, -2.5f);
    EXPECT_FLOAT_EQ(area.y, -1.25f);
    // The size is cells times resolution: 100 x 0.05 = 5.0 wide and 50 x 0.05 = 2.5 high, starting
    // at the origin and not centred on it.
    EXPECT_FLOAT_EQ(area.width, 5.0f);
    EXPECT_FLOAT_EQ(area.height, 2.5f);
    EXPECT_EQ(bitmap.getImpl()->getMapData().size(), 5000u);
}

TEST(LayerSelectionTest, DefaultGroupOrderAndFilter)
{
    // The map's "default" is matched against a layer's "order". These three have order 1, order 2
    // and none at all.
    auto one = lines("virtual_walls", {}, {{"order", "1"}, {"floor", "2"}});
    auto two = lines("virtual_walls", {}, {{"order", "2"}});
    auto none = lines("virtual_walls", {}, {});
    struct Row {
        const char* name;
        core::Metadata mapMetadata;
        core::Metadata filter;
        std::vector<boost::shared_ptr<MapLayer>> expected;
    };
    // An absent default and an empty one differ: the first chooses all layers, the second just
    // those without an order. In the last row the default names order 2, but the filter decides
    // and order 1 is chosen.
    const Row rows[] = {
        {"no default, no filter: every layer", {}, {}, {one, two, none}},
        {"default 1: the order-1 layers", {{"default", "1"}}, {}, {one}},
        {"empty default: layers without order", {{"default", ""}}, {}, {none}},
        {"default matching nothing", {{"default", "9"}}, {}, {}},
        {"a filter ignores the default", {{"default", "2"}}, {{"order", "1"}, {"floor", "2"}}, {one}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<boost::shared_ptr<MapLayer>> chosen;
        selectCompositeMapLayers(mapOf({one, two, none}, row.mapMetadata), chosen, row.filter);
        // Compares pointers, so the chosen layers must be the same objects as in the map, in the
        // map's order.
        EXPECT_EQ(chosen, row.expected);
    }
}

TEST_F(UploadTest, NoChosenLayerLeavesTheDeviceAlone)
{
    // The layer has order 2 and the default is 1, so nothing is chosen. The result is false, and
    // neither the pose nor the wait follows; the map kinds are asked for before that is known.
    EXPECT_FALSE(platform->setCompositeMap(mapOf({lines("virtual_walls", {"1"}, {{"order", "2"}})}, {{"default", "1"}}),
        core::Pose{}, {}));
    EXPECT_EQ(commands(), std::vector<std::string>{"getmapkinds"});
}

TEST_F(UploadTest, DefaultGroupUploadsOnlyItsLayers)
{
    EXPECT_TRUE(platform->setCompositeMap(mapOf({lines("virtual_walls", {"1"}, {{"order", "1"}}),
                                                    lines("virtual_tracks", {"2"}, {{"order", "2"}})},
                                              {{"default", "1"}}),
        core::Pose{}, {}));
    // The tracks have order 2, so even their clear is missing and the device keeps the tracks it
    // has.
    EXPECT_EQ(commands(), (std::vector<std::string>{"getmapkinds", "clearwalls", "addwalls"} + kPoseAndWait));
}

// A grid whose cells do not fill its dimension never reaches the device.
TEST_F(UploadTest, GridWithWrongCellCountIsReportedNotSent)
{
    // The first grid has 99 cells where 10 x 10 needs 100; the second has a negative width. Both
    // are noted as failed, yet the result stays true and the pose is still sent.
    EXPECT_TRUE(platform->setCompositeMap(mapOf({grid(10, 10, 0.1, 0, 0, 99), grid(-1, 4, 0.1, 0, 0, 0)}),
        core::Pose{}, {}, &report));
    EXPECT_EQ(commands(), (std::vector<std::string>{"getmapkinds"} + kPoseAndWait));
    ASSERT_EQ(report.failedLayers.size(), 2u);
    EXPECT_NE(report.failedLayers[0].find("99 cells do not fill 10 x 10"), std::string::npos);
}

// Which failures the upload absorbs (listed in the report) and which end it.
TEST_F(UploadTest, FailuresAreAbsorbedOrPassedByStep)
{
    // One layer of each uploaded kind except the grid, so a row can make any single step fail
    // while the others succeed.
    const CompositeMap everything = mapOf({lines("virtual_walls", {"1"}), poses("home_dock_pose", {"d"}),
        poses("point_of_interest", {"p"}), poses("landmark", {"l"}), features(4),
        makeLayer<PointsMapLayer>(media_type::kPoints, "pointsmap"), areas(media_type::kRectangleArea)});
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, Reply>> replies;
        bool passes; // the exception leaves setCompositeMap
        // Compared only in rows that do not throw, so the 0 in the throwing rows says nothing
        // about the report.
        std::size_t failedLayers;
        // What the layers the device did not take whole hold, judged from
        // its answers to all of each layer's requests.
        std::vector<std::pair<std::string, LayerOutcome>> notReplaced = {};
    };
    // Outcomes follow from the answers to a layer's requests. Lines take a clear and an add: a
    // failed clear means Refused, while a good clear with a failed add means Cleared, since the
    // old lines are gone. The dock layer takes the docks and the home pose, so one success and one
    // failure make it Partly. The last two rows expect nothing here: the map kinds fail before any
    // layer is sent, and the pose fails after all layers were taken.
    const Row rows[] = {
        {"lines: any error absorbed", {{"clearwalls", Reply::deviceError("invalid_arguments")}}, false, 1,
            {{"virtual_walls", LayerOutcome::Refused}}},
        {"lines: a false clear skips the add", {{"clearwalls", Reply::withResult(Json::Value(false))}}, false, 1,
            {{"virtual_walls", LayerOutcome::Refused}}},
        {"lines: a refused add leaves them cleared", {{"addwalls", Reply::withResult(Json::Value(false))}}, false, 1,
            {{"virtual_walls", LayerOutcome::Cleared}}},
        {"lines: an add answered with an error leaves them cleared",
            {{"addwalls", Reply::deviceError("invalid_data")}}, false, 1,
            {{"virtual_walls", LayerOutcome::Cleared}}},
        // The home pose goes also when the docks were refused: the layer is partly the file's.
        {"docks, pois, landmarks: unsupported absorbed",
            {{"sethomedocks", Reply::deviceError("unsupported_command")},
                {"setpois", Reply::deviceError("unsupported_command")},
                {"setlaserlandmarks", Reply::deviceError("unsupported_command")}},
            false, 3,
            {{"home_dock_pose", LayerOutcome::Partly}, {"point_of_interest", LayerOutcome::Refused},
                {"landmark", LayerOutcome::Refused}}},
        {"docks: other errors pass", {{"sethomedocks", Reply::deviceError("invalid_arguments")}}, true, 0,
            {{"home_dock_pose", LayerOutcome::Refused}}},
        {"home pose: every error passes", {{"sethomepose", Reply::deviceError("unsupported_command")}}, true, 0,
            {{"home_dock_pose", LayerOutcome::Partly}}},
        {"optional maps: any error absorbed",
            {{"setmapdata#72", Reply::deviceError("invalid_data")}, {"setmapdata#20", Reply::deviceError("invalid_data")},
                {"setmapdata#80", Reply::withResult(Json::Value(false))}},
            false, 3,
            {{"vslam", LayerOutcome::Refused}, {"pointsmap", LayerOutcome::Refused},
                {"rectangle_area", LayerOutcome::Refused}}},
        {"map kinds: other errors pass", {{"getmapkinds", Reply::deviceError("operation_fail")}}, true, 0},
        {"pose: errors pass", {{"setpose", Reply::deviceError("invalid_arguments")}}, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeCommandServer rowServer;
        ScriptedDevice rowDevice(rowServer, Reply::withResult(Json::Value(true)));
        rowDevice.result("getknownarea", json::rectangleFToJson(core::RectangleF(0, 0, 1, 1)));
        rowDevice.result("getmapdata#0", json::mapToJson(sampleBitmap()));
        // Kind 72 is covered by the feature layer of type 4, so no empty map is expected for it.
        rowDevice.result("getmapkinds", mapKindsReply({72}));
        // Runs after the common replies so that a row can replace them, as the "getmapkinds" row
        // does.
        for (const auto& [key, reply] : row.replies)
            rowDevice.script(key, reply);
        auto rowImpl = boost::make_shared<TarnwellCorePlatformImpl>();
        rowImpl->connect("127.0.0.1", rowServer.port());
        TarnwellCorePlatform rowPlatform(rowImpl);
        CompositeMapUploadReport rowReport;
        // Reads the report when called, not when defined, so both branches below can use it after
        // the upload has returned or thrown.
        const auto notReplaced = [&] {
            std::vector<std::pair<std::string, LayerOutcome>> out;
            for (const auto& layer : rowReport.layers)
                if (outcomeOf(layer) != LayerOutcome::Replaced)
                    out.emplace_back(layer.layer, outcomeOf(layer));
            return out;
        };
        if (row.passes) {
            // Catches the common base, since the rows lead to different exception types. The
            // report must already hold the outcomes reached before the throw.
            EXPECT_THROW(rowPlatform.setCompositeMap(everything, core::Pose{}, {}, &rowReport),
                norg::system::detail::ExceptionBase);
            EXPECT_EQ(notReplaced(), row.notReplaced) << "what the device answered before the failure";
            continue;
        }
        EXPECT_TRUE(rowPlatform.setCompositeMap(everything, core::Pose{}, {}, &rowReport));
        EXPECT_EQ(rowReport.failedLayers.size(), row.failedLayers);
        EXPECT_EQ(notReplaced(), row.notReplaced);
        const auto sent = keysOf(rowServer.requests());
        // The last three commands are those of kPoseAndWait, so an absorbed failure did not cut
        // the upload short.
        EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()), kPoseAndWait) << "the upload went on";
        // Holds in the row with refused docks too, because an unsupported "sethomedocks" does not
        // stop the home pose.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string("sethomepose")), 1);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string("setmapdata#72")), 1)
            << "a refused image-features layer still counts as set: no empty map after it";
    }
}

TEST_F(UploadTest, ARefusedPoseMakesTheResultFalseWithoutWaiting)
{
    // The pose comes after the layers, so the tracks have already been changed when it is refused,
    // and nothing is sent to restore them. The two reads that wait for map access are left out.
    device.script("setpose", Reply::withResult(Json::Value(false)));
    EXPECT_FALSE(platform->setCompositeMap(mapOf({lines("virtual_tracks", {})}), core::Pose{}, {}));
    EXPECT_EQ(commands(), (std::vector<std::string>{"getmapkinds", "clearlines", "addlines", "setpose"}));
}

} // namespace

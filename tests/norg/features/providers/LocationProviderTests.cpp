/*
 * Drives the location provider against the fake server and checks both directions of an exchange:
 * the command and argument text that leave, and the value the caller gets from the reply. The
 * first test feeds a table to runTable, which installs a row's reply, runs its call and compares
 * the one request that resulted. The second covers results handed back through an out parameter,
 * where an absent value is a normal answer. The third covers a query answered without the server.
 * Expected arguments are compared as compact text, so member order and number format count.
 */
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/MapJson.h"
#include "norg/codec/PoseEntryJson.h"
#include "tests/norg/features/providers/ProviderFixture.h"

namespace {

using namespace provider_test;
namespace json = norg::system::serialization::json;

// The order is x, y, z, yaw and two zero angles. The fractions are exact in binary, so decoded
// poses can be compared with ==.
const core::Pose kPose{1.5, -2, 0, 0.25, 0, 0};
// Serves both as a reply to decode and as expected argument text, for example of setPose. In the
// second role it is matched as a string, so the members must stay in alphabetical order and whole
// numbers must keep their .0.
const char* const kPoseJson = R"({"pitch":0.0,"roll":0.0,"x":1.5,"y":-2.0,"yaw":0.25,"z":0.0})";

core::PoseEntry dock(const std::string& name)
{
    core::PoseEntry entry;
    entry.name = name;
    entry.tags = {"charger"};
    entry.pose = kPose;
    entry.flags = 2;
    entry.metadata = {{"floor", "3"}};
    return entry;
}

// The grid is 2 by 2, so cells must hold four bytes. The origin is (-1, 2), a cell is 0.05 wide
// and 42 is the timestamp.
flp::BitmapMap bitmap(std::vector<std::uint8_t> cells)
{
    flp::BitmapMap map(flp::makeBitmapMapImpl());
    map.setMapData(-1.0f, 2.0f, 2, 2, 0.05f, cells, 42);
    return map;
}

// Every forwarded operation: its command, its arguments on the wire, and the
// reply's value handed back unchanged (false passes as false).
TEST_F(ProviderTest, LocationProviderOperationsSendTheirCommandAndReturnTheReply)
{
    LocationProviderImpl& lp = *location;
    // Given as x, y, width, height. 0.5f is exact, so widening it to double still prints 0.5 in
    // the expected text; a value such as 0.1f would not print as 0.1.
    const core::RectangleF area(1, 2, 3, 0.5f);
    // The last cell has its high bit set: 0x81 is 129 unsigned but -127 signed, so the round trip
    // also covers cells that are negative as signed bytes.
    const flp::Map map = bitmap({0, 1, 2, 0x81});
    // The argument object that setMap sends by itself and setMapAndPose sends as the first element
    // of an array, before the pose. Kind 72 is VslamMap and type 0 is Bitmap.
    const std::string package =
        R"({"kind":72,"map":)" + compactJsonText(json::mapToJson(map)) + R"(,"partially":true,"type":0})";
    // Rows with this reply expect false, while rows with std::nullopt get true from runTable.
    // Using both shows that the result comes from the reply and is not a constant.
    const Json::Value no(false);
    const core::PoseEntry entry = dock("dock-1");
    const std::string entryJson = compactJsonText(json::poseEntryToJson(entry));
    const std::vector<core::Line> lines{{{0.5f, 1}, {2, 1}, 7, {}}};
    // The lines arrive inside an object under "lines", not as a bare array, so the provider has to
    // unwrap them.
    Json::Value linesReply;
    linesReply["lines"] = Json::Value(Json::arrayValue);
    linesReply["lines"].append(json::lineToJson(lines[0]));
    const std::vector<core::KeyFramePose> frames{{9, 1000, 1, 2, 0, 0.5, 0, 0}};
    flp::RobotFloorStatus floor{"B", "3", std::string("lift-1")};

    // The lambdas capture the locals above by reference, which works because runTable calls them
    // before it returns. A row that sends more or fewer than one request makes runTable return at
    // once, so the rows after it do not run; a wrong command, argument or result lets the table go
    // on.
    runTable({
        {"getMapKinds", "getmapkinds", "null", parsedJson("[0,72]"),
            [&] { EXPECT_EQ(lp.getMapKinds(), (flp::MapKinds{flp::MapKind::ExploreMap, flp::MapKind::VslamMap})); }},
        {"getMap passes any kind but the operational one through", "getmapdata",
            R"({"area":{"height":0.5,"width":3.0,"x":1.0,"y":2.0},"kind":61,"partially":false,"type":0})",
            json::mapToJson(map),
            [&] {
                // 61 is cast from a bare number to show that the kind reaches the wire as given.
                // The operational kind would send three requests, for the map, the configuration
                // and the tracks, and so cannot be a row of this table.
                auto got = lp.getMap(flp::MapType::Bitmap, area, static_cast<flp::MapKind>(61));
                EXPECT_EQ(got.getImpl()->getMapData(), (std::vector<std::uint8_t>{0, 1, 2, 0x81}));
            }},
        {"setMap", "setmapdata", package, no,
            [&] { EXPECT_FALSE(lp.setMap(map, flp::MapType::Bitmap, flp::MapKind::VslamMap, true)); }},
        {"setMapAndPose", "setmapandpose", "[" + package + "," + kPoseJson + "]", std::nullopt,
            [&] { EXPECT_TRUE(lp.setMapAndPose(kPose, map, flp::MapType::Bitmap, flp::MapKind::VslamMap, true)); }},
        {"getKnownArea", "getknownarea", R"({"kind":80,"partially":false,"type":3})",
            parsedJson(R"({"x":-1,"y":2,"width":4,"height":5})"),
            [&] {
                const auto known = lp.getKnownArea(flp::MapType::RectangleArea, flp::MapKind::RectangleAreaMap);
                // The four numbers in the reply all differ, so a mix-up of position and size would
                // show in x or height.
                EXPECT_EQ(known.x, -1.0f);
                EXPECT_EQ(known.height, 5.0f);
            }},
        {"clearMap", "clearmap", "50", no, [&] { EXPECT_FALSE(lp.clearMap(flp::MapKind::DbowMap)); }},
        {"clearMapAndResetOrigin", "clearmapandresetorigin", "72", std::nullopt,
            [&] { EXPECT_TRUE(lp.clearMapAndResetOrigin(flp::MapKind::VslamMap)); }},
        {"getLocation", "getlocation", "null", parsedJson(R"({"x":1.5,"y":-2,"z":0.25})"),
            [&] { EXPECT_EQ(lp.getLocation(), (core::Location{1.5, -2, 0.25})); }},
        {"getPose", "getpose", "null", parsedJson(kPoseJson), [&] { EXPECT_EQ(lp.getPose(), kPose); }},
        {"getOdoPose", "getodopose", "null", parsedJson(kPoseJson), [&] { EXPECT_EQ(lp.getOdoPose(), kPose); }},
        {"setPose", "setpose", kPoseJson, std::nullopt, [&] { EXPECT_TRUE(lp.setPose(kPose)); }},
        {"getLocalization", "getlocalization", "null", no, [&] { EXPECT_FALSE(lp.getLocalization()); }},
        {"setLocalization", "setlocalization", R"({"value":true})", std::nullopt,
            [&] { EXPECT_TRUE(lp.setLocalization(true)); }},
        {"getUpdate", "getupdate", R"({"kind":72})", std::nullopt,
            [&] { EXPECT_TRUE(lp.getUpdate(flp::MapKind::VslamMap)); }},
        {"setUpdate", "setupdate", R"({"kind":50,"value":true})", no,
            [&] { EXPECT_FALSE(lp.setUpdate(true, flp::MapKind::DbowMap)); }},
        {"getLoopClosure", "getloopclosure", "null", std::nullopt, [&] { EXPECT_TRUE(lp.getLoopClosure()); }},
        {"setLoopClosure", "setloopclosure", R"({"value":false})", std::nullopt,
            [&] { EXPECT_TRUE(lp.setLoopClosure(false)); }},
        {"setLoopClosureArea", "setloopclosurearea", R"({"area":{"height":0.5,"width":3.0,"x":1.0,"y":2.0}})",
            std::nullopt, [&] { EXPECT_TRUE(lp.setLoopClosureArea(area)); }},
        {"getLocalizationQuality", "getlocalizationquality", "null", Json::Value(87),
            [&] { EXPECT_EQ(lp.getLocalizationQuality(), 87); }},
        {"getAuxLocation", "getauxlocation", "null",
            parsedJson(R"({"id":7,"location":{"x":1.5,"y":-2},"circular_error_probability":0.25,"tags":["dock"]})"),
            [&] {
                const auto aux = lp.getAuxLocation();
                EXPECT_EQ(aux.id, 7u);
                EXPECT_EQ(aux.location.x, 1.5);
                EXPECT_EQ(aux.tags, std::vector<std::string>{"dock"});
            }},
        {"setHomePose", "sethomepose", kPoseJson, no, [&] { EXPECT_FALSE(lp.setHomePose(kPose)); }},
        {"getHomeDocks", "gethomedocks", "null", parsedJson("[" + entryJson + "]"),
            [&] { EXPECT_EQ(lp.getHomeDocks(), flp::PoseEntries{entry}); }},
        {"setHomeDocks", "sethomedocks", "[" + entryJson + "]", std::nullopt,
            [&] { EXPECT_TRUE(lp.setHomeDocks({entry})); }},
        {"registerHomeDock", "registerhomedock", R"({"metadata":{"floor":"3"}})", parsedJson(entryJson),
            [&] { EXPECT_EQ(lp.registerHomeDock({{"floor", "3"}}), entry); }},
        {"addHomeDock", "addhomedock", entryJson, parsedJson(entryJson),
            [&] { EXPECT_EQ(lp.addHomeDock(entry), entry); }},
        {"editHomeDock", "edithomedock", entryJson, std::nullopt, [&] { EXPECT_TRUE(lp.editHomeDock(entry)); }},
        {"eraseHomeDock", "erasehomedock", R"("dock-1")", no, [&] { EXPECT_FALSE(lp.eraseHomeDock("dock-1")); }},
        {"clearHomeDocks", "clearhomedocks", "null", std::nullopt, [&] { EXPECT_TRUE(lp.clearHomeDocks()); }},
        {"getAuxLocalizationStatus", "getauxlocalizationstatus", R"({"source":3})",
            parsedJson(R"({"source":3,"enableMapUpdate":true,"isSupported":true,"secondsSinceLastReport":12})"),
            [&] {
                EXPECT_EQ(lp.getAuxLocalizationStatus(flp::AuxLocalizationSource(3)),
                    (flp::AuxLocalizationStatus{3, true, true, 12}));
            }},
        {"updateRobotFloorStatus", "updaterobotfloorstatus", compactJsonText(json::robotFloorStatusToJson(floor)),
            std::nullopt, [&] { EXPECT_TRUE(lp.updateRobotFloorStatus(floor)); }},
        {"getTagPose with a tag in sight", "gettagpose", "null",
            parsedJson(std::string(R"({"tagIds":[4,5],"pose":)") + kPoseJson + "}"),
            [&] { EXPECT_TRUE(lp.getTagPose() == (core::VisualTagPose{{4, 5}, kPose})); }},
        {"getTagPose without", "gettagpose", "null", parsedJson(R"({"optional":false})"),
            [&] { EXPECT_FALSE(lp.getTagPose()); }},
        {"searchAttainableTarget", "serachattainabletarget",
            R"({"end":{"x":3.0,"y":4.0,"z":0.0},"serachdistance":2.5,"start":{"x":1.0,"y":0.0,"z":0.0}})",
            parsedJson(R"({"x":2.5,"y":3,"z":0})"),
            [&] {
                // The command and the serachdistance member are matched letter for letter, so both
                // spellings must stay as they are in this row. The 2.5f argument becomes that
                // member.
                EXPECT_EQ(lp.searchAttainableTarget({1, 0, 0}, {3, 4, 0}, 2.5f), (core::Location{2.5, 3, 0}));
            }},
        {"getCorridorBoundaries", "getcorridorboundaries", R"({"max_distance":4.0,"min_length":1.5})", linesReply,
            [&] { EXPECT_EQ(lp.getCorridorBoundaries(1.5f, 4.0f), lines); }},
        {"resetLocalizationStatus", "resetlocalizationstatus", "null", no,
            [&] { EXPECT_FALSE(lp.resetLocalizationStatus()); }},
        {"getKeyFramePoses", "getkeyframeposes", R"({"num":5})", json::keyFramePosesToJson(frames),
            [&] { EXPECT_EQ(lp.getKeyFramePoses(5), frames); }},
    });
}

// Optional replies fill the caller's value only when the device has one.
TEST_F(ProviderTest, OptionalRepliesSetTheOutValueOnlyWhenPresent)
{
    LocationProviderImpl& lp = *location;
    // Differs from kPose in each component, so a partly written pose equals neither of the two.
    const core::Pose sentinel{9, 9, 9, 9, 9, 9};
    const flp::RobotFloorStatus floor{"B", "3", std::string("lift-1")};
    core::Imu imuSentinel;
    imuSentinel.timestamp = 99;

    // Replies stay installed per command until replaced, so all three can be set before the first
    // call.
    replyJson("gethomepose", kPoseJson);
    replyJson("getrobotfloorstatus", compactJsonText(json::robotFloorStatusToJson(floor)));
    replyJson("getimuinrobotcoordinate", R"({"timestamp":5,"quaternion":{"x":0,"y":0,"z":0,"w":1}})");
    core::Pose pose = sentinel;
    flp::RobotFloorStatus floorOut;
    core::Imu imu = imuSentinel;
    EXPECT_TRUE(lp.getHomePose(pose));
    EXPECT_EQ(pose, kPose);
    EXPECT_TRUE(lp.getRobotFloorStatus(floorOut));
    EXPECT_EQ(floorOut, floor);
    EXPECT_TRUE(lp.getImuInRobotCoordinate(imu));
    EXPECT_EQ(imu.timestamp, 5u);

    {
        // An object holding "optional": false stands for "no value". It replaces the earlier
        // replies, and the same three calls must now return false rather than throw for a missing
        // pose, floor or timestamp.
        for (const char* command : {"gethomepose", "getrobotfloorstatus", "getimuinrobotcoordinate"})
            replyJson(command, R"({"optional":false})");
        // The first half overwrote the out values, so they are set to known contents again;
        // otherwise an unchanged value could not be told from one left by the earlier replies.
        pose = sentinel;
        floorOut = floor;
        imu = imuSentinel;
        EXPECT_FALSE(lp.getHomePose(pose));
        EXPECT_EQ(pose, sentinel);
        EXPECT_FALSE(lp.getRobotFloorStatus(floorOut));
        EXPECT_EQ(floorOut, floor);
        EXPECT_FALSE(lp.getImuInRobotCoordinate(imu));
        EXPECT_EQ(imu, imuSentinel);
    }
}

// The only map type is the bitmap; asking costs no request, connected or not.
TEST_F(ProviderTest, AvailableMapTypesSendNothing)
{
    EXPECT_EQ(location->getAvailableMapTypes(), flp::MapTypes{flp::MapType::Bitmap});
    // This client was not passed to connectClient, so an answer here shows that the call does not
    // depend on a connection.
    const TarnwellLocationProviderImpl unconnected(boost::make_shared<TarnwellTcpClient>());
    EXPECT_EQ(const_cast<TarnwellLocationProviderImpl&>(unconnected).getAvailableMapTypes(),
        flp::MapTypes{flp::MapType::Bitmap});
    // SetUp has already connected the fixture's client, so the zero also relies on connecting not
    // being counted as a request.
    EXPECT_EQ(server.requestCount(), 0u);
}

} // namespace

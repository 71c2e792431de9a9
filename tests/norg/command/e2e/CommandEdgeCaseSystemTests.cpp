/*
 * Checks the exact command name and JSON arguments that selected calls send, and then the calls
 * that must send nothing: those refused with an exception and those answered as unsupported. The
 * table of requests runs one row at a time against the fixture's server and waits for each
 * completion before it reads the last request. The tests for unsent calls end with one getPose and
 * expect a request count of one, so anything written earlier would show up in the count.
 */
#include "tests/norg/command/e2e/CommandClientFixture.h"

#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/core/exceptions/TarnwellErrorCategory.h"
#include "norg/core/exceptions/TarnwellErrorHandler.h"
#include "norg/transport/AsyncSynchronizer.h"

#include <cstring>

namespace {

using namespace command_test;
namespace cmd = norg::robot_platforms::detail::command;

// One call and the request it must produce. The call receives the client and the completion as
// parameters, so a row captures nothing from the test.
struct EdgeCase {
    const char* name;
    std::function<void(TarnwellTcpClient&, Done)> call;
    const char* command;
    const char* args; // compact JSON
};

// Lets a row write nested arguments as JSON text, read by the same parseFrameJson that the frame
// code provides.
Json::Value parsed(const char* text)
{
    Json::Value value;
    norg::robot_platforms::detail::parseFrameJson(text, text + std::strlen(text), value);
    return value;
}

// Sets only the id and leaves the rest at its defaults. The moveLine row compares the whole
// encoded line with a fixed text, so a changed default that takes part in the encoding changes
// that expected text too.
cmd::Line lineWithId(std::uint32_t id)
{
    cmd::Line line;
    line.id = id;
    return line;
}

// Line commands depend on the usage: removeLineById with usage 0 goes out as clearwallbyid, while
// moveLine with the same usage stays moveline. Both still carry the usage as text, virtual_wall.
TEST_F(CommandClientTest, ArgumentEdgeCasesOfTheSystemArtifactSweepAndPeripheralRows)
{
    using Usage = cmd::ArtifactUsage;
    // Json::Value keeps object members sorted by name, so the expected texts list them
    // alphabetically, whatever the order of the call's parameters. The tokens of 3000000000 lie
    // above 2147483647, the largest signed 32-bit value; passed through a signed int they would
    // come out as -1294967296.
    const std::vector<EdgeCase> cases = {
        {"clearRobotHealth bare", [](auto& c, Done d) { c.clearRobotHealth(3, completion<void>(d)); },
            "clearrobothealth", "3"},
        {"getPrivateConfig bare", [](auto& c, Done d) {
             // The enum value is the whole of the arguments, a bare 0 with no object around it.
             c.getPrivateConfig(cmd::PrivateConfigType(0), completion<cmd::TarnwellPrivateConfig>(d)); },
            "getprivateconfig", "0"},
        {"heartbeat start", [](auto& c, Done d) { c.startHeartbeat(10, completion<unsigned int>(d)); }, "heartbeat",
            R"({"operation":"start","timeout":10})"},
        {"heartbeat synctime", [](auto& c, Done d) { c.syncTime(completion<Json::Value>(d)); }, "heartbeat",
            R"({"operation":"synctime"})"},
        {"heartbeat refresh token positive", [](auto& c, Done d) { c.refreshHeartbeat(3000000000u, completion<void>(d)); },
            "heartbeat", R"({"operation":"refresh","token":3000000000})"},
        {"heartbeat stop token positive", [](auto& c, Done d) { c.stopHeartbeat(3000000000u, completion<void>(d)); },
            "heartbeat", R"({"operation":"stop","token":3000000000})"},
        {"configNetwork with options", [](auto& c, Done d) {
             // The mode travels as a number and the string map becomes a nested object under
             // "option".
             c.configNetwork(cmd::NetworkMode(2), cmd::StringMap{{"ssid", "x"}}, completion<bool>(d)); },
            "confignetwork", R"({"networkmode":2,"option":{"ssid":"x"}})"},
        {"internal event", [](auto& c, Done d) {
             // The event number comes first in the struct but second in the sorted JSON, and -1
             // must keep its sign.
             c.sendInternalEvent(cmd::InternalEventMessage{-1, parsed(R"({"a":1})")}, completion<void>(d)); },
            "sendinternalevent", R"({"args":{"a":1},"internal_event":-1})"},
        {"getLines usage 1", [](auto& c, Done d) { c.getLines(Usage(1), completion<cmd::Lines>(d)); }, "getlines",
            R"({"usage":"virtual_track"})"},
        {"clearLines usage 2", [](auto& c, Done d) { c.clearLines(Usage(2), completion<bool>(d)); }, "clearlines",
            R"({"usage":"schedule_area"})"},
        {"removeLineById wall", [](auto& c, Done d) { c.removeLineById(Usage(0), 7, completion<bool>(d)); },
            "clearwallbyid", R"({"id":7,"usage":"virtual_wall"})"},
        {"moveLine has no wall form", [](auto& c, Done d) { c.moveLine(Usage(0), lineWithId(0), completion<bool>(d)); },
            "moveline", R"({"line":"UkxFgX8UAAAAgRQA","usage":"virtual_wall"})"},
        {"queryPoi bare string", [](auto& c, Done d) { c.queryPoi("dock", completion<cmd::Poi>(d)); }, "querypoi",
            R"("dock")"},
        {"searchAttainableTarget widens the float", [](auto& c, Done d) {
             // An empty start becomes a location of zeros and is still sent. The distance 0.5 is
             // exact in binary, so widening the float to double leaves it unchanged. The spellings
             // serachattainabletarget and serachdistance are part of the expected request and must
             // stay as they are.
             c.searchAttainableTarget({}, {1, 0, 0}, 0.5f, completion<cmd::Location>(d)); },
            "serachattainabletarget",
            R"({"end":{"x":1.0,"y":0.0,"z":0.0},"serachdistance":0.5,"start":{"x":0.0,"y":0.0,"z":0.0}})"},
        {"getSensorValue -1", [](auto& c, Done d) { c.getSensorValue(-1, completion<cmd::ImpactSensorValue>(d)); },
            "getsensorvalue", R"({"sensorId":-1})"},
        {"diagnosis", [](auto& c, Done d) { c.diagnosis("reset", parsed(R"({"n":3})"), completion<Json::Value>(d)); },
            "diagnosis", R"({"args":{"n":3},"command":"reset"})"},
        {"lidar calibration with id", [](auto& c, Done d) { c.lidarExtrinsicCalibrationStart(7, completion<void>(d)); },
            "lidarextrinsiccalibrationstart", R"({"id":7})"},
        {"robot track -1", [](auto& c, Done d) { c.getRobotTrack(-1, completion<cmd::Path>(d)); }, "getrobottrack",
            R"({"count":-1})"},
        {"corridor boundaries as widened floats", [](auto& c, Done d) {
             // The nearest float to 0.1 widens to the double 0.10000000149011612, and that is the
             // number sent. 2.5 is exact and stays 2.5. Rounding the value to 0.1 before sending
             // would fail this row.
             c.getCorridorBoundaries(0.1f, 2.5f, completion<cmd::Lines>(d)); },
            "getcorridorboundaries", R"({"max_distance":2.5,"min_length":0.10000000149011612})"},
        {"customerLog with array args", [](auto& c, Done d) { c.customerLog("q", parsed("[1,2]"), completion<Json::Value>(d)); },
            "customer_log", R"({"args":[1,2],"command":"q"})"},
        {"two-point path sweep", [](auto& c, Done d) {
             // Each point is given with a third value of 9, which must not appear: {1, 2, 9} is
             // sent as [1.0,2.0].
             c.startFollowPathSweep(cmd::Path::fromPoints({{1, 2, 9}, {3, 4, 9}}), completion<cmd::MoveActionInfo>(d)); },
            "startfollowpathsweep", R"({"path":{"path_points":[[1.0,2.0],[3.0,4.0]]}})"},
        {"aeb off", [](auto& c, Done d) { c.setAebControl(cmd::AEBControlCmd(1), completion<bool>(d)); }, "setaebcontrol",
            R"("Off")"},
        {"aeb unknown", [](auto& c, Done d) { c.setAebControl(cmd::AEBControlCmd(2), completion<bool>(d)); },
            "setaebcontrol", R"("Unknown")"},
        {"offline SLAM with a range", [](auto& c, Done d) {
             // The frame numbers are sent as strings, "5" and "9", and a range that is present
             // carries "optional":true beside its own members.
             c.startOfflineSlam(cmd::OptionalFrameRange(cmd::FrameRange{5, 9}), completion<bool>(d)); },
            "startofflineslam", R"({"range":{"first":"5","last":"9","optional":true}})"},
        {"landmark ids", [](auto& c, Done d) { c.removeLaserLandmarks({3, 9}, completion<bool>(d)); },
            "removelaserlandmarks", "[3,9]"},
        {"region ids", [](auto& c, Done d) { c.removeRegions({0xFFFFFFFFull}, completion<void>(d)); }, "removeregions",
            R"({"ids":[4294967295]})"},
    };
    // Each row has its own key, counted from 1, so a completion cannot be taken for that of
    // another row.
    int key = 0;
    for (const EdgeCase& edge : cases) {
        SCOPED_TRACE(edge.name);
        edge.call(client, outcomes.recorder(++key));
        // Only the completion matters here, and its error is not examined. Waiting for it keeps a
        // single command in flight, so the last recorded request belongs to this row. On a
        // time-out the test stops, since the comparison below could read the previous row's
        // request.
        ASSERT_TRUE(outcomes.waitFor(key));
        const auto request = lastRequest();
        EXPECT_EQ(request.command, edge.command);
        EXPECT_EQ(compactJsonText(request.args), edge.args);
    }
}

// An unknown usage or an id that does not fit must throw out of the call itself, without running
// the callback. In the region case the first id, 1, is acceptable and the second, 4294967297, is
// not, so one bad id refuses the whole list. The table above shows the largest accepted id,
// 4294967295.
TEST_F(CommandClientTest, UnknownUsagesAndRegionIdsBeyond32BitsAreRefusedBeforeSending)
{
    bool called = false;
    Done mark = [&](const boost::system::error_code&) { called = true; };
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"rectangle areas of usage 13",
            [&] { client.getRectangleAreas(cmd::ArtifactUsage(13), completion<cmd::RectangleAreas>(mark)); }},
        {"wall lines of usage 13", [&] { client.clearLines(cmd::ArtifactUsage(13), completion<bool>(mark)); }},
        {"region id above 32 bits", [&] { client.removeRegions({1, 0x100000001ull}, completion<void>(mark)); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        try {
            call();
            // Reached only when the call returned normally. An exception of another type is not
            // caught here and fails the test.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "value");
        }
    }
    // Requests on one connection arrive in order, so bytes written by a refused call would be
    // counted before this one.
    client.getPose(completion<cmd::Pose>(outcomes.recorder(1)));
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(called);
}

// The four values without a device command answer at once with
// "unsupported command" (code 7) and send nothing.
TEST_F(CommandClientTest, PositionsWithoutADeviceCommandAnswerUnsupportedAtOnce)
{
    using norg::robot_platforms::tarnwell::tarnwell_error_category;
    struct Case {
        const char* name;
        std::function<void(Done)> call;
    };
    // These rows capture the fixture's client by reference, so each call takes only the
    // completion.
    const std::vector<Case> cases = {
        {"battery percentage", [&](Done d) { client.getBatteryPercentage(completion<int>(d)); }},
        {"charging", [&](Done d) { client.getBatteryIsCharging(completion<bool>(d)); }},
        {"DC connected", [&](Done d) { client.getDCIsConnected(completion<bool>(d)); }},
        {"board temperature", [&](Done d) { client.getBoardTemperature(completion<int>(d)); }},
    };
    int key = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(outcomes.recorder(++key));
        const auto errors = outcomes.of(key); // already there: delivered before the call returned
        ASSERT_EQ(errors.size(), 1u);
        // The category is compared by address because the number 7 has its meaning only within
        // this category.
        EXPECT_EQ(&errors[0].category(), &tarnwell_error_category());
        EXPECT_EQ(errors[0].value(), 7);
    }
    // The start value 42 shows that the callback really ran and delivered a zero along with the
    // error.
    int value = 42;
    client.getBatteryPercentage([&](const boost::system::error_code&, const int& v) { value = v; });
    EXPECT_EQ(value, 0);

    // Blocking: the exception comes at once, long before the time-out.
    using Sync = norg::system::util::AsyncSynchronizer<bool, norg::robot_platforms::detail::TarnwellErrorHandler>;
    // The limit of 30 seconds is half the 60000 ms time-out, so a call that waited for its
    // time-out could not pass, while a slow machine still has ample room.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(Sync::invoke([&](Sync::Callback cb) { client.getBatteryIsCharging(cb); }, 60000),
        norg::robot_platforms::UnsupportedCommandException);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    // Key -1 stays clear of the keys 1 to 4 used above. The count of one shows that none of the
    // six earlier calls, the blocking one included, reached the server.
    client.getPose(completion<cmd::Pose>(outcomes.recorder(-1)));
    ASSERT_TRUE(outcomes.waitFor(-1));
    EXPECT_EQ(server.requestCount(), 1u);
}

} // namespace

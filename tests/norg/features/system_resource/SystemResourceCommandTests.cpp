/*
 * Drives the system resource feature against a scripted server and checks, operation by operation,
 * the command sent, its arguments and the converted reply. Most operations are rows of one table,
 * each holding a call, a canned reply and the expected result as text, and a single loop runs them
 * all. Operations with more behaviour have tests of their own: repeated battery readings, the
 * power status fallback, the user-defined bus message and the firmware image read from a file.
 * Several of these compare request counts to show that refused input sends nothing.
 */
#include "norg/core/exceptions/DeviceExceptions.h"
#include "tests/norg/features/system_resource/SystemResourceFixture.h"
#include "tests/support/HttpFixtureServer.h"

#include <fstream>
#include <functional>
#include <sstream>

namespace {

using namespace system_resource_test;
namespace sr = norg::features::system_resource;
namespace core = norg::core;
namespace flp = norg::features::location_provider;
namespace np = norg::robot_platforms;

// Brings results of different types to one text form, so that a single table column can hold them.
// A bool prints as "1" or "0", which is why rows with a true reply expect "1".
template <class T>
std::string str(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Every member of `expected` is in `actual` with the same value (objects
// compared member by member, so a row names only what it cares about).
bool containsJson(const Json::Value& actual, const Json::Value& expected)
{
    // Only objects are matched loosely. Numbers, strings and whole arrays must be equal, so an
    // array with an extra element does not match.
    if (!expected.isObject() || !actual.isObject())
        return actual == expected;
    for (const auto& key : expected.getMemberNames())
        if (!actual.isMember(key) || !containsJson(actual[key], expected[key]))
            return false;
    return true;
}

// Serves as the reply for operations that return nothing; their rows show that the call accepts it
// without throwing.
const char* const kDone = R"({"code":0,"codestr":"done"})";
// Shared by the four rows that each read one member of the same reply. The temperature is held in
// tenths: 415 is returned as 41, so the fraction is dropped.
const char* const kSystemResource
    = R"({"battery_percentage":57,"board_temperature10":415,"is_charging":true,"dcin_connected":false})";
const std::vector<std::uint8_t> kBytes123{1, 2, 3};
const char* const kBytes123Json = R"("UkxFgX8DAAAAAQID")"; // RLE block of 1, 2, 3 in base64

// One operation with its canned reply and expectations. A row fails if the call throws, sends more
// or less than one request, uses another command name, or gives another result text.
struct CommandRow {
    const char* name;
    std::function<std::string(TarnwellSystemResourceImpl&)> run; // the result as text
    const char* command;
    const char* args; // members the request's args must have; nullptr: not checked
    // JSON text that is parsed and sent back as the command's result. A plain string result
    // therefore needs its own quotes inside, as in R"("42")".
    const char* reply;
    // Empty when the operation returns nothing or the row ignores what it returns; then only the
    // request and the absence of an exception are checked.
    const char* result;
};

// Three cells in a single row, which the obstacle map row finds again as dimension_x 3 and
// dimension_y 1.
flp::BitmapMap threeCellMap()
{
    flp::BitmapMap map(flp::makeBitmapMapImpl());
    map.setMapData(0, 0, 3, 1, 0.05f, kBytes123, 0);
    return map;
}

// Built once on first use and kept until the program ends, so the returned reference stays valid.
// The lambdas capture nothing and get the feature as an argument, which lets the table outlive
// each test's feature.
const std::vector<CommandRow>& commandRows()
{
    using F = TarnwellSystemResourceImpl;
    // To add an operation, give the call, the lower-case command name, the arguments that matter,
    // a reply and the result text. Leaving the arguments null skips their check, so do that only
    // where they carry nothing worth pinning. The value 3000000000 is above the int maximum of
    // 2147483647, so that row fails if the argument is narrowed to a signed 32-bit number on its
    // way.
    static const std::vector<CommandRow> rows = {
        {"battery", [](F& f) { return str(f.getBatteryPercentage()); }, "getsystemresource", nullptr, kSystemResource, "57"},
        {"charging", [](F& f) { return str(f.getBatteryIsCharging()); }, "getsystemresource", nullptr, kSystemResource, "1"},
        {"dc", [](F& f) { return str(f.getDCIsConnected()); }, "getsystemresource", nullptr, kSystemResource, "0"},
        {"temperature", [](F& f) { return str(f.getBoardTemperature()); }, "getsystemresource", nullptr, kSystemResource, "41"},
        {"power status", [](F& f) {
             // Three members are joined into one text. The stage arrives as the word "running" and
             // prints as 2, so the row also covers the conversion from name to number.
             const auto s = f.getPowerStatus();
             return str(s.isCharging) + " " + str(s.batteryPercentage) + " " + str(s.powerStage);
         }, "getpowerstatus", nullptr, R"({"isCharging":true,"batteryPercentage":80,"powerStage":"running"})", "1 80 2"},
        {"wake up", [](F& f) { f.wakeUp(); return std::string(); }, "wakeup", nullptr, kDone, ""},
        {"hibernate", [](F& f) { f.hibernate(); return std::string(); }, "hibernate", nullptr, kDone, ""},
        {"tmx version", [](F& f) { return f.getTmxVersion(); }, "gettmxversion", nullptr,
            R"({"timestamp":5,"tmx_version":"tmx-1.2"})", "tmx-1.2"},
        {"laser scan", [](F& f) { f.getLaserScan(); return std::string(); }, "getlaserscan", nullptr, R"({"timestamp":7})", ""},
        {"raw laser scan", [](F& f) { f.getRawLaserScan(); return std::string(); }, "getrawlaserscan", nullptr,
            R"({"timestamp":7})", ""},
        {"restart module", [](F& f) { return str(f.restartModule(sr::RestartMode(2))); }, "restartmodule",
            R"({"restartMode":2})", "true", "1"},
        {"set parameter", [](F& f) { return str(f.setSystemParameter("p", "v")); }, "setsystemparameter",
            R"({"param":"p","value":"v"})", "true", "1"},
        {"get parameter", [](F& f) { return f.getSystemParameter("p"); }, "getsystemparameter", R"({"param":"p"})",
            R"("42")", "42"},
        {"shutdown pellcore", [](F& f) { return str(f.shutdownPellcore(core::PellcoreShutdownParam{1, 2, true})); },
            "shutdownpellcore", nullptr, "true", "1"},
        {"imu thresh test", [](F& f) { f.getImuThreshTest(); return std::string(); }, "getimuthreshtesth", nullptr,
            R"({"thresh":4})", ""},
        {"imu raw", [](F& f) { f.getImuRawData(); return std::string(); }, "getimurawdata", nullptr, R"({"acc_x":-1})", ""},
        {"imu standard", [](F& f) { f.getImuStandardUnitRawData(); return std::string(); }, "getimustandardunitrawdata",
            nullptr, R"({"timestamp":3})", ""},
        {"device info", [](F& f) { return f.getDeviceInfo().deviceID; }, "getdeviceinfo", nullptr,
            R"({"deviceID":"d","modelId":2})", "d"},
        {"calibration", [](F& f) { f.startCalibration(sr::CalibrationType(1)); return std::string(); },
            "startcalibration", R"({"calibration_type":1})", kDone, ""},
        {"robot health", [](F& f) { return str(f.getRobotHealth().hasFatal); }, "getrobothealth", nullptr,
            R"({"hasFatal":true})", "1"},
        {"clear health", [](F& f) { f.clearRobotHealth(9); return std::string(); }, "clearrobothealth", "9", kDone, ""},
        {"clear health above 2^31", [](F& f) { f.clearRobotHealth(3000000000u); return std::string(); },
            "clearrobothealth", "3000000000", kDone, ""},
        {"config network", [](F& f) { return str(f.configNetwork(sr::NetworkMode(1), {{"ssid", "x"}})); },
            "confignetwork", R"({"networkmode":1,"option":{"ssid":"x"}})", "true", "1"},
        {"network status", [](F& f) {
             // Flattens the pairs to "k=v;n=1;". The expected text depends on k being visited
             // before n.
             std::string text;
             for (const auto& [k, v] : f.getNetworkStatus())
                 text += k + "=" + v + ";";
             return text;
         }, "getnetworkstatus", nullptr, R"({"networkstatus":{"k":"v","n":"1"}})", "k=v;n=1;"},
        {"heartbeat start", [](F& f) { return str(f.startHeartbeat(5)); }, "heartbeat",
            R"({"operation":"start","timeout":5})", "77", "77"},
        {"heartbeat refresh", [](F& f) { f.refreshHeartbeat(7); return std::string(); }, "heartbeat",
            R"({"operation":"refresh","token":7})", kDone, ""},
        {"heartbeat stop", [](F& f) { f.stopHeartbeat(7); return std::string(); }, "heartbeat",
            R"({"operation":"stop","token":7})", kDone, ""},
        {"binary config", [](F& f) { return f.getBinaryConfig(); }, "getbinaryconfig", nullptr, R"("bin")", "bin"},
        {"robot config", [](F& f) { return f.getRobotConfig(); }, "getrobotconfig", nullptr, R"("{}")", "{}"},
        {"update binary", [](F& f) { return str(f.updateBinaryConfig(parseJson(R"({"a":1})"))); }, "updatebinaryconfig",
            R"({"config_to_update":{"a":1}})", "true", "1"},
        {"update robot", [](F& f) { return str(f.updateRobotConfig(parseJson(R"({"a":1})"))); }, "updaterobotconfig",
            R"({"custom_config":{"a":1}})", "true", "1"},
        {"firmware", [](F& f) { f.startFwUpgrade(kBytes123); return std::string(); }, "startfwupgrade",
            R"({"binary":"UkxFgX8DAAAAAQID"})", kDone, ""},
        {"obstacle map", [](F& f) { f.publishObstacleMap(threeCellMap()); return std::string(); }, "publishsensordata",
            R"({"topic":"sensors/obstacle_map","datatype":"norg.message.obstacle_map",
                "data":{"dimension_x":3,"dimension_y":1}})", kDone, ""},
        {"internal event", [](F& f) { f.sendInternalEvent({3, Json::Value()}); return std::string(); },
            "sendinternalevent", nullptr, kDone, ""},
        {"audit logs", [](F& f) { return str(f.getOperationAuditLogs().size()); }, "getoperationauditlogs", nullptr,
            R"([{"timestamp":"5"},{"timestamp":"6"}])", "2"},
        {"camera image", [](F& f) { return str(f.getCameraImage(sr::CameraType(1)).size()); }, "getcameraimage",
            R"({"camera_type":1})", kBytes123Json, "3"},
        {"obstacle distance", [](F& f) { return str(f.getDynamicObstacleDistance()); }, "getdynamicobstacledistance",
            nullptr, "1.5", "1.5"},
        {"begin tweak", [](F& f) { return str(int(f.beginLidarAutoTweak())); }, "beginlidarautotweak", nullptr, "2", "2"},
        {"tweak status", [](F& f) { return str(int(f.getLidarAutoTweakStatus())); }, "getlidarautotweakstatus", nullptr,
            "-1", "-1"},
        {"accept tweak", [](F& f) { return str(f.acceptLidarTweakResult()); }, "acceptlidartweakresult", nullptr, "true", "1"},
        {"reset tweak", [](F& f) { f.resetLidarTweakResult(); return std::string(); }, "resetlidartweakresult", nullptr,
            kDone, ""},
        {"cancel tweak", [](F& f) { f.cancelLidarTweak(); return std::string(); }, "cancellidartweak", nullptr, kDone, ""},
        {"disabled masks", [](F& f) { return str(f.getDisabledSensorsMaskData().size()); }, "getdisabledsensorsmaskdata",
            nullptr, R"([{"id":-1,"isAlways":true}])", "1"},
        {"set masks", [](F& f) { return str(f.setSensorsMaskCtrlData({{2, true, false}})); }, "setsensorsmaskctrldata",
            nullptr, "true", "1"},
        {"sensor brief", [](F& f) { return str(f.getSensorsBriefInfo().size()); }, "getsensorsbriefinfo", nullptr,
            R"([{"id":2,"type":"sonar"}])", "1"},
        {"depth sensors", [](F& f) { return str(f.setDepthSensorsState(true)); }, "setdepthsensorsstate",
            R"({"enable":true})", "true", "1"},
        {"light", [](F& f) { return str(f.setLightControl(core::LightControlData{})); }, "setlightcontrol", nullptr,
            "true", "1"},
        {"aeb", [](F& f) { return str(f.setAebControl(core::AEBControlCmd::Off)); }, "setaebcontrol", R"("Off")", "true",
            "1"},
        {"jack request", [](F& f) { return str(f.setJackRequest(core::JackReq(1))); }, "setjackrequest", R"({"req":1})",
            "true", "1"},
        {"jack status", [](F& f) { f.getJackStatus(); return std::string(); }, "getjackstatus", nullptr,
            R"({"stage":1,"actual_pos":-2})", ""},
    };
    return rows;
}

class SystemResourceCommands : public SystemResourceTest {};

// Each operation sends its one command with its arguments and converts the reply.
TEST_F(SystemResourceCommands, EveryOperationSendsItsCommandAndConvertsTheReply)
{
    // The rows share one server and one feature, so a row must not depend on what an earlier one
    // left behind.
    for (const CommandRow& row : commandRows()) {
        SCOPED_TRACE(row.name);
        const Json::Value reply = parseJson(row.reply);
        // The reply is captured by value because the responder stays installed after this
        // iteration has ended and its local variables are gone.
        server.setResponder([reply](const FakeCommandServer::Request&) { return FakeCommandServer::Reply::withResult(reply); });
        // The server's count keeps growing over the rows, so each row is measured against the
        // count just before its call.
        const std::size_t before = server.requestCount();
        std::string result;
        // An exception is recorded as a failure of this row and the loop goes on; if it escaped,
        // the remaining rows would not run at all.
        try {
            result = row.run(*feature);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw " << e.what();
            continue;
        }
        EXPECT_EQ(result, row.result);
        // Fatal on purpose: without exactly one new request, lastRequest() could return that of an
        // earlier row and the checks below would compare the wrong one.
        ASSERT_EQ(server.requestCount(), before + 1);
        const auto request = lastRequest();
        EXPECT_EQ(request.command, row.command);
        if (row.args) {
            // On failure the complete arguments are printed, since the row names only some of the
            // members.
            EXPECT_TRUE(containsJson(request.args, parseJson(row.args))) << request.args.toStyledString();
        }
    }
}

// Nothing is cached: each reading asks the device again.
TEST_F(SystemResourceCommands, EachBatteryReadingSendsItsOwnRequest)
{
    // The responder holds a reference to this counter, so it must outlive the calls below. Each
    // reply carries the value before the increment: the first reading gets 10 and the second 11. A
    // cached reading would return 10 twice and leave the request count at 1.
    int battery = 10;
    server.setResponder([&battery](const FakeCommandServer::Request&) {
        Json::Value result;
        result["battery_percentage"] = battery++;
        return FakeCommandServer::Reply::withResult(result);
    });
    EXPECT_EQ(feature->getBatteryPercentage(), 10);
    EXPECT_EQ(feature->getBatteryPercentage(), 11);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(SystemResourceCommands, PowerStatusFallsBackToTheSystemResourceOnlyForAnUnsupportedCommand)
{
    // Only the newer command is refused, and with the one error that allows the fallback. Every
    // other command gets a system resource reply.
    server.setResponder([](const FakeCommandServer::Request& request) {
        if (request.command == "getpowerstatus")
            return FakeCommandServer::Reply::deviceError("unsupported_command");
        return FakeCommandServer::Reply::withResult(parseJson(R"({"battery_percentage":33,"is_charging":true,
            "dcin_connected":true,"on_dock":true})"));
    });
    const sr::PowerStatus status = feature->getPowerStatus();
    // The charging and DC flags and the 33 percent come from the second reply. The other three
    // numbers are 0, although that reply also says on_dock is true.
    EXPECT_EQ(status, (sr::PowerStatus{true, 0, true, 33, 0, 0}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, "getpowerstatus");
    EXPECT_EQ(requests[1].command, "getsystemresource");

    // Now every command fails with a different error, which must reach the caller unchanged. The
    // count goes from 2 to 3 and not to 4, so no system resource request followed.
    server.setResponder(
        [](const FakeCommandServer::Request&) { return FakeCommandServer::Reply::deviceError("operation_fail"); });
    EXPECT_THROW(feature->getPowerStatus(), np::OperationFailException);
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(SystemResourceCommands, UserDefinedBusMessage)
{
    const unsigned char payload[] = {9, 8, 7};
    // Starts with content so that the check for an empty vector further down proves that old bytes
    // do not survive a failed call.
    std::vector<std::uint8_t> reply{42};
    // Written as try and catch because the message is checked as well as the type. ADD_FAILURE is
    // reached only if the call returns normally, and an exception of another type escapes and
    // fails the test.
    try {
        feature->sendAndRecvUserDefinedCbusMessage(nullptr, 3, reply);
        ADD_FAILURE() << "null payload accepted";
    } catch (const np::InvalidArgumentsException& e) {
        EXPECT_EQ(e.message(), "payload: null pointer");
    }
    try {
        feature->sendAndRecvUserDefinedCbusMessage(payload, 0, reply);
        ADD_FAILURE() << "empty payload accepted";
    } catch (const np::InvalidArgumentsException& e) {
        EXPECT_EQ(e.message(), "payloadsize: wrong size");
    }
    // Both bad arguments were refused before a request went out.
    EXPECT_EQ(server.requestCount(), 0u);

    // The reply has a result code but no payload bytes. That counts as a failure, so the code 2
    // never reaches the caller.
    server.setResponder([](const FakeCommandServer::Request&) {
        return FakeCommandServer::Reply::withResult(parseJson(R"({"payload":"","result":2})"));
    });
    try {
        feature->sendAndRecvUserDefinedCbusMessage(payload, sizeof payload, reply);
        ADD_FAILURE() << "empty reply accepted";
    } catch (const np::OperationFailException& e) {
        EXPECT_EQ(e.message(), "empty response payload");
    }
    // The 42 from the start is gone, so a caller that catches the exception does not find stale
    // bytes.
    EXPECT_TRUE(reply.empty());

    server.setResponder([](const FakeCommandServer::Request&) {
        return FakeCommandServer::Reply::withResult(parseJson(R"({"payload":"UkxFgX8DAAAAAQID","result":5})"));
    });
    // The reply's "result" member becomes the return value, while its decoded payload goes to the
    // output vector.
    EXPECT_EQ(feature->sendAndRecvUserDefinedCbusMessage(payload, sizeof payload, reply), 5);
    EXPECT_EQ(reply, kBytes123);
    const auto request = lastRequest();
    EXPECT_EQ(request.command, "sendandrecvuserdefinedcbusmessage");
    EXPECT_EQ(request.args["payload"].asString(), "UkxFgX8DAAAACQgH"); // RLE block of 9, 8, 7
}

// An unreadable or empty image is refused before anything is sent.
TEST_F(SystemResourceCommands, FirmwareUpgradeFromFile)
{
    varnel::testing::TempFolder folder;
    const std::string empty = folder.path() + "/empty.bin", image = folder.path() + "/image.bin";
    // Opening the stream creates the file and nothing is written, which leaves it at zero length.
    std::ofstream(empty, std::ios::binary).flush();
    // The length is passed explicitly because the bytes are raw data and not text. The temporary
    // stream closes at the end of the statement, so the image is complete before it is read.
    std::ofstream(image, std::ios::binary).write("\x01\x02\x03", 3);
    EXPECT_THROW(feature->startFwUpgradeFromFile(folder.path() + "/missing.bin"), np::InvalidArgumentsException);
    EXPECT_THROW(feature->startFwUpgradeFromFile(empty), np::InvalidArgumentsException);
    // A folder exists as a path but gives no image bytes, so it is refused like a missing or an
    // empty file.
    EXPECT_THROW(feature->startFwUpgradeFromFile(folder.path()), np::InvalidArgumentsException);
    EXPECT_EQ(server.requestCount(), 0u);

    // The file holds the same three bytes as kBytes123, so the request must carry the same text as
    // the firmware row of the table, which passes the bytes directly.
    feature->startFwUpgradeFromFile(image);
    const auto request = lastRequest();
    EXPECT_EQ(request.command, "startfwupgrade");
    EXPECT_EQ(request.args["binary"].asString(), "UkxFgX8DAAAAAQID");
}

TEST_F(SystemResourceCommands, DescribesItself)
{
    EXPECT_EQ(feature->getName(), "norg.features.system_resource");
    EXPECT_EQ(feature->getDescription(), "System resource of robots");
}

} // namespace

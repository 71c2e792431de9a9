/*
 * Follows failures along the ways they can reach a caller: an exception from the call itself, an
 * error code given to the callback, and the exception that the blocking form makes from such a
 * code. Where a test needs a certain verdict, it installs a responder in the fake server before it
 * makes the call. The tests also cover the connection's own states, namely a second connect, a
 * failed connect, and a command sent from inside a callback.
 */
#include "tests/norg/command/e2e/CommandClientFixture.h"

#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/core/exceptions/TarnwellErrorCategory.h"
#include "norg/core/exceptions/TarnwellErrorHandler.h"
#include "norg/transport/AsyncSynchronizer.h"

namespace {

using namespace command_test;
namespace cmd = norg::robot_platforms::detail::command;
namespace np = norg::robot_platforms;
using norg::robot_platforms::tarnwell::tarnwell_error_category;
using Reply = FakeCommandServer::Reply;

// What a call threw: its std::invalid_argument text, or "" when nothing.
template <class Call>
std::string invalidArgumentOf(Call&& call)
{
    // Only std::invalid_argument is turned into text; another exception passes through and fails
    // the test. The empty result cannot be mistaken for a match, since the expected texts are
    // "value" and "callback".
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// A command the server answers, sent after a refused one, so that anything
// the refused one had written would show up before it.
void sendMarker(TarnwellTcpClient& client, Outcomes& outcomes)
{
    client.getPose(completion<cmd::Pose>(outcomes.recorder(-1)));
    // An ASSERT in a helper returns from the helper only, so the caller goes on and must check the
    // request count itself.
    ASSERT_TRUE(outcomes.waitFor(-1));
}

// Enum values just outside the accepted range and empty callbacks must be refused while the call
// is still on the caller's stack. The text tells the two kinds apart: "value" for an argument,
// "callback" for a missing completion.
TEST_F(CommandClientTest, RefusedArgumentsAndEmptyCallbacksThrowBeforeSending)
{
    bool called = false;
    Done mark = [&](const boost::system::error_code&) { called = true; };
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"velocity flag 2",
            [&] { client.velocityControl(cmd::VelocityControlFlag(2), completion<cmd::MoveActionInfo>(mark)); },
            "value"},
        {"door 2",
            [&] { client.getElevatorSchedulingPoses("e", cmd::ElevatorDoor(2), completion<std::vector<cmd::Pose>>(mark)); },
            "value"},
        {"calc flag -1",
            [&] {
                client.getPoseRelationToElevator(
                    "e", cmd::PoseToElevatorCalcFlag(-1), completion<cmd::PositionalRelationToElevator>(mark));
            },
            "value"},
        {"empty callback", [&] { client.getPose({}); }, "callback"},
        {"empty void callback", [&] { client.cancelAction(1, {}); }, "callback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invalidArgumentOf(c.call), c.what);
    }
    sendMarker(client, outcomes);
    const auto requests = server.requests();
    // The count has to be checked first, because indexing an empty list below would be undefined.
    // Exactly one request means that only the marker was written.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, "getpose");
    EXPECT_FALSE(called);
}

// Device verdicts keep their own codes, 12 for operation_fail and 10 for invalid_arguments, while
// a result of the wrong type gives 9. The last row shows that a bool is not converted from a
// number: the result 1 is an error, not true.
TEST_F(CommandClientTest, DeviceVerdictsAndUnreadableResultsReachTheCallbackAsCodes)
{
    struct Case {
        const char* name;
        Reply reply;
        std::function<void(Done)> call;
        int code;
    };
    const std::vector<Case> cases = {
        {"void command, operation_fail", Reply::deviceError("operation_fail"),
            [&](Done d) { client.cancelAction(1, completion<void>(d)); }, 12},
        {"bool command, invalid_arguments", Reply::deviceError("invalid_arguments"),
            [&](Done d) { client.setLocalization(true, completion<bool>(d)); }, 10},
        {"int result not a number", Reply::withResult("abc"),
            [&](Done d) { client.getLocalizationQuality(completion<int>(d)); }, 9},
        {"bool result a number", Reply::withResult(1),
            [&](Done d) { client.getLoopClosure(completion<bool>(d)); }, 9},
    };
    int key = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The responder owns a copy of the reply and is replaced on each pass, before the call
        // that needs it.
        server.setResponder([reply = c.reply](const FakeCommandServer::Request&) { return reply; });
        c.call(outcomes.recorder(++key));
        ASSERT_TRUE(outcomes.waitFor(key));
        const auto error = outcomes.of(key).front();
        EXPECT_EQ(&error.category(), &tarnwell_error_category());
        EXPECT_EQ(error.value(), c.code);
    }
}

// SetUp has already connected this client, so the connect made here is the second one.
TEST_F(CommandClientTest, SecondConnectIsRefusedWithCodeTwoAtOnce)
{
    boost::system::error_code outcome;
    bool called = false;
    client.connect("127.0.0.1", server.port(), [&](const boost::system::error_code& error) {
        outcome = error;
        called = true;
    });
    // The test stops here if the callback has not run yet, since the outcome would then still be
    // its initial value and say nothing.
    ASSERT_TRUE(called); // before connect returned
    EXPECT_EQ(outcome.value(), 2);
    EXPECT_EQ(&outcome.category(), &tarnwell_error_category());
    EXPECT_EQ(client.getHost(), "127.0.0.1");
}

TEST_F(CommandClientTest, ACallbackMaySendTheNextCommandOnTheSameClient)
{
    server.setResponder([](const FakeCommandServer::Request&) { return Reply::withResult(Json::objectValue); });
    client.getPose([&](const boost::system::error_code& error, const cmd::Pose&) {
        outcomes.recorder(1)(error);
        // This call is made while the first callback is still running. A client that held a
        // non-recursive lock during callbacks, or waited there for the reply, would never complete
        // key 2.
        client.getLocation([&](const boost::system::error_code& second, const cmd::Location&) {
            outcomes.recorder(2)(second);
        });
    });
    ASSERT_TRUE(outcomes.waitFor(1));
    ASSERT_TRUE(outcomes.waitFor(2));
    EXPECT_EQ(server.requestCount(), 2u);
}

// Uses no fixture, because the fixture's SetUp requires a connection that succeeds.
TEST(CommandClientConnection, AfterAFailedConnectCommandsCompleteAtOnceAndWriteNothing)
{
    TarnwellTcpClient client;
    EXPECT_EQ(client.getHost(), "");
    const int port = closedLoopbackPort();
    EXPECT_TRUE(connectClient(client, port)); // refused
    // The host is remembered even though the connection failed; before any connect it was empty.
    EXPECT_EQ(client.getHost(), "127.0.0.1");
    // A command made while the failure is being reported completes with it.
    Outcomes outcomes;
    client.getPose(completion<cmd::Pose>(outcomes.recorder(1)));
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_TRUE(outcomes.of(1).front().failed());

    bool called = false;
    // Filled with ones so that the comparison with a default pose proves the callback received a
    // fresh value with the error, not that the variable was left untouched.
    cmd::Pose delivered{1, 1, 1, 1, 1, 1};
    boost::system::error_code error;
    client.getPose([&](const boost::system::error_code& e, const cmd::Pose& pose) {
        called = true;
        error = e;
        delivered = pose;
    });
    EXPECT_TRUE(called); // on this thread, before the call returned
    EXPECT_TRUE(error.failed());
    EXPECT_EQ(delivered, cmd::Pose{});
}

// The blocking form over a bound client method: the value, the mapped
// exception, or the time-out when the device stays silent.
TEST_F(CommandClientTest, BlockingCallsReturnTheValueOrThrowTheMappedException)
{
    using Sync = norg::system::util::AsyncSynchronizer<cmd::Pose, np::detail::TarnwellErrorHandler>;
    // The blocking form takes any function that accepts a callback, so the bound method is wrapped
    // once and used for each reply below.
    const auto getPose = [this](Sync::Callback callback) { client.getPose(callback); };

    server.setResponder([](const FakeCommandServer::Request&) {
        // Only two members are sent, and the reply still decodes as a pose. Both values are exact
        // in binary, so they can be compared with ==.
        Json::Value pose(Json::objectValue);
        pose["x"] = 2.5;
        pose["yaw"] = 0.25;
        return Reply::withResult(pose);
    });
    const cmd::Pose pose = Sync::invoke(getPose, 5000);
    EXPECT_EQ(pose.x, 2.5);
    EXPECT_EQ(pose.yaw, 0.25);

    // The exception object passed as "expected" is never thrown or compared; it only carries its
    // type to decltype.
    const auto throwsFor = [&](Reply reply, auto expected, int timeoutMs = 5000) {
        server.setResponder([reply](const FakeCommandServer::Request&) { return reply; });
        EXPECT_THROW(Sync::invoke(getPose, timeoutMs), decltype(expected));
    };
    throwsFor(Reply::deviceError("unauthorized"), np::UnauthorizedRequestException(""));
    throwsFor(Reply::deviceError("unsupported_command"), np::UnsupportedCommandException(""));
    throwsFor(Reply::withResult("not a pose"), np::ParseInvalidException(""));
    throwsFor(Reply::deviceError("invalid_arguments"), np::InvalidArgumentsException(""));
    throwsFor(Reply::deviceError("operation_fail"), np::OperationFailException(""));
    // Silence can end only through the time-out, so this case waits out its full limit, 300 ms in
    // place of the usual 5000.
    throwsFor(Reply::ignore(), np::RequestTimeOutException(""), 300);
}

} // namespace

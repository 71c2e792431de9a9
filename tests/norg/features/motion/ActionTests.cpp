/*
 * Tests the move, sweep, velocity control and empty actions against the fake device. A table pairs
 * each question with the command it should send, the arguments it should carry and the reply to be
 * decoded. The remaining tests cover answers given without a request, errors and silence from the
 * device, and waitUntilDone, which polls the status with pauses in between until an end state, a
 * limit, a stop or an error. The polling tests either replace the pause by a recorder, so that no
 * time passes, or use real but short waits.
 */
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/robot_platforms/detail/TarnwellEmptyActionImpl.h"
#include "norg/robot_platforms/detail/TarnwellMoveActionImpl.h"
#include "norg/robot_platforms/detail/TarnwellSweepActionImpl.h"
#include "norg/robot_platforms/detail/TarnwellVelocityControlMoveActionImpl.h"
#include "tests/norg/features/motion/FeatureServerFixture.h"

#include <functional>
#include <thread>

namespace {

using namespace feature_test;
using norg::features::location_provider::MapType;
using namespace std::chrono_literals;

// The tables and JSON texts below spell this id as a literal 9, so the two have to change
// together.
constexpr std::uint32_t kId = 9;

// One question to an action: what it sends and how it reads the reply.
struct ActionCase {
    const char* name;
    const char* command;
    const char* args; // members the request's args must hold
    const char* reply;
    // Calls one method and checks the decoded result itself; the request is checked afterwards by
    // the test that walks the table.
    std::function<void(norg::actions::detail::SweepMoveActionImpl&)> ask;
};

// The sweep action answers the move action's questions through its embedded
// move action, so one table covers both.
const ActionCase kActionCases[] = {
    {"status", "actionstatus", R"({"id":9})", R"({"code":3})",
        [](auto& a) { EXPECT_EQ(a.getStatus(), ActionStatus{3}); }},
    {"stage", "actionstage", R"({"id":9})", R"("SWEEP_BEGIN")",
        [](auto& a) { EXPECT_EQ(a.getStage(), "SWEEP_BEGIN"); }},
    {"cancel", "cancelaction", R"({"id":9})", R"({"code":0,"codestr":"done"})", [](auto& a) { a.cancel(); }},
    {"reason", "getactionreason", R"({"id":9})", R"("blocked")",
        [](auto& a) { EXPECT_EQ(a.getReason(), "blocked"); }},
    {"remaining path", "getremainingpath", R"({"id":9})", R"({"path_points":[{"x":1,"y":2,"z":0}]})",
        [](auto& a) { EXPECT_EQ(a.getRemainingPath().points().size(), 1u); }},
    {"remaining milestones", "getremainingmilestones", R"({"id":9})", R"({"path_points":[]})",
        [](auto& a) { EXPECT_TRUE(a.getRemainingMilestones().points().empty()); }},
    {"current speed", "getcurrentspeed", R"({"id":9})", R"({"linearSpeed":{"x":0.5,"y":0},"angularSpeed":0.25})",
        [](auto& a) { EXPECT_EQ(a.getCurrentSpeed().angularSpeed, 0.25f); }},
    {"remaining time", "getremainingtime", R"({"id":9})", "12.5",
        [](auto& a) { EXPECT_EQ(a.getRemainingTime(), 12.5); }},
    {"runtime", "getruntime", R"({"id":9})", "42", [](auto& a) { EXPECT_EQ(a.getRuntime(), 42); }},
    {"pause", "pauseaction", R"({"id":9})", R"({"code":0,"codestr":"done"})", [](auto& a) { a.pause(); }},
    {"resume", "resumeaction", R"({"id":9})", R"({"code":0,"codestr":"done"})", [](auto& a) { a.resume(); }},
    {"sweep map", "getmapdata", R"({"type":0,"kind":10,"area":{"x":1,"y":2,"width":3,"height":4}})", "{}",
        [](auto& a) { EXPECT_FALSE(a.getMap(MapType::Bitmap, norg::core::RectangleF(1, 2, 3, 4)).isEmpty()); }},
    {"known area", "getknownarea", R"({"type":1,"kind":10})", R"({"x":1,"y":2,"width":3,"height":4})",
        [](auto& a) { EXPECT_EQ(a.getKnownArea(MapType::Points).width, 3.0f); }},
    {"sweep time", "getsweeptimebyid", R"({"id":9})", "120", [](auto& a) { EXPECT_EQ(a.getSweepTime(), 120); }},
    {"sweep area", "getsweepareabyid", R"({"id":9})", "3.5", [](auto& a) { EXPECT_EQ(a.getSweepArea(), 3.5f); }},
};

class ActionTest : public FeatureServerTest {};

TEST_F(ActionTest, EachQuestionSendsItsCommandWithTheActionIdAndReadsTheReply)
{
    // One action object serves all rows, so a question that left something behind and changed a
    // later request would fail here.
    TarnwellSweepActionImpl action(client, kId, "SweepAction");
    for (const ActionCase& c : kActionCases) {
        SCOPED_TRACE(c.name);
        // The reply has to be in place before the question is asked, since the call blocks until
        // it has been answered.
        answerAll(c.reply);
        c.ask(action);
        // Also advances the fixture's mark, so the next row starts at zero new requests. A
        // question that sent nothing, or sent two requests, fails at this point.
        const auto request = onlyNewRequest();
        EXPECT_EQ(request.command, c.command);
        // Only the members listed in the row are compared; further members in the request do not
        // fail it.
        EXPECT_TRUE(jsonContains(parseJson(c.args), request.args));
    }
}

TEST_F(ActionTest, LocalAnswersSendNothing)
{
    TarnwellMoveActionImpl move(client, kId, "RotateAction");
    EXPECT_EQ(move.getProgress(), 0);
    EXPECT_FALSE(move.isEmpty());
    EXPECT_EQ(move.getActionId(), kId);
    EXPECT_EQ(move.getActionName(), "RotateAction");
    // Id 0 is what makes a move action count as empty, whatever its name.
    EXPECT_TRUE(TarnwellMoveActionImpl(client, 0, "MoveAction").isEmpty());

    TarnwellSweepActionImpl sweep(client, kId, "SweepSpotAction");
    EXPECT_EQ(sweep.getAvailableMapTypes(), std::vector<MapType>{MapType::Bitmap});
    EXPECT_EQ(sweep.getActionName(), "SweepSpotAction");

    TarnwellVelocityControlMoveActionImpl velocity(client, kId);
    EXPECT_EQ(velocity.getActionName(), "VelocityControlAction");
    EXPECT_EQ(velocity.getActionId(), kId);
    // The fixture and its server are new for this test, so the total covers all the calls above.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ActionTest, VelocityCommandCarriesTheIdAndTheThreeSpeeds)
{
    TarnwellVelocityControlMoveActionImpl velocity(client, kId);
    // The three speeds are exact in binary, which matters because jsonContains compares numbers
    // without tolerance: 0.1f turned into a double is not equal to 0.1.
    velocity.setVelocity(0.5f, -0.25f, 1.0f);
    const auto request = onlyNewRequest();
    EXPECT_EQ(request.command, "setvelocity");
    EXPECT_TRUE(jsonContains(parseJson(R"({"id":9,"vx":0.5,"vy":-0.25,"omega":1})"), request.args));

    answerAll(R"({"code":5})");
    EXPECT_EQ(velocity.getStatus(), ActionStatus{5}); // passed to the embedded move action
    EXPECT_EQ(onlyNewRequest().command, "actionstatus");
}

TEST_F(ActionTest, EmptyActionAnswersEverythingWithoutTheDevice)
{
    TarnwellEmptyActionImpl empty(client);
    EXPECT_EQ(empty.getStatus(), ActionStatus{2});
    EXPECT_EQ(empty.waitUntilDone(), ActionStatus{2});
    // The limit of an hour must not matter: the empty action is already in end state 2, so a real
    // wait here would hang the test.
    EXPECT_EQ(empty.waitUntilDone(1h, std::stop_token()), ActionStatus{2});
    EXPECT_EQ(empty.getStage(), "ActionComplete");
    EXPECT_EQ(empty.getProgress(), 0);
    empty.cancel();
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.getActionId(), 0u);
    EXPECT_EQ(empty.getActionName(), "");
    EXPECT_EQ(empty.getReason(), "");
    // A path without points is still a path: isEmpty() is false although points() has no elements.
    EXPECT_FALSE(empty.getRemainingPath().isEmpty());
    EXPECT_TRUE(empty.getRemainingPath().points().empty());
    EXPECT_TRUE(empty.getRemainingMilestones().points().empty());
    EXPECT_EQ(empty.getCurrentSpeed(), norg::message::base::MotionRequest{});
    EXPECT_EQ(empty.getRemainingTime(), 0);
    EXPECT_EQ(empty.getRuntime(), 0);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ActionTest, DeviceErrorsAndMissingRepliesReachTheCaller)
{
    TarnwellSweepActionImpl action(client, kId, "SweepAction");
    // The error text picks the exception type, here "invalid_arguments" and below
    // "operation_fail".
    answerAll(FakeCommandServer::Reply::deviceError("invalid_arguments"));
    EXPECT_THROW(action.getStage(), np::InvalidArgumentsException);
    answerAll(FakeCommandServer::Reply::deviceError("operation_fail"));
    EXPECT_THROW(action.pause(), np::OperationFailException);

    // Created only now, because the calls above get an answer at once. From here on each call has
    // to sit out its full wait.
    const ScopedFeatureWaits shortWaits(200, 300);
    answerAll(FakeCommandServer::Reply::ignore());
    EXPECT_THROW(action.getStatus(), np::RequestTimeOutException);
    EXPECT_THROW(action.getSweepArea(), np::RequestTimeOutException);
    // Commands without a result report the connection time-out.
    EXPECT_THROW(action.resume(), np::ConnectionTimeOutException);
    EXPECT_THROW(action.cancel(), np::ConnectionTimeOutException);
    EXPECT_THROW(TarnwellVelocityControlMoveActionImpl(client, kId).setVelocity(0, 0, 0),
        np::ConnectionTimeOutException);
}

// Pauses as waitUntilDone asks for them, without sleeping.
struct RecordedPauses {
    std::vector<std::chrono::milliseconds> pauses;
    // The returned function keeps a pointer to this record, so the record has to outlive the
    // action that uses it; the tests declare it first. It ignores the stop token and returns true,
    // after which the wait goes on to its next poll.
    PollSleep sleeper()
    {
        return [this](std::chrono::milliseconds pause, const std::stop_token&) {
            pauses.push_back(pause);
            return true;
        };
    }
};

Json::Value status(int code)
{
    Json::Value result;
    result["code"] = code;
    return result;
}

// The codes 2, 4 and 5 end the wait, and the other values in the table keep it going. For {0, 1,
// 3, 2} that means four polls, three pauses of 1000 ms between them and the final status 2.
TEST_F(ActionTest, WaitUntilDonePollsOnceASecondUntilAnEndState)
{
    struct Case {
        const char* name;
        std::vector<int> statuses;
        int final;
    };
    const Case cases[] = {
        {"done at once", {2}, 2},
        {"failed at once", {4}, 4},
        {"cancelled at once", {5}, 5},
        {"under way, then done", {0, 1, 3, 2}, 2},
        {"unknown values count as under way", {7, -1, 4}, 4},
        {"ends on 5", {1, 5}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Json::Value> replies;
        for (int s : c.statuses)
            replies.push_back(status(s));
        // The last reply repeats, so a poll too many would not fail by itself; the request count
        // below is what catches it.
        answerInTurn(replies);
        RecordedPauses recorded;
        TarnwellMoveActionImpl action(client, kId, "MoveAction", recorded.sleeper());
        EXPECT_EQ(action.waitUntilDone(), ActionStatus{c.final});
        EXPECT_EQ(newRequestCount(), c.statuses.size());
        // The pause falls between polls, not before the first or after the last. A row with one
        // status therefore expects an empty list, and a row with none would make the size wrap
        // around.
        EXPECT_EQ(recorded.pauses, std::vector<std::chrono::milliseconds>(c.statuses.size() - 1, 1000ms));
    }
}

TEST_F(ActionTest, WaitUntilDoneStopsOnAFailedPoll)
{
    RecordedPauses recorded;
    TarnwellMoveActionImpl action(client, kId, "MoveAction", recorded.sleeper());
    // The counter is shared because the responder may be copied; with a plain captured value each
    // copy would count for itself.
    auto polls = std::make_shared<int>(0);
    server.setResponder([polls](const FakeCommandServer::Request&) {
        // The first two polls report status 1 and the third fails, so two pauses are recorded. A
        // failed poll is passed on to the caller and not tried again.
        return ++*polls < 3 ? FakeCommandServer::Reply::withResult(status(1))
                            : FakeCommandServer::Reply::deviceError("operation_fail");
    });
    EXPECT_THROW(action.waitUntilDone(), np::OperationFailException);
    EXPECT_EQ(recorded.pauses.size(), 2u);
}

// The bounded wait gives up on a device that never reports an end state.
TEST_F(ActionTest, BoundedWaitEndsAtItsLimitOrOnStop)
{
    answerAll(R"({"code":1})");
    // No sleeper is passed in, so this action really pauses, which the limit and the stop need to
    // cut short.
    TarnwellMoveActionImpl action(client, kId, "MoveAction");

    // The limit cuts the pause short: one poll at once, one when the limit is near.
    const auto begin = std::chrono::steady_clock::now();
    // Reaching the limit is not an error: the caller gets the last status seen, here still under
    // way.
    EXPECT_EQ(action.waitUntilDone(200ms, std::stop_token()), ActionStatus{1});
    // A wide margin, so that a slow machine does not fail the test while an endless wait still
    // would.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    // Reading the count also moves the mark, so the check after the stop counts only its own
    // polls.
    EXPECT_LE(newRequestCount(), 3u);

    // A stop wakes the pause: the second poll never comes.
    std::stop_source stop;
    // The stop comes after 100 ms, when the first poll has normally been answered and the wait is
    // in its one-second pause.
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    EXPECT_EQ(action.waitUntilDone(1h, stop.get_token()), ActionStatus{1});
    // The thread uses the local stop source by reference and has to end before that goes out of
    // scope.
    stopper.join();
    EXPECT_EQ(newRequestCount(), 1u);

    // An end state still ends the bounded wait at once.
    answerAll(R"({"code":2})");
    // The token has already been stopped here, yet the result is 2: the wait polls once before a
    // stop can end it.
    EXPECT_EQ(action.waitUntilDone(1h, stop.get_token()), ActionStatus{2});
    EXPECT_EQ(newRequestCount(), 1u);
}

} // namespace

/*
 * Runs the motion planner against the fake device and checks the command and arguments an
 * operation sends, the result it makes of the reply and the exception it raises on failure. Most
 * operations are rows of a table: install the reply, run one call, then compare the recorded
 * request with the expected JSON. Other tests compare short call forms with full ones, feed in
 * replies and enum values that do not fit, and mix calls from two threads. The last one goes
 * through the public MotionPlanner handle instead of the implementation.
 */
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/features/MotionPlanner.h"
#include "norg/robot_platforms/detail/TarnwellMotionPlannerImpl.h"
#include "norg/robot_platforms/detail/TarnwellMoveActionImpl.h"
#include "norg/robot_platforms/detail/TarnwellStatisticsProviderImpl.h"
#include "tests/norg/features/motion/FeatureServerFixture.h"

#include <functional>
#include <thread>

namespace {

using namespace feature_test;
using namespace norg::features::motion_planner;
using norg::core::Direction;
using norg::core::Location;
using norg::core::Pose;
using norg::core::Rotation;
using ActionPtr = TarnwellMotionPlannerImpl::ActionPtr;

// The reply to a start command: a plain move action with id 7.
constexpr const char* kMoveReply = R"({"id":7,"action_name":"","action_type":1})";

// The expected name is not in the reply: kMoveReply has an empty name and type 1, from which the
// action gets "MoveAction". The fatal assertion leaves only this helper, not the calling test, but
// that is enough to protect the two lines after it from a null pointer.
void expectMoveAction(const ActionPtr& action)
{
    ASSERT_TRUE(action);
    EXPECT_EQ(action->getActionId(), 7u);
    EXPECT_EQ(action->getActionName(), "MoveAction");
}

// One operation: the command it sends, members its args must hold, members
// they must not hold, the device's reply and the check of the result.
struct PlannerCase {
    const char* name;
    const char* command;
    // JSON text, compared with jsonContains. "null" is strict and matches only a request whose
    // args are null, "{}" accepts any object, and an object with members leaves room for others
    // that are not listed.
    std::string args;
    // Needed because jsonContains lets extra members pass; a member that must not be sent has to
    // be named here.
    std::vector<const char*> absent;
    // JSON text of the result that the fake device returns, not of the whole answer on the wire.
    std::string reply;
    // Makes the call and checks what it returns. The request is left to the test that walks the
    // table.
    std::function<void(TarnwellMotionPlannerImpl&)> run;
};

// The two JSON texts below repeat these numbers and have to change with them. A list entry drops
// the third coordinate, so the same location is an object with z 3 in one place and [1,2] in
// another.
const Location kTarget{1, 2, 3};
constexpr const char* kTargetJson = R"({"x":1,"y":2,"z":3})";
// In lists a location travels as [x, y].
constexpr const char* kPointJson = "[1,2]";

// Puts the value in place of each '@' in the pattern. For example, {"points":[@,@],"yaw":0.5} with
// "[1,2]" becomes {"points":[[1,2],[1,2]],"yaw":0.5}.
std::string with(const char* pattern, const char* value = kTargetJson)
{
    std::string text = pattern;
    // The search starts from the front again after each replacement, so a value that itself
    // contained '@' would keep the loop going for ever.
    for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, value);
    return text;
}

// Returns a new record on each call, so the two recovery rows share a value but no object. The
// rows expect the 5000 unchanged as "max_recover_time".
RecoverLocalizationOptions recoverIn5s()
{
    RecoverLocalizationOptions options;
    options.max_recover_time = 5000;
    return options;
}

// Builds the table anew for its caller. A row needs its own reply because the operations decode
// different things: an action, a path, a list, a text, a flag or a speed.
std::vector<PlannerCase> plannerCases()
{
    // Option records are built inside each call: a lambda's copy of a
    // boost::optional trips the compiler's maybe-uninitialized check.
    const norg::core::VisualTagPose tagPose{};

    return {
        {"back home", "backhome", "null", {}, kMoveReply, [](auto& p) { expectMoveAction(p.backHome()); }},
        {"back home with options", "backhome", R"({"flag":"no_dock"})", {}, kMoveReply,
            [](auto& p) {
                GoHomeOptions noDock;
                // The number does not travel as such: flag 1 has to arrive as the text "no_dock".
                noDock.flag = 1;
                expectMoveAction(p.backHome(noDock));
            }},
        {"move to one location", "moveto", with(R"({"points":[@]})", kPointJson), {"yaw"}, kMoveReply,
            [](auto& p) { expectMoveAction(p.moveTo(kTarget, MoveOptions{})); }},
        {"move to locations, yaw repeated on top", "moveto", with(R"({"points":[@,@],"yaw":0.5})", kPointJson), {},
            kMoveReply, [](auto& p) {
                MoveOptions yawed;
                // A yaw set in the options also has to appear at the top of the args, beside
                // "points". The row before sets none and requires that "yaw" is missing there.
                yawed.yaw = 0.5;
                expectMoveAction(p.moveTo({kTarget, kTarget}, yawed));
            }},
        {"move by angle", "moveby", R"({"theta":1.5})", {"direction"}, kMoveReply,
            [](auto& p) { expectMoveAction(p.moveBy(1.5f, MoveOptions{})); }},
        {"move by direction", "moveby", R"({"direction":2,"options":{"mode":0}})", {"theta"}, kMoveReply,
            [](auto& p) { expectMoveAction(p.moveBy(Direction{2})); }},
        {"rotate to", "rotateto", R"({"angle":0.5,"options":{"wait_after_can_rotate":true}})", {}, kMoveReply,
            [](auto& p) {
                RotateActionOptions options;
                options.wait_after_can_rotate = true;
                // Only the first component of the rotation is expected in the request, as "angle":
                // {0.5, 0, 0} gives 0.5. The option goes into a separate "options" object.
                expectMoveAction(p.rotateTo(Rotation{0.5, 0, 0}, options));
            }},
        {"rotate", "rotate", R"({"angle":-1})", {}, kMoveReply,
            [](auto& p) { expectMoveAction(p.rotate(Rotation{-1, 0, 0})); }},
        {"recover localization", "recoverlocalization",
            R"({"area":{"x":1,"y":2,"width":3,"height":4},"options":{"max_recover_time":5000}})", {}, kMoveReply,
            [](auto& p) { expectMoveAction(p.recoverLocalization(norg::core::RectangleF(1, 2, 3, 4), recoverIn5s())); }},
        {"recover by dock", "recoverlocalizationbydock", "null", {}, kMoveReply,
            [](auto& p) { expectMoveAction(p.recoverLocalizationByDock()); }},
        {"recover by startup area", "recoverlocalizationbystartuparea", R"({"options":{"max_recover_time":5000}})",
            {}, kMoveReply, [](auto& p) { expectMoveAction(p.recoverLocalizationByStartupArea(recoverIn5s())); }},
        {"velocity control", "velocitycontrol", R"("not_monitored")", {}, R"({"id":8,"action_type":12})",
            [](auto& p) {
                // The flag is sent as the bare text "not_monitored", not wrapped in an object. The
                // reply has type 12 and id 8, so expectMoveAction, which wants id 7 and a move
                // action, does not fit here.
                const auto action = p.velocityControl(VelocityControlFlag::NotMonitored);
                ASSERT_TRUE(action);
                EXPECT_EQ(action->getActionId(), 8u);
            }},
        {"current action", "getcurrentaction", "null", {}, R"({"action_id":7,"action_name":""})",
            [](auto& p) { expectMoveAction(p.getCurrentAction()); }},
        {"search path sends its timeout", "searchpath",
            with(R"({"target":@,"timeout":1234,"onlyUseGlobalCostmapSearch":true})"), {},
            R"({"path_points":[{"x":1,"y":1,"z":0},{"x":2,"y":2,"z":0}]})",
            [](auto& p) { EXPECT_EQ(p.searchPath(kTarget, 1234, true).points().size(), 2u); }},
        {"cancel remote path finder", "cancelremotepathfinder", "null", {}, "true",
            [](auto& p) { EXPECT_TRUE(p.cancelRemotePathFinder()); }},
        {"motion strategies", "enumsupportedmotionstrategies", "null", {}, R"(["fast","careful"])",
            [](auto& p) { EXPECT_EQ(p.enumSupportedMotionStrategies(), (std::vector<std::string>{"fast", "careful"})); }},
        {"set private config", "setprivateconfig", R"({"type":2,"id":"fast","config":null})", {}, "true",
            [](auto& p) { EXPECT_TRUE(p.setPrivateConfig("fast")); }},
        {"private config named", "getprivateconfig", "2", {}, R"({"type":2,"id":"fast"})",
            [](auto& p) { EXPECT_EQ(p.getPrivateConfig(), "fast"); }},
        {"private config unnamed", "getprivateconfig", "2", {}, R"({"type":2,"id":""})",
            [](auto& p) { EXPECT_EQ(p.getPrivateConfig(), "default"); }},
        {"elevator ids", "getelevatoridlist", "null", {}, R"(["e1"])",
            [](auto& p) { EXPECT_EQ(p.getElevatorIdList(), std::vector<std::string>{"e1"}); }},
        {"elevator scheduling poses", "getelevatorschedulingposes", R"({"elevatorID":"e1","doorflag":"rear_door"})",
            {}, R"([{"x":1,"y":2,"z":0,"yaw":0,"pitch":0,"roll":0}])",
            [](auto& p) { EXPECT_EQ(p.getElevatorSchedulingPoses("e1", ElevatorDoor::Rear).size(), 1u); }},
        {"pose relation to elevator", "getposerelationtoelevator",
            R"({"elevatorID":"e1","relationCalcFlag":"calc_pose_relation_with_block"})", {}, R"("in_elevator")",
            [](auto& p) {
                // Enums travel as text in both directions: WithBlock goes out as
                // "calc_pose_relation_with_block", and the reply "in_elevator" is turned back into
                // InElevator.
                EXPECT_EQ(p.getPoseRelationToElevator("e1", PoseToElevatorCalcFlag::WithBlock),
                    PositionalRelationToElevator::InElevator);
            }},
        {"enter elevator", "enterelevator", R"({"elevatorID":"e1","options":{"elevator_door_flag":"rear_door"}})",
            {}, kMoveReply, [](auto& p) {
                EnterElevatorActionOptions rearDoor;
                // The door has to arrive inside "options" as "rear_door". In the scheduling poses
                // row the same enum value stands at the top of the args as "doorflag".
                rearDoor.elevator_door_flag = ElevatorDoor::Rear;
                expectMoveAction(p.enterElevator("e1", rearDoor));
            }},
        {"leave elevator without options", "leaveelevator",
            with(R"({"elevatorID":"e1","target":@,"options":{"if_need_reach_milestone":true}})"), {},
            kMoveReply, [](auto& p) { expectMoveAction(p.leaveElevator("e1", kTarget)); }},
        {"move to tag pose", "movetotag", R"({"target":{"x":1},"options":{"tag_type":2}})", {"tagPose"}, kMoveReply,
            [](auto& p) {
                MoveToTagOptions options;
                options.tag_type = 2;
                // The pose goes out as "target", and "tagPose" must be missing. The overloads that
                // take a visual tag share this command, so these members are what tells the forms
                // apart.
                expectMoveAction(p.moveToTag(Pose{1, 0, 0, 0, 0, 0}, options));
            }},
        {"move to visual tag", "movetotag", "{}", {"targetPoseToTag", "target"}, kMoveReply,
            [=](auto& p) { expectMoveAction(p.moveToTag(tagPose, boost::none)); }},
        {"move to visual tag with pose", "movetotag", R"({"targetPoseToTag":{"x":1}})", {}, kMoveReply,
            [=](auto& p) { expectMoveAction(p.moveToTag(tagPose, Pose{1, 0, 0, 0, 0, 0})); }},
        {"back up after tag", "backupaftermovetotag", R"({"options":{"backup_mode":1}})", {}, kMoveReply,
            [](auto& p) {
                BackFromTagOptions backup;
                // Mode 1 stays a number on the wire, unlike the door and home flags, which become
                // text.
                backup.backup_mode = 1;
                expectMoveAction(p.backupAfterMoveToTag(backup));
            }},
        {"search elevator path", "searchelevatorpath", R"({"elevatorID":"e1","timeout":500})", {}, "true",
            [](auto& p) { EXPECT_TRUE(p.searchElevatorPath("e1", 500)); }},
        {"task dispatch", "dotaskdispatch", R"({"passpoints":[[1,2]],"endpoint":{"x":1,"y":2,"z":3}})", {"startpoint"},
            with("[@,@]"),
            [](auto& p) { EXPECT_EQ(p.doTaskDispatch(boost::none, {kTarget}, kTarget).size(), 2u); }},
        {"check occupied", "checkoccupied", R"({"kinds":3,"pose":{"x":1}})", {}, "false",
            [](auto& p) { EXPECT_FALSE(p.checkOccupied(Pose{1, 0, 0, 0, 0, 0}, CheckOccupiedKinds(3))); }},
        {"robot's speed asks for id 0", "getcurrentspeed", R"({"id":0})",
            {}, R"({"linearSpeed":{"x":0.5,"y":0},"angularSpeed":0.25})",
            [](auto& p) { EXPECT_EQ(p.getCurrentSpeed().linearSpeedX, 0.5f); }},
        {"modify params move to", "modifyparamsmoveto", with(R"({"targets":[@],"options":{"robot_size":0.5}})", kPointJson),
            {}, kMoveReply, [](auto& p) {
                ModifyParamsMoveToActionOptions modify;
                // 0.5 is exact in binary, so the comparison by value holds whether the field is a
                // float or a double.
                modify.robot_size = 0.5;
                expectMoveAction(p.modifyParamsMoveTo({kTarget}, modify));
            }},
        {"robot track", "getrobottrack", R"({"count":20})", {}, R"({"path_points":[]})",
            [](auto& p) { EXPECT_TRUE(p.getRobotTrack(20).points().empty()); }},
    };
}

class MotionPlannerTest : public FeatureServerTest {
protected:
    // Created together with the fixture, before SetUp connects the client. That works because the
    // planner keeps the client and does not need the connection until its first call.
    boost::shared_ptr<TarnwellMotionPlannerImpl> planner = boost::make_shared<TarnwellMotionPlannerImpl>(client);
};

// One planner runs through the whole table, so a call that changed what a later one sends would
// show up in that later row.
TEST_F(MotionPlannerTest, EachOperationSendsItsCommandAndReadsTheReply)
{
    for (const PlannerCase& c : plannerCases()) {
        SCOPED_TRACE(c.name);
        // Replaces the reply of the row before; a leftover would be decoded as the wrong kind of
        // result.
        answerAll(c.reply);
        c.run(*planner);
        // Fails unless the call sent exactly one request, and moves the mark on for the next row.
        const auto request = onlyNewRequest();
        EXPECT_EQ(request.command, c.command);
        EXPECT_TRUE(jsonContains(parseJson(c.args), request.args));
        // Looks only at the top level of the args, so a listed name may still occur inside
        // "options".
        for (const char* member : c.absent)
            EXPECT_FALSE(request.args.isMember(member)) << member;
    }
}

// A form without options sends exactly what the full form sends with the
// default record (built fresh: no call's options leak into the next).
TEST_F(MotionPlannerTest, FormsWithoutOptionsSendTheDefaultRecords)
{
    LeaveElevatorActionOptions leaveDefaults;
    // The short leaveElevator sends true for this member, so the record for the full form has to
    // set it explicitly to match.
    leaveDefaults.if_need_reach_milestone = true;
    // Each row holds two calls that should send the same thing, the short form first. Only the
    // first entry has a name, because the trace below reads just that one.
    const std::pair<const char*, std::function<void(TarnwellMotionPlannerImpl&)>> forms[][2] = {
        {{"moveBy", [](auto& p) { p.moveBy(Direction{3}); }},
            {"", [](auto& p) { p.moveBy(Direction{3}, MoveOptions{}); }}},
        {{"rotateTo", [](auto& p) { p.rotateTo(Rotation{1, 0, 0}); }},
            {"", [](auto& p) { p.rotateTo(Rotation{1, 0, 0}, RotateActionOptions{}); }}},
        {{"rotate", [](auto& p) { p.rotate(Rotation{1, 0, 0}); }},
            {"", [](auto& p) { p.rotate(Rotation{1, 0, 0}, RotateActionOptions{}); }}},
        {{"enterElevator", [](auto& p) { p.enterElevator("e2"); }},
            {"", [](auto& p) { p.enterElevator("e2", EnterElevatorActionOptions{}); }}},
        {{"leaveElevator", [](auto& p) { p.leaveElevator("e2", kTarget); }},
            {"", [=](auto& p) { p.leaveElevator("e2", kTarget, leaveDefaults); }}},
    };
    // One reply does for all the forms, since they all start an action and the result is ignored
    // here.
    answerAll(kMoveReply);
    for (const auto& pair : forms) {
        SCOPED_TRACE(pair[0].first);
        pair[0].second(*planner);
        // Has to be taken before the second call, because onlyNewRequest expects a single request
        // since it was last asked.
        const Json::Value shortForm = onlyNewRequest().args;
        pair[1].second(*planner);
        // Compares for full equality, unlike the table test: an extra member on either side is a
        // failure.
        EXPECT_EQ(shortForm, onlyNewRequest().args);
    }
}

TEST_F(MotionPlannerTest, VelocityControlIsEmptyForAnyOtherActionKind)
{
    // Three ways to get another kind of action: a name that overrides type 12 and makes it a plain
    // move action, type 1, which is a move action, and type 0, which gives an empty one. The
    // caller gets an empty pointer in these cases, not an exception.
    for (const char* reply : {R"({"id":8,"action_name":"VelocityControlAction","action_type":12})",
             R"({"id":8,"action_type":1})", R"({"id":8,"action_type":0})"}) {
        SCOPED_TRACE(reply);
        answerAll(reply);
        EXPECT_FALSE(planner->velocityControl(VelocityControlFlag::MonitoredByLocalizationQuality));
    }
}

TEST_F(MotionPlannerTest, FailuresReachTheCallerAndBadEnumsSendNothing)
{
    // Pairs the device's error text with the exception that should reach the caller. The
    // operations return different types, an action, a text and a path, so the mapping is seen not
    // to depend on the result.
    const std::pair<const char*, std::function<void()>> failures[] = {
        {"path_find_fail", [&] { EXPECT_THROW(planner->moveTo(kTarget, MoveOptions{}), np::PathFindFailException); }},
        {"invalid_arguments", [&] { EXPECT_THROW(planner->getPrivateConfig(), np::InvalidArgumentsException); }},
        {"unsupported_command", [&] { EXPECT_THROW(planner->getRobotTrack(3), np::UnsupportedCommandException); }},
    };
    for (const auto& [codestr, call] : failures) {
        SCOPED_TRACE(codestr);
        answerAll(FakeCommandServer::Reply::deviceError(codestr));
        call();
    }
    // One request for each failing call: an error from the device does not lead to a second
    // attempt. Reading the count also sets the mark for the check below.
    EXPECT_EQ(newRequestCount(), 3u);

    // None of these values has a text to send, so the planner has to refuse it while it builds the
    // arguments. The zero count after the three calls shows that nothing reached the device.
    EXPECT_THROW(planner->velocityControl(VelocityControlFlag(7)), std::invalid_argument);
    EXPECT_THROW(planner->getElevatorSchedulingPoses("e1", ElevatorDoor(2)), std::invalid_argument);
    EXPECT_THROW(planner->getPoseRelationToElevator("e1", PoseToElevatorCalcFlag(-1)), std::invalid_argument);
    EXPECT_EQ(newRequestCount(), 0u);

    // Placed after the error cases, which get an answer at once. The calls below get none and
    // would otherwise run for the normal waits.
    const ScopedFeatureWaits shortWaits(200, 300);
    answerAll(FakeCommandServer::Reply::ignore());
    EXPECT_THROW(planner->backHome(), np::RequestTimeOutException);
    // The 60000 is the time given to the search itself; with no reply at all the call still ends
    // in the request time-out.
    EXPECT_THROW(planner->searchPath(kTarget, 60000, false), np::RequestTimeOutException);
}

// Two threads share the planner and an action it made; each gets the reply
// to its own request although the server answers out of order.
TEST_F(MotionPlannerTest, ConcurrentCallsEachGetTheirOwnReply)
{
    // Each reply is made from the number in its own request, so a swapped reply can be recognised.
    // The delay depends on the same number: key 10 waits 79190 % 3000 = 1190 microseconds and key
    // 11 waits 87109 % 3000 = 109, so a track request with count 11 can overtake a status request
    // with id 10.
    server.setResponder([](const FakeCommandServer::Request& request) {
        Json::Value result;
        std::uint32_t key = 0;
        if (request.command == "actionstatus") {
            key = request.args["id"].asUInt();
            result["code"] = int(key % 6);
        } else if (request.command == "getrobottrack") {
            key = request.args["count"].asUInt();
            result["path_points"] = Json::Value(Json::arrayValue);
            // The number of points carries the key back: a count of 6 gives 6 % 4 = 2 points, and
            // a count of 8 gives none.
            for (std::uint32_t i = 0; i < key % 4; ++i)
                result["path_points"].append(parseJson(R"({"x":0,"y":0,"z":0})"));
        } else {
            result = parseJson(kMoveReply);
        }
        return FakeCommandServer::Reply::withResult(result, std::chrono::microseconds((key * 7919) % 3000));
    });
    // The threads only count mismatches, and the check waits until both have ended; it has to be
    // atomic because both of them add to it.
    std::atomic<int> wrong{0};
    std::thread statuses([&] {
        for (std::uint32_t id = 1; id <= 50; ++id) {
            // A new action for each id, all over the one client that the planner in the other
            // thread uses as well. Creating it sends nothing, so only the status call adds to the
            // request count.
            norg::robot_platforms::detail::TarnwellMoveActionImpl action(client, id, "MoveAction");
            if (action.getStatus() != ActionStatus(id % 6))
                ++wrong;
        }
    });
    std::thread tracks([&] {
        for (int count = 1; count <= 50; ++count) {
            // The expected size follows the responder's rule, so the two remainders have to stay
            // the same.
            if (planner->getRobotTrack(count).points().size() != std::size_t(count % 4))
                ++wrong;
        }
    });
    statuses.join();
    tracks.join();
    EXPECT_EQ(wrong.load(), 0);
    // 50 status requests and 50 track requests; a lost or repeated one would change the sum even
    // if the results looked right.
    EXPECT_EQ(server.requestCount(), 100u);
}

// Uses no fixture, so it sets up its own server and client. The reply has no name, only type 12,
// which is what makes the result a velocity control action.
TEST(MotionPlannerHandle, ForwardsToThePlannerAndRefusesOtherFeatures)
{
    // Declared first so that it is destroyed last, after the client that is connected to it.
    FakeCommandServer server;
    auto tcp = boost::make_shared<TarnwellTcpClient>();
    ASSERT_FALSE(command_test::connectClient(*tcp, server.port()));
    server.setResponder([](const FakeCommandServer::Request&) {
        return FakeCommandServer::Reply::withResult(parseJson(R"({"id":8,"action_type":12})"));
    });
    const norg::features::MotionPlanner handle(boost::make_shared<TarnwellMotionPlannerImpl>(tcp));
    // Copying a handle does not copy the planner: both refer to the same implementation, and the
    // call through the copy works on it.
    const norg::features::MotionPlanner copy = handle;
    EXPECT_EQ(copy.getImpl(), handle.getImpl());
    const auto action = copy.velocityControl(VelocityControlFlag::NotMonitored);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->getActionName(), "VelocityControlAction");
    EXPECT_EQ(server.requests().at(0).command, "velocitycontrol");

    // A handle accepts any feature when it is built; the mismatch shows only when an operation is
    // called.
    const norg::features::MotionPlanner wrong(
        boost::make_shared<norg::robot_platforms::detail::TarnwellStatisticsProviderImpl>(tcp));
    EXPECT_THROW(wrong.velocityControl(VelocityControlFlag::NotMonitored), std::logic_error);
    // A handle without a feature is refused in the same way, so callers can treat both cases as a
    // logic error.
    EXPECT_THROW(norg::features::MotionPlanner().velocityControl(VelocityControlFlag::NotMonitored),
        std::logic_error);
    // The single request is the one from the working handle, so the two refused calls ended before
    // anything was sent.
    EXPECT_EQ(server.requestCount(), 1u);
}

} // namespace

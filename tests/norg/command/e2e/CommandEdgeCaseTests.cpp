/*
 * Checks how corner cases of map, localization and motion calls look in the request: empty names
 * and lists, absent optionals, negative enum values, widened floats and ids above the signed
 * 32-bit range. Every row is called on the connected client, its completion is awaited, and the
 * last request is compared with the row's command and arguments. Expected texts may hold the
 * placeholder POSE, which is expanded just before the comparison.
 */
#include "tests/norg/command/e2e/CommandClientFixture.h"

namespace {

using namespace command_test;
namespace cmd = norg::robot_platforms::detail::command;

// One call and its expected request. The word POSE in the arguments stands for the JSON of a
// default pose.
struct EdgeCase {
    const char* name;
    std::function<void(TarnwellTcpClient&, Done)> call;
    const char* command;
    const char* args; // compact JSON
};

// The members are in sorted order, and zeros are written 0.0 because they are sent as
// floating-point numbers.
constexpr const char* kZeroPose = R"({"pitch":0.0,"roll":0.0,"x":0.0,"y":0.0,"yaw":0.0,"z":0.0})";

std::string withPose(const char* format)
{
    std::string text = format;
    // Every search restarts at the beginning, so the loop ends only because the inserted text does
    // not contain POSE itself. The search is case-sensitive and leaves member names such as
    // tagPose and targetPoseToTag alone.
    for (auto at = text.find("POSE"); at != std::string::npos; at = text.find("POSE"))
        text.replace(at, 4, kZeroPose);
    return text;
}

// Sets the yaw alone. With it, moveTo sends the value both inside "options" and at the top level;
// without it, neither place has a yaw member.
cmd::MoveOptions yawOptions(double yaw)
{
    cmd::MoveOptions options;
    options.yaw = yaw;
    return options;
}

TEST_F(CommandClientTest, ArgumentEdgeCasesOfTheMapLocalizationAndMotionRows)
{
    // Ids are unsigned on the wire: 2147483648 would turn into -2147483648, and 4294967295 into
    // -1, if they passed through a signed 32-bit int. Zero velocities, empty lists and empty names
    // are sent rather than left out.
    const std::vector<EdgeCase> cases = {
        {"no parameters: args null", [](auto& c, Done d) { c.getPose(completion<cmd::Pose>(d)); }, "getpose", "null"},
        {"negative kind sent bare",
            [](auto& c, Done d) { c.clearMap(cmd::MapKind(-1), completion<bool>(d)); }, "clearmap", "-1"},
        {"empty dock name sent as bare string",
            [](auto& c, Done d) { c.eraseHomeDock("", completion<bool>(d)); }, "erasehomedock", R"("")"},
        {"empty dock list", [](auto& c, Done d) { c.setHomeDocks({}, completion<bool>(d)); }, "sethomedocks", "[]"},
        {"moveTo without yaw",
            [](auto& c, Done d) { c.moveTo({}, cmd::MoveOptions{}, completion<cmd::MoveActionInfo>(d)); }, "moveto",
            R"({"options":{"flags":[],"mode":0},"points":[]})"},
        {"moveTo with yaw written twice",
            [](auto& c, Done d) { c.moveTo({{1, 2, 3}}, yawOptions(1.5), completion<cmd::MoveActionInfo>(d)); },
            "moveto", R"({"options":{"flags":[],"mode":0,"yaw":1.5},"points":[[1.0,2.0]],"yaw":1.5})"},
        {"moveBy direction form",
            [](auto& c, Done d) { c.moveBy(cmd::Direction{3}, cmd::MoveOptions{}, completion<cmd::MoveActionInfo>(d)); },
            "moveby", R"({"direction":3,"options":{"flags":[],"mode":0}})"},
        {"moveBy angle form widens the float",
            [](auto& c, Done d) { c.moveBy(0.5f, cmd::MoveOptions{}, completion<cmd::MoveActionInfo>(d)); }, "moveby",
            R"({"options":{"flags":[],"mode":0},"theta":0.5})"},
        {"rotateTo sends the yaw only",
            [](auto& c, Done d) {
                // The first value of the rotation is its yaw and is sent as "angle"; the 2 and the
                // 3 must not appear anywhere.
                c.rotateTo(cmd::Rotation{1.25, 2, 3}, cmd::RotateActionOptions{}, completion<cmd::MoveActionInfo>(d));
            },
            "rotateto", R"({"angle":1.25,"options":{"if_rotate_circumcircle_collide":false,"wait_after_can_rotate":false}})"},
        {"moveToTag without target pose has no member for it",
            [](auto& c, Done d) {
                // An empty optional leaves its member out altogether instead of sending null.
                c.moveToTag(cmd::VisualTagPose{{4, 5}, {}}, cmd::OptionalPose{}, completion<cmd::MoveActionInfo>(d));
            },
            "movetotag", R"({"tagPose":{"pose":POSE,"tagIds":[4,5]}})"},
        {"moveToTag with target pose marks it optional",
            [](auto& c, Done d) {
                // A pose that is present gets "optional":true among its own members, not in a
                // wrapper around them.
                c.moveToTag(cmd::VisualTagPose{}, cmd::OptionalPose(cmd::Pose{}), completion<cmd::MoveActionInfo>(d));
            },
            "movetotag",
            R"({"tagPose":{"pose":POSE,"tagIds":[]},"targetPoseToTag":{"optional":true,"pitch":0.0,"roll":0.0,"x":0.0,"y":0.0,"yaw":0.0,"z":0.0}})"},
        {"doTaskDispatch with neither end sends only passpoints",
            [](auto& c, Done d) { c.doTaskDispatch({}, {}, {}, completion<cmd::Locations>(d)); }, "dotaskdispatch",
            R"({"passpoints":[]})"},
        {"doTaskDispatch with a start only",
            [](auto& c, Done d) {
                // Only the given end appears, while the list of passpoints is sent even when
                // empty.
                c.doTaskDispatch(cmd::OptionalLocation(cmd::Location{1, 2, 0}), {}, {}, completion<cmd::Locations>(d));
            },
            "dotaskdispatch", R"({"passpoints":[],"startpoint":{"optional":true,"x":1.0,"y":2.0,"z":0.0}})"},
        {"searchPathByRemote sends its one pose as map pose and robot pose",
            [](auto& c, Done d) {
                cmd::RemotePathFinderResource resource;
                // The fourth value is the yaw, so 0.5 shows up as "yaw" in both copies of the
                // pose. The map itself is left unset and is sent as null, unlike the absent
                // optionals above.
                resource.eyeshot_map_pose = cmd::Pose{1.5, -2, 0, 0.5, 0, 0};
                resource.map_is_update = true;
                c.searchPathByRemote(cmd::Location{1, 2, 0}, cmd::Location{3, 4, 0}, resource,
                    completion<cmd::RemotePathFinderResult>(d));
            },
            "searchpathbyremote",
            R"({"begin":{"x":1.0,"y":2.0,"z":0.0},"end":{"x":3.0,"y":4.0,"z":0.0},"eyeshot_map":null,)"
            R"("eyeshot_map_pose":{"pitch":0.0,"roll":0.0,"x":1.5,"y":-2.0,"yaw":0.5,"z":0.0},"map_is_update":true,)"
            R"("robot_pose":{"pitch":0.0,"roll":0.0,"x":1.5,"y":-2.0,"yaw":0.5,"z":0.0}})"},
        {"velocityControl 1 bare text",
            [](auto& c, Done d) {
                // The flag is sent as bare text, not as its number and not inside an object.
                c.velocityControl(cmd::VelocityControlFlag::NotMonitored, completion<cmd::MoveActionInfo>(d));
            },
            "velocitycontrol", R"("not_monitored")"},
        {"rear door text",
            [](auto& c, Done d) {
                c.getElevatorSchedulingPoses("e1", cmd::ElevatorDoor::Rear, completion<std::vector<cmd::Pose>>(d));
            },
            "getelevatorschedulingposes", R"({"doorflag":"rear_door","elevatorID":"e1"})"},
        {"action id from 2^31 stays positive",
            [](auto& c, Done d) { c.cancelAction(2147483648u, completion<void>(d)); }, "cancelaction",
            R"({"id":2147483648})"},
        {"setVelocity sends zero velocities",
            [](auto& c, Done d) { c.setVelocity(4294967295u, 0.f, 0.f, 0.f, completion<void>(d)); }, "setvelocity",
            R"({"id":4294967295,"omega":0.0,"vx":0.0,"vy":0.0})"},
    };
    int key = 0;
    for (const EdgeCase& edge : cases) {
        SCOPED_TRACE(edge.name);
        // The key is raised before use, so rows count from 1 and each waits for its own
        // completion.
        edge.call(client, outcomes.recorder(++key));
        ASSERT_TRUE(outcomes.waitFor(key));
        const auto request = lastRequest();
        EXPECT_EQ(request.command, edge.command);
        EXPECT_EQ(compactJsonText(request.args), withPose(edge.args));
    }
}

} // namespace

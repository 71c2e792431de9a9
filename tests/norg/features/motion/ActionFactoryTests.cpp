/*
 * Checks which action object createActionImpl builds from the device's description of an action,
 * and which name and id that object then reports. A table of name and type pairs covers the
 * choice, with kindOf turning the object's dynamic type into a value that can be compared. A
 * second test checks that an action goes on working after the fixture has let go of the client.
 */
#include "norg/actions/detail/SweepMoveActionImpl.h"
#include "norg/actions/detail/VelocityControlMoveActionImpl.h"
#include "norg/robot_platforms/detail/TarnwellActionFactory.h"
#include "norg/robot_platforms/detail/TarnwellEmptyActionImpl.h"
#include "tests/norg/features/motion/FeatureServerFixture.h"

#include <boost/pointer_cast.hpp>

namespace {

using namespace feature_test;
using norg::core::ActionStatus;
using norg::robot_platforms::detail::createActionImpl;
using norg::robot_platforms::detail::TarnwellEmptyActionImpl;
using norg::robot_platforms::detail::objects::MoveActionInfo;
namespace nad = norg::actions::detail;

enum class Kind { Move, Sweep, VelocityControl, Empty };

// Move is the fallback for whatever fits none of the casts, and a null pointer would end there
// too. The caller therefore has to rule out null first.
Kind kindOf(const boost::shared_ptr<norg::core::detail::ActionImpl>& action)
{
    if (boost::dynamic_pointer_cast<TarnwellEmptyActionImpl>(action))
        return Kind::Empty;
    if (boost::dynamic_pointer_cast<nad::SweepMoveActionImpl>(action))
        return Kind::Sweep;
    if (boost::dynamic_pointer_cast<nad::VelocityControlMoveActionImpl>(action))
        return Kind::VelocityControl;
    return Kind::Move;
}

class ActionFactoryTest : public FeatureServerTest {};

// In these rows a non-empty name settles the matter: the exact text "SweepAction" gives a sweep
// action whatever the type, and other text gives a move action that keeps that text as its name.
// With an empty name the type picks both class and name. So type 12 gives a velocity control
// action without a name, but a plain move action when the name "VelocityControlAction" comes with
// it.
TEST_F(ActionFactoryTest, NameDecidesFirstThenTheType)
{
    struct Case {
        const char* name;
        std::int32_t type;
        Kind kind;
        const char* actionName;
    };
    const Case cases[] = {
        {"SweepAction", 1, Kind::Sweep, "SweepAction"},
        {"SweepAction", 12, Kind::Sweep, "SweepAction"},
        {"sweepaction", 5, Kind::Move, "sweepaction"}, // case matters
        {"SweepAction ", 5, Kind::Move, "SweepAction "},
        {"SweepRegionAction", 10, Kind::Move, "SweepRegionAction"},
        {"SweepSpotAction", 0, Kind::Move, "SweepSpotAction"},
        {"VelocityControlAction", 12, Kind::Move, "VelocityControlAction"},
        {"Anything", -1, Kind::Move, "Anything"},
        {"", 1, Kind::Move, "MoveAction"},
        {"", 2, Kind::Move, "RotateAction"},
        {"", 3, Kind::Move, "BackHomeAction"},
        {"", 4, Kind::Move, "SimplifyBackHomeAction"},
        {"", 5, Kind::Sweep, "SweepAction"},
        {"", 6, Kind::Sweep, "SweepSpotAction"},
        {"", 7, Kind::Move, "KeypointsMoveAction"},
        {"", 8, Kind::Move, "RecoverLocalizationAction"},
        {"", 9, Kind::Sweep, "SweepFollowPathAction"},
        {"", 10, Kind::Sweep, "SweepRegionAction"},
        {"", 11, Kind::Move, "RecoverLocalizationActionByDock"},
        {"", 12, Kind::VelocityControl, "VelocityControlAction"},
        {"", 13, Kind::Move, "RedockingAction"},
        {"", 14, Kind::Move, "EnterElevatorAction"},
        {"", 15, Kind::Move, "LeaveElevatorAction"},
        {"", 16, Kind::Move, "PathPointsMoveAction"},
        {"", 17, Kind::Move, "ModifyParamsMoveAction"},
        {"", 0, Kind::Empty, ""},
        {"", 18, Kind::Empty, ""},
        {"", -1, Kind::Empty, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("name '") + c.name + "' type " + std::to_string(c.type));
        MoveActionInfo reply;
        reply.action_id = 31;
        reply.action_name = c.name;
        reply.action_type = c.type;
        const auto action = createActionImpl(client, reply);
        ASSERT_TRUE(action);
        EXPECT_EQ(kindOf(action), c.kind);
        EXPECT_EQ(action->getActionName(), c.actionName);
        // An empty action drops the id from the reply: 31 goes in and 0 comes out.
        EXPECT_EQ(action->getActionId(), c.kind == Kind::Empty ? 0u : 31u);
    }
    // Building an action is purely local; the status is asked for only when someone calls for it.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ActionFactoryTest, ActionsKeepTheClientAliveAndTheEmptyOneIsDone)
{
    MoveActionInfo unknown;
    // Like 0, 18 and -1 in the table above, 42 is outside the types 1 to 17 that have an action.
    unknown.action_type = 42;
    const auto empty = createActionImpl(client, unknown);
    EXPECT_EQ(empty->getStatus(), ActionStatus{2});
    EXPECT_EQ(empty->getStage(), "ActionComplete");

    MoveActionInfo move;
    move.action_id = 4;
    move.action_type = 1;
    const auto action = createActionImpl(client, move);
    // The count has to be read before the resets. After them the fixture holds no pointer to the
    // client, so the status request below can go out only through a pointer that an action kept.
    const long before = client.use_count();
    client.reset();
    tcp.reset();
    EXPECT_GE(before, 3); // the test's two pointers and the action's own
    answerAll(R"({"code":4})");
    EXPECT_EQ(action->getStatus(), ActionStatus{4});
    // This works only if a shared pointer already owns the action; on an unowned object the call
    // would throw.
    EXPECT_EQ(action->shared_from_this(), action);
}

} // namespace

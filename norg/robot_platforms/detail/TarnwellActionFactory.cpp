/*
 * Turns the device's reply about a motion into the action object that will follow it.
 * createActionImpl looks at the reply's name first and falls back to the table of type numbers
 * when the name is empty; both routes end in makeAction, which picks the class. The table is
 * constant and the functions keep no state, so a call depends on its arguments alone.
 */
#include "norg/robot_platforms/detail/TarnwellActionFactory.h"

#include "norg/robot_platforms/detail/TarnwellEmptyActionImpl.h"
#include "norg/robot_platforms/detail/TarnwellMoveActionImpl.h"
#include "norg/robot_platforms/detail/TarnwellSweepActionImpl.h"
#include "norg/robot_platforms/detail/TarnwellVelocityControlMoveActionImpl.h"

#include <boost/make_shared.hpp>


namespace norg::robot_platforms::detail {

namespace {

// The classes makeAction can build; several action types share one kind.
enum class ActionKind { Move, Sweep, VelocityControl };

// The name here is given to the action when the reply carried a number but no name.
struct ActionTypeRow {
    std::int32_t type;
    ActionKind kind;
    const char* name;
};

// The device's action types, keyed by type.
constexpr ActionTypeRow kActionTypes[] = {
    {1, ActionKind::Move, "MoveAction"},
    {2, ActionKind::Move, "RotateAction"},
    {3, ActionKind::Move, "BackHomeAction"},
    {4, ActionKind::Move, "SimplifyBackHomeAction"},
    {5, ActionKind::Sweep, "SweepAction"},
    {6, ActionKind::Sweep, "SweepSpotAction"},
    {7, ActionKind::Move, "KeypointsMoveAction"},
    {8, ActionKind::Move, "RecoverLocalizationAction"},
    {9, ActionKind::Sweep, "SweepFollowPathAction"},
    {10, ActionKind::Sweep, "SweepRegionAction"},
    {11, ActionKind::Move, "RecoverLocalizationActionByDock"},
    {12, ActionKind::VelocityControl, "VelocityControlAction"},
    {13, ActionKind::Move, "RedockingAction"},
    {14, ActionKind::Move, "EnterElevatorAction"},
    {15, ActionKind::Move, "LeaveElevatorAction"},
    {16, ActionKind::Move, "PathPointsMoveAction"},
    {17, ActionKind::Move, "ModifyParamsMoveAction"},
};

// The result points into the constant table, so it stays valid; null means the number has no row,
// as for 0 or 18.
const ActionTypeRow* findActionType(std::int32_t type)
{
    for (const ActionTypeRow& row : kActionTypes) {
        if (row.type == type)
            return &row;
    }
    return nullptr;
}

boost::shared_ptr<core::detail::ActionImpl> makeAction(ActionKind kind,
    const boost::shared_ptr<TarnwellAsyncClient>& client, std::uint32_t id, const std::string& name)
{
    switch (kind) {
    case ActionKind::Sweep:
        return boost::make_shared<TarnwellSweepActionImpl>(client, id, name);
    case ActionKind::VelocityControl:
        // This class takes no name, so the one passed in is dropped.
        return boost::make_shared<TarnwellVelocityControlMoveActionImpl>(client, id);
    case ActionKind::Move:
        // Leaves the switch for the return below it, which gives every path a result.
        break;
    }
    return boost::make_shared<TarnwellMoveActionImpl>(client, id, name);
}

} // namespace

boost::shared_ptr<core::detail::ActionImpl> createActionImpl(boost::shared_ptr<TarnwellAsyncClient> client,
    const objects::MoveActionInfo& reply)
{
    // Must come before the test for a non-empty name, which would otherwise make a sweep reply a
    // move action.
    if (reply.action_name == "SweepAction")
        return makeAction(ActionKind::Sweep, client, reply.action_id, reply.action_name);
    if (!reply.action_name.empty())
        return makeAction(ActionKind::Move, client, reply.action_id, reply.action_name);
    // With an empty name, type 10 gives a sweep action called "SweepRegionAction", and type 18
    // falls through to the empty action.
    if (const ActionTypeRow* row = findActionType(reply.action_type))
        return makeAction(row->kind, client, reply.action_id, row->name);
    return boost::make_shared<TarnwellEmptyActionImpl>(client);
}

} // namespace norg::robot_platforms::detail

/*
 * Encodes motion options for the device and decodes its motion replies. Field tables drive most of
 * the work: writeFields or readFields walks a table whose rows tie a member to a key and a value
 * codec, and Flags and Move let one table embed the encoding of another type. Options with members
 * that depend on each other are written by hand in moveToTagOptionsToJson. Enum tables turn
 * numbers into the device's names and set what happens to unknown ones. The functions share
 * constant tables and no changing state.
 */
#include "norg/codec/MotionJson.h"

#include "norg/codec/ArgumentJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/DeviceStatusJson.h"
#include "norg/codec/FieldTable.h"

#include <cmath>

namespace norg::system::serialization::json {

using namespace detail;
using namespace features::motion_planner;
using robot_platforms::detail::objects::MoveActionInfo;

namespace {

// Bit and name pairs for moveOptionFlagsToJson; the order of rows is the order of names in the
// output. A set bit without a row, such as 0x100, leaves no trace in the JSON.
constexpr EnumName kMoveFlagNames[] = {
    {0x1, "appending"},
    {0x2, "milestone"},
    {0x4, "no_smooth"},
    {0x8, "key_points"},
    {0x10, "precise"},
    {0x20, "with_yaw"},
    {0x40, "return_unreachable_directly"},
    {0x80, "key_points_with_oa"},
    {0x200, "fail_retry_count"},
    {0x400, "find_path_ignoring_dynamic_obstacles"},
    {0x800, "with_directed_virtual_track"},
};

constexpr EnumName kElevatorDoorNames[] = {{0, "front_door"}, {1, "rear_door"}};
// The first policy and text govern writing, the second policy and number govern reading. With
// Throw for writing, a value such as 2 aborts the encoding of the whole options object instead of
// sending a door the device does not know.
constexpr EnumText kElevatorDoor{kElevatorDoorNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Throw, 0};
constexpr EnumName kStoppingYawNames[] = {{0, "face_to_front_door"}, {1, "face_to_rear_door"}};
constexpr EnumText kStoppingYaw{kStoppingYawNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Throw, 0};
constexpr EnumName kDockFlagNames[] = {{0, "dock"}, {1, "no_dock"}};
constexpr EnumText kDockFlag{kDockFlagNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Throw, 0};
constexpr EnumName kMovementTypeNames[] = {{1, "NoMove"}, {2, "RotateOnly"}, {3, "Any"}};
// Unlike the elevator tables, a number outside 1 to 3 is written as "Unknown" and does not throw.
constexpr EnumText kMovementType{kMovementTypeNames, UnknownPolicy::Fallback, "Unknown", UnknownPolicy::Throw, 0};
constexpr EnumName kPathResultNames[] = {
    {0, "RemotePathFinderResultTypeUnknown"},
    {1, "RemotePathFinderResultTypeSuccess"},
    {2, "RemotePathFinderResultTypeFail"},
    {3, "RemotePathFinderResultTypeCancled"}, // the device's spelling
};
// The fallback is on the reading side: unrecognised text becomes 0, the unknown result, so a new
// result name from a device does not make the whole reply fail.
constexpr EnumText kPathResult{kPathResultNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Fallback, 0};

using Flags = Nested<&moveOptionFlagsToJson>;
using Move = Nested<&moveOptionsToJson>;

// Rows wrapped in Optional are left out of the JSON when the member is unset, while "flags" and
// "mode" are written each time. The table is embedded through Move, so a change here also reaches
// the leave-elevator, go-home and modify-parameters options.
constexpr Field<MoveOptions> kMoveFields[] = {
    field<Flags, &MoveOptions::flags>("flags"),
    field<Int, &MoveOptions::mode>("mode"),
    field<Optional<Real>, &MoveOptions::speed_ratio>("speed_ratio"),
    field<Optional<Int>, &MoveOptions::fail_retry_count>("fail_retry_count"),
    field<Optional<Real>, &MoveOptions::yaw>("yaw"),
    field<Optional<Real>, &MoveOptions::acceptable_precision>("acceptable_precision"),
};

// Both enum rows are not optional, so door and stopping yaw must hold 0 or 1 even if the caller
// cares about neither.
constexpr Field<EnterElevatorActionOptions> kEnterFields[] = {
    field<Optional<Int>, &EnterElevatorActionOptions::timeout_in_ms>("timeout_in_ms"),
    field<Optional<Bool>, &EnterElevatorActionOptions::use_conservative_mode>("use_conservative_mode"),
    field<EnumAs<kElevatorDoor>, &EnterElevatorActionOptions::elevator_door_flag>("elevator_door_flag"),
    field<EnumAs<kStoppingYaw>, &EnterElevatorActionOptions::elevator_stopping_yaw>("elevator_stopping_yaw"),
    field<Flags, &EnterElevatorActionOptions::flags>("flags"),
};

constexpr Field<LeaveElevatorActionOptions> kLeaveFields[] = {
    field<Optional<Int>, &LeaveElevatorActionOptions::timeout_in_ms>("timeout_in_ms"),
    field<Optional<Int>, &LeaveElevatorActionOptions::arrive_door_timeout_in_ms>("arrive_door_timeout_in_ms"),
    field<Optional<Int>, &LeaveElevatorActionOptions::search_path_timeout_in_ms>("search_path_timeout_in_ms"),
    field<Optional<Int>, &LeaveElevatorActionOptions::on_elevator_door_timeout_in_ms>("on_elevator_door_timeout_in_ms"),
    field<EnumAs<kElevatorDoor>, &LeaveElevatorActionOptions::elevator_door_flag>("elevator_door_flag"),
    field<Bool, &LeaveElevatorActionOptions::if_need_reach_milestone>("if_need_reach_milestone"),
    field<Move, &LeaveElevatorActionOptions::move_options>("move_options"),
};

// Every row is Optional, and recoverLocalizationOptionsToJson depends on that: a row that is
// always written would keep its result from being empty and so from becoming null.
constexpr Field<RecoverLocalizationOptions> kRecoverFields[] = {
    field<Optional<Int>, &RecoverLocalizationOptions::max_recover_time>("max_recover_time"),
    field<Optional<EnumAs<kMovementType>>, &RecoverLocalizationOptions::recover_movement_type>("recover_movement_type"),
    field<Optional<Nested<&laserScanToJson>>, &RecoverLocalizationOptions::observation>("observation"),
};

// "flag" is always written and must be 0 ("dock") or 1 ("no_dock"); anything else throws.
constexpr Field<GoHomeOptions> kGoHomeFields[] = {
    field<EnumAs<kDockFlag>, &GoHomeOptions::flag>("flag"),
    field<Move, &GoHomeOptions::move_options>("move_options"),
    field<Optional<Bool>, &GoHomeOptions::back_to_landing>("back_to_landing"),
    field<Optional<Int>, &GoHomeOptions::charging_retry_count>("charging_retry_count"),
    field<Optional<RealF32>, &GoHomeOptions::stop_distance_if_no_dock>("stop_distance_if_no_dock"),
};

constexpr Field<BackFromTagOptions> kBackFromTagFields[] = {
    field<Int, &BackFromTagOptions::backup_mode>("backup_mode"),
    field<Int, &BackFromTagOptions::tag_type>("tag_type"),
    field<Optional<RealF32>, &BackFromTagOptions::back_up_distance>("back_up_distance"),
    field<Bool, &BackFromTagOptions::backward_docking>("backward_docking"),
};

constexpr Field<ModifyParamsMoveToActionOptions> kModifyFields[] = {
    field<Move, &ModifyParamsMoveToActionOptions::move_options>("move_options"),
    field<Optional<Real>, &ModifyParamsMoveToActionOptions::robot_size>("robot_size"),
    field<Optional<RealF32>, &ModifyParamsMoveToActionOptions::robot_line_speed>("robot_line_speed"),
    field<Optional<RealF32>, &ModifyParamsMoveToActionOptions::robot_angular_speed>("robot_angular_speed"),
    field<Optional<RealF32>, &ModifyParamsMoveToActionOptions::linear_acceleration>("linear_acceleration"),
    field<Optional<RealF32>, &ModifyParamsMoveToActionOptions::linear_deceleration>("linear_deceleration"),
    field<Optional<RealF32>, &ModifyParamsMoveToActionOptions::angular_acceleration>("angular_acceleration"),
    field<Optional<RealF32>, &ModifyParamsMoveToActionOptions::angular_deceleration>("angular_deceleration"),
    field<Optional<RealF32>, &ModifyParamsMoveToActionOptions::align_distance>("align_distance"),
};

// Used for writing by shelfSizeToJson and for reading by shelfSizeFromJson, so a renamed key
// changes both.
constexpr Field<ShelfSize> kShelfFields[] = {
    field<Real, &ShelfSize::shelf_columnar_diameter>("shelf_columnar_diameter"),
    field<Real, &ShelfSize::shelf_columnar_length>("shelf_columnar_length"),
    field<Real, &ShelfSize::shelf_columnar_width>("shelf_columnar_width"),
};

// The two reply forms of a started motion.
constexpr Field<MoveActionInfo> kActionIdFields[] = {
    field<UInt, &MoveActionInfo::action_id>("action_id"),
    field<String, &MoveActionInfo::action_name>("action_name"),
};
// The long form's "id" fills the same action_id member that "action_id" fills in the short form.
constexpr Field<MoveActionInfo> kActionInfoFields[] = {
    field<U64Wide, &MoveActionInfo::timestamp>("timestamp"),
    field<UInt, &MoveActionInfo::action_id>("id"),
    field<String, &MoveActionInfo::action_name>("action_name"),
    field<Int, &MoveActionInfo::action_type>("action_type"),
};

} // namespace

Json::Value moveOptionFlagsToJson(MoveOptionFlag flags)
{
    Json::Value out(Json::arrayValue);
    // Tests each row's bit on its own, so flags combine freely: 0x11 gives ["appending",
    // "precise"], and 0 gives an empty array.
    for (const EnumName& n : kMoveFlagNames)
        if (flags & n.value)
            out.append(n.text);
    return out;
}

Json::Value moveOptionsToJson(const MoveOptions& options)
{
    return writeFields<MoveOptions>(options, kMoveFields);
}

Json::Value enterElevatorActionOptionsToJson(const EnterElevatorActionOptions& options)
{
    return writeFields<EnterElevatorActionOptions>(options, kEnterFields);
}

Json::Value leaveElevatorActionOptionsToJson(const LeaveElevatorActionOptions& options)
{
    return writeFields<LeaveElevatorActionOptions>(options, kLeaveFields);
}

Json::Value recoverLocalizationOptionsToJson(const RecoverLocalizationOptions& options)
{
    const Json::Value out = writeFields<RecoverLocalizationOptions>(options, kRecoverFields);
    // With nothing set, writeFields returns an object without members; it is replaced by null
    // here, so callers can tell "no options" by the value itself.
    return out.empty() ? Json::Value() : out;
}

Json::Value goHomeOptionsToJson(const GoHomeOptions& options)
{
    return writeFields<GoHomeOptions>(options, kGoHomeFields);
}

Json::Value backFromTagOptionsToJson(const BackFromTagOptions& options)
{
    return writeFields<BackFromTagOptions>(options, kBackFromTagFields);
}

// Written by hand because the keys have different conditions for being present and the shelf keys
// depend on one another. "move_options" and "tag_type" are always there; a missing key stands for
// the unset, empty or zero member.
Json::Value moveToTagOptionsToJson(const MoveToTagOptions& o)
{
    Json::Value out(Json::objectValue);
    out["move_options"] = moveOptionsToJson(o.move_options);
    out["tag_type"] = Json::Int(o.tag_type);
    if (!o.tag_ids.empty())
        out["tag_ids"] = intVectorToJson(o.tag_ids);
    if (o.target_relative_pose)
        out["target_relative_pose"] = poseToJson(*o.target_relative_pose);
    // Written only when true; false is expressed by leaving the key out.
    if (o.backward_docking)
        out["backward_docking"] = true;
    // Zero leaves the key out, whereas NaN is passed on to the JSON value and not mistaken for "no
    // turn".
    if (o.turn_radian != 0 || std::isnan(o.turn_radian))
        out["turn_radian"] = double(o.turn_radian);
    // Tests whether the optional is set, not its value, so a count of 0 is still written.
    if (o.reflect_tag_num)
        out["reflect_tag_num"] = Json::Int(*o.reflect_tag_num);
    // The list wins over the three single measures, which are then not written even if set.
    // Without a list the three go out together or not at all: diameter and length without a width
    // write nothing. That joint test is also what makes the three dereferences below valid.
    if (!o.shelves_size.empty()) {
        out["shelves_size"] = arrayToJson(o.shelves_size, shelfSizeToJson);
    } else if (o.shelves_columnar_diameter && o.shelves_length && o.shelves_width) {
        out["shelves_columnar_diameter"] = double(*o.shelves_columnar_diameter);
        out["shelves_length"] = double(*o.shelves_length);
        out["shelves_width"] = double(*o.shelves_width);
    }
    if (o.dock_allowance)
        out["dock_allowance"] = double(*o.dock_allowance);
    if (o.dock_retry_count)
        out["dock_retry_count"] = Json::Int(*o.dock_retry_count);
    return out;
}

Json::Value modifyParamsMoveToActionOptionsToJson(const ModifyParamsMoveToActionOptions& options)
{
    return writeFields<ModifyParamsMoveToActionOptions>(options, kModifyFields);
}

Json::Value shelfSizeToJson(const ShelfSize& size)
{
    return writeFields<ShelfSize>(size, kShelfFields);
}

ShelfSize shelfSizeFromJson(const Json::Value& value)
{
    // Seeds the members with zeros and then fills in place, because a default ShelfSize would
    // leave -1.0 where the JSON has no value.
    ShelfSize size{0, 0, 0};
    readFieldsInto<ShelfSize>(value, kShelfFields, size);
    return size;
}

MoveActionInfo moveActionInfoFromJson(const Json::Value& value)
{
    // The presence of the key selects the short form, not its value. If a reply carries both
    // "action_id" and "id", the short form wins and its "action_type" and "timestamp" are not
    // read.
    if (value.isMember("action_id")) {
        MoveActionInfo info = readFields<MoveActionInfo>(value, kActionIdFields);
        // The short form has no type, so it is set by hand: {"action_id": 7, "action_name": "a"}
        // gives id 7 and type 1.
        info.action_type = 1;
        return info;
    }
    return readFields<MoveActionInfo>(value, kActionInfoFields);
}

Path pathFromJson(const Json::Value& value)
{
    return Path::fromPoints(locationsFromJson(value["path_points"]));
}

RemotePathFinderResult remotePathFinderResultFromJson(const Json::Value& value)
{
    RemotePathFinderResult result;
    const Json::Value& type = value["result_type"];
    // A scalar that converts to text is compared as text; an array or object throws.
    const Json::Value text = type.isNull() ? Json::Value() : Json::Value(type.asString());
    // Matching is by name: "RemotePathFinderResultTypeFail" gives 2, while the number 2 becomes
    // the text "2", which has no row in the table, and so gives 0.
    result.result_type = RemotePathFinderResultType(enumFromJson(kPathResult, text));
    // The path is read from the same object whatever the result type, so a failed search also goes
    // through pathFromJson.
    result.path = pathFromJson(value);
    return result;
}

} // namespace norg::system::serialization::json

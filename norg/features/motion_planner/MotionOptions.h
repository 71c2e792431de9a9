/*
 * Plain option records for motion actions such as moves, elevator rides, going home and docking at
 * tags. They hold values without checking them. Several records embed a MoveOptions by value, so
 * its flags and limits travel with them. An unset optional means that no value was given, which
 * differs from a given 0 or false.
 */
#pragma once

#include "norg/core/CoreTypes.h"
#include "norg/features/system_resource/LaserScan.h"

#include <boost/optional.hpp>

#include <cstdint>
#include <vector>

namespace norg::features::motion_planner {

// Bit set of move flags. 0x100 and bits above 0x800 have no name and are
// never sent.
enum MoveOptionFlag : std::int32_t {
    // Flags combine by bitwise or: 0x1 | 0x10 is 0x11. The result is an integer and needs a cast
    // back to MoveOptionFlag; the fixed underlying type makes such unnamed combinations valid
    // values.
    MoveOptionFlagNone = 0,
    MoveOptionFlagAppending = 0x1,
    MoveOptionFlagMilestone = 0x2,
    MoveOptionFlagNoSmooth = 0x4,
    MoveOptionFlagKeyPoints = 0x8,
    MoveOptionFlagPrecise = 0x10,
    MoveOptionFlagWithYaw = 0x20,
    MoveOptionFlagReturnUnreachableDirectly = 0x40,
    MoveOptionFlagKeyPointsWithOa = 0x80,
    MoveOptionFlagFailRetryCount = 0x200,
    MoveOptionFlagFindPathIgnoringDynamicObstacles = 0x400,
    MoveOptionFlagWithDirectedVirtualTrack = 0x800,
};

// Nothing here ties a value to its flag: setting yaw does not set MoveOptionFlagWithYaw, so code
// filling this record must handle both.
struct MoveOptions {
    std::int32_t mode = 0;
    MoveOptionFlag flags = MoveOptionFlagNone;
    boost::optional<double> speed_ratio;
    boost::optional<std::int32_t> fail_retry_count;
    boost::optional<double> yaw;
    boost::optional<double> acceptable_precision;
};

enum class ElevatorDoor : std::int32_t { Front = 0, Rear = 1 };

// Carries bare flags instead of a MoveOptions, so it has no speed ratio or precision. The stopping
// yaw is a code, not an angle.
struct EnterElevatorActionOptions {
    boost::optional<std::int32_t> timeout_in_ms;
    ElevatorDoor elevator_door_flag = ElevatorDoor::Front;
    std::int32_t elevator_stopping_yaw = 0; // 0 face the front door, 1 the rear door
    boost::optional<bool> use_conservative_mode;
    MoveOptionFlag flags = MoveOptionFlagNone;
};

// The four timeouts are in milliseconds and can be set independently of one another.
struct LeaveElevatorActionOptions {
    boost::optional<std::int32_t> timeout_in_ms;
    boost::optional<std::int32_t> arrive_door_timeout_in_ms;
    boost::optional<std::int32_t> search_path_timeout_in_ms;
    boost::optional<std::int32_t> on_elevator_door_timeout_in_ms;
    ElevatorDoor elevator_door_flag = ElevatorDoor::Front;
    bool if_need_reach_milestone = false;
    MoveOptions move_options;
};

struct RecoverLocalizationOptions {
    boost::optional<std::int32_t> max_recover_time;
    boost::optional<std::int32_t> recover_movement_type; // 1 no move, 2 rotate only, 3 any
    boost::optional<system_resource::LaserScan> observation;
};

struct GoHomeOptions {
    // Not a MoveOptionFlag set; those bits belong in move_options.flags.
    std::int32_t flag = 0; // 0 dock, 1 no dock
    MoveOptions move_options;
    boost::optional<bool> back_to_landing;
    boost::optional<std::int32_t> charging_retry_count;
    boost::optional<float> stop_distance_if_no_dock;
};

struct BackFromTagOptions {
    std::int32_t backup_mode = 0;
    std::int32_t tag_type = 0;
    boost::optional<float> back_up_distance;
    bool backward_docking = false;
};

// Sizes of a shelf's columns in metres; -1 until known.
struct ShelfSize {
    // Unknown is marked by a negative number here, not by an unset optional, so test the sign
    // before calculating with a size.
    double shelf_columnar_diameter = -1.0;
    double shelf_columnar_length = -1.0;
    double shelf_columnar_width = -1.0;
};

// Shelf measures come in two forms: entries of shelves_size use -1 for unknown, while the single
// shelves_ members are unset. Readers must test each form in its own way.
struct MoveToTagOptions {
    MoveOptions move_options;
    std::int32_t tag_type = 0;
    boost::optional<core::Pose> target_relative_pose;
    bool backward_docking = false;
    float turn_radian = 0;
    std::vector<std::int32_t> tag_ids;
    boost::optional<std::int32_t> reflect_tag_num;
    std::vector<ShelfSize> shelves_size;
    boost::optional<float> shelves_columnar_diameter;
    boost::optional<float> shelves_length;
    boost::optional<float> shelves_width;
    boost::optional<float> dock_allowance;
    boost::optional<std::int32_t> dock_retry_count;
};

// Each limit is optional on its own, so one can be given without the others.
struct ModifyParamsMoveToActionOptions {
    MoveOptions move_options;
    boost::optional<double> robot_size;
    boost::optional<float> robot_line_speed;
    boost::optional<float> robot_angular_speed;
    boost::optional<float> linear_acceleration;
    boost::optional<float> linear_deceleration;
    boost::optional<float> angular_acceleration;
    boost::optional<float> angular_deceleration;
    boost::optional<float> align_distance;
};

} // namespace norg::features::motion_planner

/*
 * Default-initialised records for a started motion and for an update's versions and progress.
 */
#pragma once

#include <cstdint>
#include <string>

namespace norg::robot_platforms::detail::objects {

// What the device answers when it starts a motion.
struct MoveActionInfo {
    std::uint64_t timestamp = 0;
    std::uint32_t action_id = 0;
    std::string action_name;
    std::int32_t action_type = 0;
};

struct UpdateInfo {
    std::string current_version;
    std::string new_version;
    std::string new_version_release_date;
    std::string new_version_change_log;
};

struct UpdateProgress {
    // Signed, while total_steps is unsigned: compared directly, a step of -1 converts to
    // 4294967295 and is never below the total.
    std::int32_t current_step = 0;
    std::uint32_t total_steps = 0;
    std::string current_step_name;
    std::uint32_t current_step_progress = 0;
    std::int32_t status = 0;
    std::int32_t error_code = 0;
};

} // namespace norg::robot_platforms::detail::objects

/*
 * Options for a rotate action: an optional millisecond timeout and two switches that start off.
 */
#pragma once

#include <boost/optional.hpp>

#include <cstdint>

namespace norg::features::motion_planner {

struct RotateActionOptions {
    boost::optional<std::int32_t> timeout_in_ms;
    bool if_rotate_circumcircle_collide = false;
    bool wait_after_can_rotate = false;
};

} // namespace norg::features::motion_planner

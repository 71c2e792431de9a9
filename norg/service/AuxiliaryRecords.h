/*
 * Carries one pose sample by value; its scalar fields start at zero or false.
 */
#pragma once

#include "norg/core/CoreTypes.h"

#include <cstdint>

namespace norg::service {

struct AuxiliaryLocationInfo {
    std::uint64_t timestamp = 0;
    core::Pose pose; // the current pose
    float quality = 0;
    bool has_event = false;
    std::int32_t pose_type = 0;
};

} // namespace norg::service

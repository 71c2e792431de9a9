#pragma once
// How one depth camera is mounted and how its frames are filtered before
// flattening; read from the robot configuration's sensor entry.
#include "norg/core/CoreTypes.h"

#include <map>

namespace norg::features::system_resource {

struct DepthCameraConfig {
    bool enable_use_filter = false;
    bool enable_use_morphology_filter = true;
    // Robot frame; z is the mount height, pitch the downward tilt.
    core::Pose installation_pose;
    // Metres; negative means not set.
    float min_filter_height = -1;
    float max_filter_height = -1;
    // Mounted upside down.
    bool inversion = false;
    bool operator==(const DepthCameraConfig&) const = default;
};

// By the camera's sensor id.
using DepthCameraConfigs = std::map<int, DepthCameraConfig>;

}  // namespace norg::features::system_resource

#pragma once
// Entries of the location provider's maps, shared with the composite map model.
#include "norg/core/CoreTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace norg::features::location_provider {

// A located point with its circular error probability: the radius (metres)
// of the disc it stands for.
struct PointPDF {
    std::uint32_t id = 0;
    core::Location location;  // x, y used on the wire
    float circularErrorProbability = 0;
    std::vector<std::string> tags;
};

// A camera pose with the feature bytes seen from it (layout by feature type).
struct ImageFeaturesObservation {
    std::uint32_t id = 0;
    core::Pose cameraPose;
    std::vector<std::uint8_t> features;
};

}  // namespace norg::features::location_provider

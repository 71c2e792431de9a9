#pragma once
// Floors found from the key-frame heights, as the GUI reads them.
#include <cstdint>
#include <vector>

namespace qz::varnelcore::mapping {

struct FloorInfo {
    int32_t id = 0;  // histogram bin of the floor's peak
    float middleHeight = 0;
    float lowerHeight = 0;
    float upperHeight = 0;
    float weight = 0;  // 0..1, how clearly the floor stands out
};

struct FloorHeightHistogram {
    std::vector<float> bins;  // weights, lowest bin first
    float binSize = 0;        // metres
    float lowerEdge = 0;      // lower edge of the first bin, metres
    uint64_t totalWeight = 0;
};

}  // namespace qz::varnelcore::mapping

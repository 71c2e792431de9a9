#pragma once
// Removes small isolated clusters of scan points (dust, reflections) before a
// scan is inserted: runs of neighbouring end points ("segments") that are
// tiny and have no other segment close by. Points far away are kept.
#include <cstddef>
#include <vector>

namespace qz::varnelcore::mapping {

// The beams of one scan: range (m), angle (rad) and a valid flag per beam.
struct ScanBeams {
    std::vector<float> range;
    std::vector<float> angle;
    std::vector<char> valid;

    size_t size() const { return range.size(); }
};

class ScanSegmentFilter {
public:
    static constexpr int kWindow = 4;               // segments remembered
    static constexpr float kJoinDistance = 0.3f;    // m
    static constexpr float kProtectedRange = 30.0f; // m; beams this far stay
    static constexpr float kSmallExtent = 0.08f;    // m

    // Returns the number of beams made invalid.
    int apply(ScanBeams& beams) const;

    // Squared distance between the end points of beams a and b (fixed-point
    // cosine); 1000000 when a is not a beam index.
    static float beamDistanceSq(const ScanBeams& beams, size_t a, size_t b);
};

}  // namespace qz::varnelcore::mapping

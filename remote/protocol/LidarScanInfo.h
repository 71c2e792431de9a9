#pragma once
// A single-layer 2D LIDAR scan as the program keeps it after decoding.
#include <cstdint>
#include <optional>
#include <vector>

namespace qz::varnelcore::tools::remote::datatype {

struct LidarScanPoint {
    float range;    // metres
    float bearing;  // radians, in the sensor's plane
};

static_assert(sizeof(LidarScanPoint) == 8);

struct SingleLayerLidarScanInfo {
    uint64_t timestamp = 0;  // ns, the message header's
    uint64_t id = 0;         // for a key frame's scan: that key frame's id
    uint32_t angleField = 0; // f32 bits of the angle at body offset 8
    uint32_t extra = 0;      // body offset 16, kept
    uint32_t flags = 0;      // bit 0: per-point bytes present
    std::vector<LidarScanPoint> points;
    std::optional<std::vector<uint8_t>> pointBytes;

    float angle() const;
};

}  // namespace qz::varnelcore::tools::remote::datatype

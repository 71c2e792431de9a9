#pragma once
// What of a flattened depth scan goes to the device: a per-camera rate limit
// and the thinning of the scan's items to about one per degree.
#include "norg/features/system_resource/DepthScanFlattening.h"

#include <cstdint>
#include <vector>

namespace norg::features::system_resource {

// Local time in milliseconds of the camera's last accepted frame; 0 for none.
struct DepthScanPublishState {
    std::uint64_t time = 0;
};

// True when a frame at nowMs is to be published. The first frame, and the
// first after a gap of more than a second, only start the clock; after that
// frames more than 65 ms apart pass. Differences are unsigned, so a clock
// that went backwards counts as a long gap.
bool acceptDepthFrame(DepthScanPublishState& state, std::uint64_t nowMs);

// How many items make one degree (1 when items are a degree or more apart,
// or the spacing is unusable).
int depthScanThinningStep(const std::vector<FlattenedScanPoint>& items);

// Mode 0: (range, angle) pairs of every step-th item with a range.
std::vector<message::depth_camera::FlattenDepthCameraScanItem> thinDepthScanPairs(
    const std::vector<FlattenedScanPoint>& items, int step);
// Mode 1 (level camera) and any other mode (tilted camera): whole items,
// keeping the ends of runs without a range so that free space stays visible.
std::vector<FlattenedScanPoint> thinDepthScan(const std::vector<FlattenedScanPoint>& items, int mode, int step);

}  // namespace norg::features::system_resource

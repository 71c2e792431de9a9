#pragma once
// A cheap stereo camera for the simulated device: per image column one ray
// against the walls gives a wall band with a stripe texture, floor and
// ceiling shaded by distance; the right camera sits 12 cm to the right.
// Also the tracked frame's key point lists.
#include "tools/devicesim/Building.h"
#include "tools/devicesim/MessageEncoders.h"

namespace qz::varnelcore::tools::devicesim {

struct StereoFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes left;   // width x height, 8-bit grey, rows top to bottom
    Bytes right;
};

StereoFrame renderStereo(const Building& building, const SE3d& bodyPose, uint32_t width, uint32_t height);

// PNG file bytes of one 8-bit grey image (empty on failure).
Bytes encodePng(const Bytes& pixels, uint32_t width, uint32_t height);

// Key points of one frame, where a tracker would find them: on the edges of
// each rendered image (stripe borders, wall tops and bottoms), at most count
// per image, chosen deterministically from seed and frame index. Written in
// the device's float order (keyPointFloats). Flag bit 0 marks tracked
// points, bit 1 new ones.
void makeKeyPoints(uint64_t seed, uint64_t frameIndex, uint32_t count, const StereoFrame& frame,
                   std::vector<KeyPointOut>& left, std::vector<KeyPointOut>& right);

// A pixel with a neighbour (left or above) at least this much brighter or darker.
inline constexpr int kFeatureContrast = 15;

}  // namespace qz::varnelcore::tools::devicesim

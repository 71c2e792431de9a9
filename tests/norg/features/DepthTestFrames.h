#pragma once

// A depth frame for tests: depths 0.1-5 m, a field of view of about +-0.6 rad
// horizontally and +-0.5 rad vertically, the principal point in the middle.

#include "norg/features/system_resource/DepthScanFlattening.h"

#include <utility>
#include <vector>

namespace norg::test {

inline features::system_resource::DepthCameraImage depthFrame(int width, int height, std::vector<float> depth,
    float focal = 100)
{
    features::system_resource::DepthCameraImage frame;
    frame.minDepth = 0.1f;
    frame.maxDepth = 5;
    frame.minVerticalAngle = -0.5f;
    frame.maxVerticalAngle = 0.5f;
    frame.minHorizontalAngle = -0.6f;
    frame.maxHorizontalAngle = 0.6f;
    frame.width = width;
    frame.height = height;
    frame.fx = frame.fy = focal;
    frame.cx = float(width - 1) / 2;
    frame.cy = float(height - 1) / 2;
    frame.depth = std::move(depth);
    return frame;
}

} // namespace norg::test

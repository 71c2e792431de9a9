#pragma once
// Flattens a depth frame into a 2D range scan: for each horizontal direction
// the nearest obstacle the camera sees. Frames whose depth vector does not
// hold width x height values give an empty scan.
#include "norg/features/system_resource/DepthCameraConfig.h"
#include "norg/message/depth_camera/DepthCamera.h"

#include <cstdint>
#include <vector>

namespace norg::features::system_resource {

struct DepthCameraImage {
    // Depth values outside [minDepth, maxDepth] are ignored.
    float minDepth = 0;
    float maxDepth = 0;
    // Radians; vertical angles grow downward in the image.
    float minVerticalAngle = 0;
    float maxVerticalAngle = 0;
    float minHorizontalAngle = 0;
    float maxHorizontalAngle = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    // Row after row; each value the depth along the optical axis.
    std::vector<float> depth;
};

// distance (0: nothing seen), angle (positive left of the principal point),
// height of the point, nearest visible distance.
using FlattenedScanPoint = message::depth_camera::FlattenDepthCameraScanItemV2;

// One item per column, without knowledge of the mounting.
void flattenDepthScan(const DepthCameraImage& image, std::vector<FlattenedScanPoint>& out);
// One item per column for a camera pitched by at most a few degrees; only
// points inside the configured height band count.
void flattenDepthScanByColumn(const DepthCameraImage& image, const DepthCameraConfig& config,
                              std::vector<FlattenedScanPoint>& out);
// One item per degree, trimmed to the columns' directions, for a camera
// pitched further.
void flattenDepthScanByDegree(const DepthCameraImage& image, const DepthCameraConfig& config,
                              std::vector<FlattenedScanPoint>& out);

// 3 x 3 minimum / maximum in place; images under 3 x 3 or whose size does
// not match are left unchanged.
void minFilter3x3(std::int32_t rows, std::int32_t columns, std::vector<float>& values);
void maxFilter3x3(std::int32_t rows, std::int32_t columns, std::vector<float>& values);

}  // namespace norg::features::system_resource

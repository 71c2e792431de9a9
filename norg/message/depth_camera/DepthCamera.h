/*
 * Plain records for depth and colour camera data: a camera's description, image bytes tagged with
 * a camera text, and the flattened scan items.
 */
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

namespace norg::message::depth_camera {

struct DepthCameraInfo {
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    // Set explicitly because a default-constructed fixed-size Eigen matrix has uninitialised
    // coefficients.
    Eigen::Matrix4d extrinsics = Eigen::Matrix4d::Identity();
    std::int32_t depthFrameWidth = 0;
    std::int32_t depthFrameHeight = 0;
    std::int32_t depthFps = 0;
    float depthScale = 0.001f;
    float reserved = 0.15f; // kept in memory only, the JSON form does not carry it
};

struct DepthCamImageFeature {
    std::string cameraDesp;
    std::vector<std::uint8_t> depthData;
};

struct RGBCameraImageFeature {
    std::string cameraDesp;
    std::vector<std::uint8_t> rgbData;
};

// Flattened scan items, sent as raw little-endian bytes.
struct FlattenDepthCameraScanItem {
    float distance = 0;
    float angle = 0;
};
// Two 4-byte floats and no padding. As the items travel as raw bytes, an added field changes the
// format and stops the build here.
static_assert(sizeof(FlattenDepthCameraScanItem) == 8);

struct FlattenDepthCameraScanItemV2 {
    float distance = 0;
    float angle = 0;
    float height = 0;
    float nearestVisibleDistance = 0;
};
static_assert(sizeof(FlattenDepthCameraScanItemV2) == 16);

} // namespace norg::message::depth_camera

// Depth-camera settings read from the robot configuration: defaults,
// quantities with units, duplicate ids and non-camera entries.
#include "norg/features/system_resource/DepthCameraConfigJson.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace norg::features::system_resource;

namespace {

// ASSERT macros need a function that returns void, so a parse failure is recorded with EXPECT and
// the test goes on with whatever root holds.
Json::Value parse(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
    return root;
}

TEST(DepthCameraConfigJson, PoseFromNumbersAndQuantities) {
    // Lengths come out in metres and angles in radians: "10cm" gives 0.1 and "90deg" gives pi / 2.
    // A space before the unit is allowed, and the unknown key extra is ignored.
    const auto pose = poseFromConfigJson(parse(R"({"x": 0.1, "y": "10cm", "z": "0.35 m", "yaw": "90deg",
                                                 "pitch": "bad", "extra": 5})"));
    EXPECT_EQ(pose.x, double(0.1f));  // through single precision
    EXPECT_NEAR(pose.y, 0.1, 1e-7);
    EXPECT_NEAR(pose.z, 0.35, 1e-7);
    EXPECT_NEAR(pose.yaw, 1.5707963, 1e-6);
    EXPECT_EQ(pose.pitch, 0);  // a text that does not convert
    EXPECT_EQ(pose.roll, 0);   // missing
}

TEST(DepthCameraConfigJson, SensorEntries) {
    const auto configs = depthCameraConfigsFromJson(parse(R"([
        {"id": 3, "type": "depth_camera"},
        {"id": 4, "type": "depth_camera", "enable_use_filter": true, "enable_use_morphology_filter": false,
         "installation_pose": {"z": "40cm", "pitch": 0.2}, "min_filter_height": "5cm", "max_filter_height": 1.5,
         "inversion": true},
        {"id": 3, "type": "depth_camera", "inversion": true},
        {"id": 5, "type": "lidar"},
        {"type": "depth_camera"},
        {"id": 6, "type": "depth_camera", "min_filter_height": "5 parsecs", "installation_pose": 7},
        12
    ])"));
    // Seven entries leave ids 3, 4 and 6. The repeated 3, the lidar, the camera without an id and
    // the bare number 12 drop out without an error.
    ASSERT_EQ(configs.size(), 3u);
    EXPECT_EQ(configs.at(3), DepthCameraConfig{});  // defaults, and the first entry with id 3 wins
    const auto& four = configs.at(4);
    EXPECT_TRUE(four.enable_use_filter);
    EXPECT_FALSE(four.enable_use_morphology_filter);
    EXPECT_NEAR(four.installation_pose.z, 0.4, 1e-7);
    EXPECT_NEAR(four.installation_pose.pitch, 0.2, 1e-7);
    EXPECT_NEAR(four.min_filter_height, 0.05f, 1e-7f);
    EXPECT_EQ(four.max_filter_height, 1.5f);
    EXPECT_TRUE(four.inversion);
    EXPECT_EQ(configs.at(6), DepthCameraConfig{});  // bad height text keeps -1, a non-object pose is ignored

    // A root that is not an array gives an empty map, whereas an id of the wrong kind throws, so a
    // caller has to expect Json::LogicError from a malformed camera entry.
    EXPECT_TRUE(depthCameraConfigsFromJson(parse(R"({"id": 1})")).empty());
    EXPECT_THROW(depthCameraConfigsFromJson(parse(R"([{"id": "x", "type": "depth_camera"}])")), Json::LogicError);
}

}  // namespace

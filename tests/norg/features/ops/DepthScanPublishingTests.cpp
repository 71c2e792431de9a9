// The robot configuration as depth publishing reads and writes it, and the
// message one accepted frame becomes: topic, data type, thinning, frame.
#include "norg/codec/JsonConventions.h"
#include "norg/features/system_resource/DepthScanPublishing.h"
#include "tests/norg/features/DepthTestFrames.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cmath>
#include <numbers>

using namespace norg::features::system_resource;
namespace json = norg::system::serialization::json;
using norg::message::depth_camera::FlattenDepthCameraScanItem;

namespace {

constexpr double kHalfPi = std::numbers::pi / 2;

// The order of the sensors matters, because the tests address them by index: the first id 5 is at
// 0, its duplicate at 2 and id 8 at 3, so an appended entry lands at 4.
const char* const kConfig = R"({
    // comments are allowed
    "lidar": {"installation_pose": {"x": "10cm", "yaw": 0.5}},
    "base": {"sensors": [
        {"id": 5, "type": "depth_camera", "inversion": true},
        {"id": 6, "type": "lidar"},
        {"id": 5, "type": "depth_camera"},
        {"id": 8, "type": "depth_camera", "installation_pose": {"z": 0.4}}
    ]},
    "landmark": {"enable_use_new_depth_camera_landmark_generation_method": true}
})";

TEST(DepthScanPublishing, ReadsTheSensorConfiguration) {
    SensorConfigSnapshot snapshot;
    // Without settings the call just reads, which is why updatedConfig is still null below.
    ASSERT_TRUE(readSensorConfig(kConfig, std::nullopt, snapshot));
    EXPECT_NEAR(snapshot.lidarPose.x, 0.1, 1e-7);
    EXPECT_EQ(snapshot.lidarPose.yaw, 0.5);
    ASSERT_EQ(snapshot.cameras.size(), 2u);
    EXPECT_TRUE(snapshot.cameras.at(5).inversion);  // the first entry of an id wins
    EXPECT_NEAR(snapshot.cameras.at(8).installation_pose.z, 0.4, 1e-7);
    EXPECT_TRUE(snapshot.newLandmarkMethod);
    EXPECT_TRUE(snapshot.updatedConfig.isNull());

    struct Case {
        const char* name;
        const char* text;
        bool loads;
    };
    // A lidar object and a base.sensors array are required; the lidar pose may be missing but not
    // of another kind. The text "yes" loads but does not set the landmark flag.
    const Case cases[] = {
        {"minimal", R"({"lidar": {}, "base": {"sensors": []}})", true},
        {"not JSON", R"({"lidar": {})", false},
        {"array root", R"([{"lidar": {}, "base": {"sensors": []}}])", false},
        {"no lidar", R"({"base": {"sensors": []}})", false},
        {"lidar not an object", R"({"lidar": 1, "base": {"sensors": []}})", false},
        {"no sensors", R"({"lidar": {}, "base": {}})", false},
        {"sensors not an array", R"({"lidar": {}, "base": {"sensors": {}}})", false},
        {"lidar pose not an object", R"({"lidar": {"installation_pose": 3}, "base": {"sensors": []}})", false},
        {"landmark flag not true", R"({"lidar": {}, "base": {"sensors": []}, "landmark": {
            "enable_use_new_depth_camera_landmark_generation_method": "yes"}})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SensorConfigSnapshot s;
        EXPECT_EQ(readSensorConfig(c.text, std::nullopt, s), c.loads);
        EXPECT_FALSE(s.newLandmarkMethod);
    }
}

// Settings passed in overwrite the matching entry and append the missing one.
TEST(DepthScanPublishing, SettingsAreWrittenIntoTheConfiguration) {
    DepthCameraConfig five;
    five.enable_use_filter = true;
    five.installation_pose.pitch = 0.25;
    five.max_filter_height = 1.5f;
    DepthCameraConfig nine;
    nine.inversion = true;
    SensorConfigSnapshot snapshot;
    ASSERT_TRUE(readSensorConfig(kConfig, DepthCameraConfigs{{5, five}, {9, nine}}, snapshot));
    // The settings replace the cameras read from the text rather than merging with them: id 8 is
    // in kConfig but not in this map.
    EXPECT_EQ(snapshot.cameras, (DepthCameraConfigs{{5, five}, {9, nine}}));

    const Json::Value& sensors = snapshot.updatedConfig["base"]["sensors"];
    // The four entries of kConfig, id 8 included, plus the one appended for id 9.
    ASSERT_EQ(sensors.size(), 5u);
    EXPECT_TRUE(sensors[0]["enable_use_filter"].asBool());
    EXPECT_EQ(sensors[0]["installation_pose"]["pitch"].asDouble(), 0.25);
    EXPECT_EQ(sensors[0]["max_filter_height"].asFloat(), 1.5f);
    EXPECT_FALSE(sensors[2].isMember("enable_use_filter"));  // the later duplicate is left alone
    EXPECT_EQ(sensors[4]["id"].asInt(), 9);
    EXPECT_EQ(sensors[4]["type"].asString(), "depth_camera");
    EXPECT_TRUE(sensors[4]["inversion"].asBool());
    // An appended entry also gets the values that were left at their defaults, so its reader need
    // not assume them.
    for (const char* key : {"enable_use_morphology_filter", "min_filter_height"})
        EXPECT_TRUE(sensors[4].isMember(key)) << key;
    EXPECT_TRUE(snapshot.updatedConfig.isMember("landmark"));  // the rest of the configuration stays
}

// With fx = 1 the columns look along about 63, 45, 0, -45 and -63 degrees. Neighbours are at least
// 18 degrees apart, so thinning drops none.
DepthCameraImage fiveColumns(float fx) {
    return norg::test::depthFrame(5, 1, std::vector<float>(5, 1.0f), fx);
}

// The pose is filled by position: x, y, z, yaw, then the two tilts, which stay 0. The camera sits
// 0.5 m above the floor.
DepthCameraConfig level(double x = 0, double y = 0, double yaw = 0) {
    DepthCameraConfig config;
    config.installation_pose = {x, y, 0.5, yaw, 0, 0};
    return config;
}

// Undoes the payload encoding: base64 and run-length first, then the records. Nothing here looks
// at dataType, so the caller has to name the Item that matches it.
template <class Item>
std::vector<Item> items(const DepthScanMessage& message) {
    std::vector<Item> out;
    EXPECT_TRUE(json::bytesToRecords(json::decodeRleBase64(message.data), out));
    return out;
}

TEST(DepthScanPublishing, TopicAndDataTypeFollowCamerasAndMethod) {
    struct Case {
        std::size_t cameras;
        bool newMethod;
        const char* topic;
        const char* type;
    };
    // One camera publishes under its own id, while two or more share the common topic. The method
    // alone decides the type, so the topic does not tell a reader which item layout to expect.
    const Case cases[] = {
        {1, false, "sensors/5/flatten_depth_camera_scan", "norg.message.deptch_camera.FlattenDepthCameraScan"},
        {2, false, "sensors/flatten_depth_camera_scan", "norg.message.deptch_camera.FlattenDepthCameraScan"},
        {1, true, "sensors/5/flatten_depth_camera_scan", "norg.message.deptch_camera.FlattenDepthCameraScanV2"},
        {3, true, "sensors/flatten_depth_camera_scan", "norg.message.deptch_camera.FlattenDepthCameraScanV2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic + std::string(" ") + c.type);
        const auto message = buildDepthScanMessage(5, fiveColumns(1), level(0, 0, kHalfPi), c.newMethod, c.cameras);
        EXPECT_EQ(message.topic, c.topic);
        EXPECT_EQ(message.dataType, c.type);
        // Columns a degree or more apart: every item with a range goes out.
        // Only whole items of the new method on the common topic are turned
        // into the robot frame (here by the camera's yaw).
        const bool turned = c.newMethod && c.cameras >= 2;
        const float first = c.newMethod ? items<FlattenedScanPoint>(message).at(0).angle
                                        : items<FlattenDepthCameraScanItem>(message).at(0).angle;
        EXPECT_EQ(c.newMethod ? items<FlattenedScanPoint>(message).size() : items<FlattenDepthCameraScanItem>(message).size(), 5u);
        // The first column looks along atan(2) = 1.107, and a turned item reads 1.107 + 1.571 =
        // 2.678, still below pi, so no wrap is involved.
        EXPECT_NEAR(first, std::atan(2.0) + (turned ? kHalfPi : 0), 1e-5);
    }
    EXPECT_EQ(buildDepthScanMessage(-3, fiveColumns(1), level(), false, 1).topic, "sensors/-3/flatten_depth_camera_scan");
}

TEST(DepthScanPublishing, DenseColumnsAreThinnedToAboutOnePerDegree) {
    DepthCameraImage frame = fiveColumns(1000);  // about 0.057 degrees apart: every 17th item
    // Width, cx and depth change together, because the buffer must hold width x height values.
    // Steps of 17 over 40 columns take items 0, 17 and 34, hence the three expected.
    frame.width = 40;
    frame.cx = 19.5f;
    frame.depth.assign(40, 1.0f);
    EXPECT_EQ(items<FlattenDepthCameraScanItem>(buildDepthScanMessage(1, frame, level(), false, 1)).size(), 3u);
}

TEST(DepthScanPublishing, TiltedCameraUsesOneDegreeBins) {
    DepthCameraConfig tilted = level();
    tilted.installation_pose.pitch = 0.2;  // above 5 degrees
    const auto bins = items<FlattenedScanPoint>(buildDepthScanMessage(1, fiveColumns(1), tilted, true, 1));
    // Most one-degree bins see nothing; those keep their bin's direction.
    int empty = 0;
    for (const auto& item : bins) {
        empty += item.distance == 0;
        // Bins are counted from +90 degrees downwards, so an empty bin lies a whole number of
        // degrees from there. Bins with a hit are not held to this.
        const double degrees = (kHalfPi - item.angle) / 0.017453292;
        if (item.distance == 0) {
            EXPECT_NEAR(degrees, std::round(degrees), 1e-3);
        }
    }
    EXPECT_GT(empty, 1);
    // Pitched by less than 5 degrees: the column directions themselves.
    DepthCameraConfig slight = level();
    // 0.05 rad is about 2.9 degrees, so the result has one item per column instead of one per bin.
    // The 0.2 rad above is about 11.5 degrees.
    slight.installation_pose.pitch = 0.05;
    const auto columns = items<FlattenedScanPoint>(buildDepthScanMessage(1, fiveColumns(1), slight, true, 1));
    ASSERT_EQ(columns.size(), 5u);
    EXPECT_NEAR(columns[0].angle, std::atan(2.0), 1e-6);
}

// Filtering on, heights not set: the band is 0.1 m to 2.3 times the mount
// height (1.15 m at 0.5 m). One column seen by three rows 45 degrees apart:
// the upper row sees its point at 0.5 + depth, the lower one at 0.5 - depth.
TEST(DepthScanPublishing, UnsetFilterHeightsDefaultToTheMountHeight) {
    struct Case {
        const char* name;
        float upper, lower;
        float nearest;
    };
    // Upper 0.7 lies at 1.2 m and lower 0.5 at 0 m, both outside the band, so the level point at 2
    // is left. Upper 0.6 gives 1.1 m and lower 0.35 gives 0.15 m, both inside and nearer. The
    // level row stays at 0.5 m and is the fallback.
    const Case cases[] = {
        {"both outside the band", 0.7f, 0.5f, 2},
        {"upper inside below 1.15 m", 0.6f, 0.5f, 0.6f},
        {"lower inside above 0.1 m", 0.7f, 0.35f, 0.35f},
    };
    DepthCameraConfig filtered = level();
    filtered.enable_use_filter = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = norg::test::depthFrame(1, 3, {c.upper, 2, c.lower}, 1);
        const auto pairs = items<FlattenDepthCameraScanItem>(buildDepthScanMessage(1, frame, filtered, false, 1));
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_NEAR(pairs[0].distance, c.nearest, 1e-5);
    }
}

TEST(DepthScanPublishing, RobotFrameTransform) {
    struct Case {
        const char* name;
        double x, y, yaw;
        FlattenedScanPoint in, out;
    };
    const float pi = 3.1415927f;
    // Items list distance, angle, height, nearestVisibleDistance. A point moves to the mount
    // offset plus its turned position: (1, 0) + (1, 0) gives range 2. The visible distance instead
    // shifts by the offset along the camera's yaw, x * cos(yaw) + y * sin(yaw): the left-facing
    // case gives 3 + 1 = 4, facing back gives 3 - 1 = 2.
    const Case cases[] = {
        {"turn only", 0, 0, kHalfPi, {1, 0, 0.2f, 3}, {1, float(kHalfPi), 0.2f, 3}},
        {"turn wraps", 0, 0, 1, {1, 3, 0, 3}, {1, 4 - 2 * pi, 0, 3}},
        {"forward offset", 1, 0, 0, {1, 0, 0, 3}, {2, 0, 0, 4}},
        {"backward offset", -1, 0, 0, {2, 0, 0, 3}, {1, 0, 0, 2}},
        // The shift is the offset across the viewing direction: cos(0.5) here.
        {"no range keeps its direction", 1, 0, 0.5, {0, 0.25f, 0, 3}, {0, 0.75f, 0, 3 + float(std::cos(0.5))}},
        {"side offset facing left", 0, 1, kHalfPi, {1, 0, 0, 3}, {2, float(kHalfPi), 0, 4}},
        {"facing back", 1, 0, std::numbers::pi, {1, 0, 0, 3}, {0, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FlattenedScanPoint> scan{c.in};
        moveIntoRobotFrame(scan, {c.x, c.y, 0, c.yaw, 0, 0});
        EXPECT_NEAR(scan[0].distance, c.out.distance, 1e-5);
        // A point that lands on the robot's origin, as in the last case, has no meaningful angle,
        // so none is compared. An item that came in without a range still has its turned direction
        // checked.
        if (c.out.distance != 0 || c.in.distance == 0) {
            EXPECT_NEAR(scan[0].angle, c.out.angle, 1e-5);
        }
        EXPECT_EQ(scan[0].height, c.out.height);
        EXPECT_NEAR(scan[0].nearestVisibleDistance, c.out.nearestVisibleDistance, 1e-5);
    }
}

}  // namespace

// The simulated device's live topics: tracked frames, IMU, LIDAR, status
// events and working updates, decoded with the visualizer's decoders.
#include "tests/tools/SimClient.h"
#include "tools/devicesim/CameraRenderer.h"
#include "tools/devicesim/DeviceSim.h"

#include "remote/protocol/KeyPointAxes.h"
#include "remote/protocol/MessageAcceptance.h"
#include "remote/protocol/MessageDecoders.h"
#include "remote/protocol/RemoteObjectUnwrapper.h"
#include "remote/protocol/StereoImageDecoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

using namespace qz::varnelcore::tools::devicesim;
using namespace qz::varnelcore::tools::devicesim::test;
namespace wire = qz::varnelcore::slam::event::remote;
using namespace std::chrono_literals;
using qz::varnelcore::tools::remote::SE3f;

namespace {

// Subscribes to the device's topics, moves its time forward with advance, waits for the expected
// number of messages and decodes them. Subscribing has to come before advance, because the
// expected counts include messages from the start of the interval. Messages travel over a
// connection, so waitFor must succeed before take empties the queue. The decoded values are then
// compared with the device's own state: its reported poses, its walk and its maps. The last test
// also closes a loop by hand and follows the change through the status topic, the update topic and
// the stored key frames.
struct Streams : DeviceFixture {
};

}  // namespace

TEST_F(Streams, TrackedFramesCarryTheReportedBodyPoseImagesAndKeyPoints) {
    startSim();
    auto frames = subscribe("vslam/tracked_frame");
    sim->advance(1.0);
    // One simulated second at 15 frames per second.
    ASSERT_TRUE(frames->waitFor(15, 3s));
    const auto msgs = frames->take();
    // The camera's pose in the world is the body pose times cameraInBody(), so multiplying it on
    // the right by this inverse gives the body pose back.
    const SE3f bodyFromCamera = cameraInBody().inverse().cast<float>();
    for (const auto& m : msgs) {
        const uint64_t ts = wire::readLE<uint64_t>(m.data());
        // The pose is looked up by the time stamped in the message, so the comparison does not
        // depend on which frame arrives first.
        const auto reported = sim->reportedBodyPose(ts);
        ASSERT_TRUE(reported);
        int lists = 0;
        bool pose = false, images = false;
        for (const auto& e : entriesOf(m)) {
            const auto& o = e.object;
            if (e.desc.type == wire::msgtype::kPose) {
                SE3f worldToCamera;
                ASSERT_TRUE(wire::decodePose(o.body(), o.bodySize(), worldToCamera));
                const SE3f body = worldToCamera.inverse() * bodyFromCamera;  // what the receiver computes
                EXPECT_LT((body.translation().cast<double>() - reported->translation()).norm(), 1e-4);
                // The angle between the rotations is compared, not the components, because q and
                // -q stand for the same rotation.
                EXPECT_LT(body.unitQuaternion().cast<double>().angularDistance(reported->unitQuaternion()), 1e-4);
                pose = true;
            } else if (e.desc.type == wire::msgtype::kKeyPointList) {
                uint8_t index = 9;
                std::vector<wire::KeyPoint2D> pts;
                ASSERT_TRUE(wire::decodeKeyPointList(o.body(), o.bodySize(), index, pts));
                // Lists are numbered in the order they appear: the first must carry index 0 and
                // the second 1. The count is checked after the loop.
                EXPECT_EQ(index, lists++);
                EXPECT_EQ(pts.size(), 120u);
            } else if (e.desc.type == wire::msgtype::kStereoImage) {
                cv::Mat left, right;
                ASSERT_TRUE(wire::decodeStereoImages(o.body(), o.bodySize(), left, right));
                EXPECT_EQ(left.cols, 320);
                EXPECT_EQ(right.rows, 240);
                images = true;
            }
        }
        EXPECT_TRUE(pose && images);
        EXPECT_EQ(lists, 2);
    }
}

// Each key point, read as the camera preview reads it (keyPointPosition),
// lies on an edge of the image it belongs to: where the preview draws it, the
// simulated picture has a feature.
TEST_F(Streams, KeyPointsLandOnTheirImagesEdges) {
    startSim();
    auto frames = subscribe("vslam/tracked_frame");
    sim->advance(1.0);
    ASSERT_TRUE(frames->waitFor(10, 3s));
    size_t checked = 0;
    for (const auto& m : frames->take()) {
        std::vector<wire::KeyPoint2D> lists[2];
        cv::Mat images[2];
        for (const auto& e : entriesOf(m)) {
            const auto& o = e.object;
            uint8_t index = 0;
            std::vector<wire::KeyPoint2D> pts;
            if (e.desc.type == wire::msgtype::kKeyPointList && wire::decodeKeyPointList(o.body(), o.bodySize(), index, pts)) {
                // The mask keeps the index inside the two-element array whatever the message
                // holds.
                lists[index & 1] = pts;
            } else if (e.desc.type == wire::msgtype::kStereoImage) {
                ASSERT_TRUE(wire::decodeStereoImages(o.body(), o.bodySize(), images[0], images[1]));
            }
        }
        for (int side = 0; side < 2; ++side) {
            const cv::Mat& img = images[side];
            // Both images start empty, so this catches a frame that carried no stereo pair before
            // its pixels are read.
            ASSERT_FALSE(img.empty());
            EXPECT_EQ(lists[side].size(), 120u);
            for (const auto& p : lists[side]) {
                const wire::ImagePosition at = wire::keyPointPosition(p.x, p.y);
                // The cast drops the fraction, giving the pixel that contains the position: column
                // 41.7 becomes 41.
                const int c = int(at.column), r = int(at.row);
                // The 3x3 window below needs one pixel on each side; a rectangle reaching outside
                // the image makes OpenCV throw. ASSERT stops the test before that.
                ASSERT_TRUE(c >= 1 && r >= 1 && c + 1 < img.cols && r + 1 < img.rows) << c << "," << r;
                double lo = 0, hi = 0;
                cv::minMaxLoc(img(cv::Rect(c - 1, r - 1, 3, 3)), &lo, &hi);
                // The spread between the darkest and brightest of the nine pixels shows an edge; a
                // flat patch gives 0.
                EXPECT_GE(hi - lo, kFeatureContrast) << "no image feature at column " << c << ", row " << r;
                ++checked;
            }
        }
    }
    // Guards against passing without having checked anything: ten frames with two lists of 120
    // points already give 2400.
    EXPECT_GT(checked, 1000u);
}

TEST_F(Streams, ImuFollowsTheMotionAndLidarSeesTheWalls) {
    DeviceSimOptions o;
    o.images = false;
    startSim(o);
    auto imu = subscribe("input/raw_imu");
    auto lidar = subscribe("input/lidar_scan_data");
    sim->advance(2.0);
    // Two seconds of samples at 200 per second; the LIDAR gives ten scans per second.
    ASSERT_TRUE(imu->waitFor(400, 3s));
    ASSERT_TRUE(lidar->waitFor(20, 3s));
    double turned = 0, gravity = 0;
    const auto samples = imu->take();
    for (const auto& m : samples) {
        ASSERT_TRUE(wire::acceptMessage(m.data(), m.size(), wire::msgtype::kRawImu));
        wire::RawImuSample s;
        ASSERT_TRUE(wire::decodeRawImu(m.data() + 12, m.size() - 12, s));
        // Sums the turn rate over time steps of 1/200 s, which gives the total turn in degrees.
        turned += s.gyro[2] / 200.0;
        gravity += s.acc[2];
    }
    // The device's units: g and degrees per second.
    gravity /= double(samples.size());
    // Averaging over the walk evens out the motion's own acceleration and leaves gravity, 1 g
    // upwards.
    EXPECT_NEAR(gravity, 1.0, 0.02);
    // remainder brings the difference into the range from -pi to pi, so a jump of the heading
    // across a full turn does not count: 6.1 rad becomes about -0.18. This holds as long as the
    // walk turns less than half a turn in the two seconds.
    const double heading = std::remainder(sim->walk().heading(2.0) - sim->walk().heading(0.0), 2 * M_PI);
    EXPECT_NEAR(turned, heading * 180.0 / M_PI, 3.0);
    for (const auto& m : lidar->take()) {
        ASSERT_TRUE(wire::acceptMessage(m.data(), m.size(), wire::msgtype::kLidarScan));
        qz::varnelcore::tools::remote::datatype::SingleLayerLidarScanInfo scan;
        ASSERT_TRUE(wire::decodeLidarScan(m.data() + 12, m.size() - 12, scan));
        EXPECT_GT(scan.points.size(), 300u);  // a closed building: nearly every beam hits
        ASSERT_TRUE(scan.pointBytes);
        for (const auto& p : scan.points) EXPECT_TRUE(p.range > 0 && p.range < 20.5f);
    }
}

TEST_F(Streams, GrowingMapAnnouncesNewObjectsAndLoopClosureMovesThem) {
    DeviceSimOptions o;
    o.images = false;
    // The drift gives the loop closure something to correct; without it the moved key frame would
    // stay where it was.
    o.driftPerSecond = 0.05;
    o.loopClosures = false;  // closed by hand below
    startSim(o);
    auto updates = subscribe("vslam/working_updates");
    auto status = subscribe("vslam/status");
    sim->advance(5.0);
    const uint64_t keyFrames = sim->maps().at(0).info.keyFrameCount;
    EXPECT_EQ(keyFrames, 10u);  // every 8th frame at 15 Hz: the first frame at least 0.5 s after the last key frame
    ASSERT_TRUE(updates->waitFor(keyFrames, 3s));
    uint64_t lastKf = 0;
    for (const auto& m : updates->take()) {
        for (const auto& e : entriesOf(m)) {
            wire::WorkingUpdateEntry w;
            ASSERT_TRUE(wire::decodeWorkingUpdate(e.object.body(), e.object.bodySize(), w));
            EXPECT_EQ(w.changeKind, 1);
            if (w.objectKind == 0) {
                ASSERT_EQ(w.ranges.size(), 1u);
                // Each key frame update starts right after the last announced id, so a gap or a
                // repeated id fails. lastKf starts at 0 because ids start at 1.
                EXPECT_EQ(w.ranges[0].first, lastKf + 1);
                lastKf = w.ranges[0].last;
            } else {
                // The other object kind is map points, announced in blocks of 40 ids with both
                // ends counted.
                EXPECT_EQ(w.ranges[0].last - w.ranges[0].first + 1, 40u);
            }
        }
    }
    EXPECT_EQ(lastKf, keyFrames);
    // A copy, since closeLoop changes the stored key frame.
    const auto before = *sim->keyFrame(keyFrames);

    sim->closeLoop();
    // The count goes on from the messages already taken: ten came with the key frames and the
    // eleventh comes from closing the loop.
    ASSERT_TRUE(updates->waitFor(keyFrames + 1, 3s));
    ASSERT_TRUE(status->waitFor(1, 3s));
    wire::SystemEvent ev;
    const auto evMsg = status->take().back();
    ASSERT_TRUE(wire::decodeSystemEvent(evMsg.data() + 12, evMsg.size() - 12, ev));
    EXPECT_EQ(ev.code, 2u);
    IdRangeList moved, removed;
    const Bytes last = updates->take().back();
    for (const auto& e : entriesOf(last)) {
        wire::WorkingUpdateEntry w;
        ASSERT_TRUE(wire::decodeWorkingUpdate(e.object.body(), e.object.bodySize(), w));
        // In the same message, change kind 1 lists key frames that moved and kind 2 those that
        // were removed.
        if (w.objectKind == 0 && w.changeKind == 1) moved = w.ranges;
        if (w.objectKind == 0 && w.changeKind == 2) removed = w.ranges;
    }
    EXPECT_FALSE(moved.empty());
    ASSERT_EQ(removed.size(), 1u);
    // A removed key frame can still be looked up by its id and has its lowest flag bit set, but it
    // no longer counts in the map's info.
    EXPECT_EQ(sim->keyFrame(removed[0].first)->flags & 1, 1);
    EXPECT_EQ(+sim->maps().at(0).info.keyFrameCount, keyFrames - 1);
    // The moved key frame now sits on its true pose.
    const auto after = *sim->keyFrame(keyFrames);
    EXPECT_GT(std::abs(after.pose.t[0] - before.pose.t[0]) + std::abs(after.pose.t[1] - before.pose.t[1]), 0.1f);
    // Key frame n is taken at frame (n - 1) * 8, so the tenth is at 72 / 15 = 4.8 s. Key frames
    // store the camera's pose, hence the factor cameraInBody().
    const SE3d truthCam = sim->walk().bodyPose((keyFrames - 1) * 8.0 / 15.0) * cameraInBody();
    EXPECT_NEAR(+after.pose.t[0], truthCam.translation().x(), 1e-4);
    EXPECT_NEAR(+after.pose.t[1], truthCam.translation().y(), 1e-4);
}

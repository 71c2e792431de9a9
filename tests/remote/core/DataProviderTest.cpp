// Data provider: ring buffers, the interpolation gate, images, calibration, listener calls.
#include "mapping/comap/NullComapManager.h"
#include "remote/provider/DataProviderInner.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::datatype;

namespace {

// Timestamps are in nanoseconds, so this is one second.
constexpr uint64_t kSec = 1000000000ull;

// The camera pose has no rotation and moves along x only, which keeps expected values easy to work
// out. The body pose is left for the provider to compute at commit.
std::shared_ptr<TrackingFrameInfo> frameAt(uint64_t ts, float x) {
    auto f = std::make_shared<TrackingFrameInfo>();
    f->timestamp = ts;
    f->cameraPose = SE3f(Eigen::Quaternionf::Identity(), Eigen::Vector3f(x, 0, 0));
    return f;
}

// The id has no part in the timing; it lets a test tell which of several scans came back.
std::shared_ptr<SingleLayerLidarScanInfo> scanAt(uint64_t ts, uint64_t id = 0) {
    auto s = std::make_shared<SingleLayerLidarScanInfo>();
    s->timestamp = ts;
    s->id = id;
    return s;
}

// Appends every call to one string, so a single comparison checks which calls came, how often and
// in what order. A pose is written as its x in rounded hundredths: x = 0.5 gives "pose(50)", with
// no space after it.
class CountingListener : public VarnelRemoteClientListener {
public:
    void onPoseUpdated(uint64_t, const Pose6& p) override { order += "pose(" + std::to_string(int(std::lround(p[0] * 100))) + ")"; }
    void onTrackingFrame(uint64_t, const TrackingFrameInfo&) override { order += "frame "; }
    void onLidarScan(uint64_t, const std::shared_ptr<SingleLayerLidarScanInfo>&) override { order += "scan "; }
    void onStereoImages(uint64_t, const cv::Mat&, const cv::Mat&) override { order += "images "; }
    void onRawIMU(uint64_t ts, const qz::varnelcore::slam::event::remote::RemoteRawIMUMsgPayload&) override {
        order += "imu" + std::to_string(ts) + " ";
    }
    std::string order;
};

// Body x of a camera pose at x, for the fixed extrinsic.
float bodyX(const DataProviderInner& p, float x) {
    (void)p;
    // Without camera rotation this is x plus a constant offset, so the mean of the values for 0
    // and 2 equals the value for 1. That is why the interpolation tests can average two results.
    return (SE3f(Eigen::Quaternionf::Identity(), Eigen::Vector3f(x, 0, 0)) * fixedSensorExtrinsic().inverse()).translation().x();
}

}  // namespace

TEST(DataProvider, ImuHistoryKeepsNewest4096OldestFirst) {
    DataProviderInner p;
    // A null output is allowed and just returns the count, here 0 for an empty history.
    EXPECT_EQ(p.getIMUHistory(nullptr), 0u);
    // One sample more than the history holds: timestamp 1 is pushed out, leaving 2 to 4097.
    for (uint64_t i = 1; i <= 4097; ++i) {
        ImuHistoryRecord r{};
        r.header.timestamp = i;
        p.pushRawImu(r);
    }
    std::vector<ImuHistoryRecord> out;
    ASSERT_EQ(p.getIMUHistory(&out), 4096u);
    ASSERT_EQ(out.size(), 4096u);
    EXPECT_EQ(out.front().header.timestamp, 2u);
    EXPECT_EQ(out.back().header.timestamp, 4097u);
}

TEST(DataProvider, CommitComputesBodyPoseAndNotifiesUnderOrder) {
    CountingListener l;
    DataProviderInner p(&l);
    p.commitTrackingFrame(frameAt(10, 1.0f));
    double pose[6];
    p.getCurrentPose(pose);
    SE3f se3;
    p.getCurrentPoseSE3(se3);
    // Body pose is the camera pose times the inverse of the extrinsic, the fixed one here since no
    // calibration was set.
    const SE3f expected = SE3f(Eigen::Quaternionf::Identity(), Eigen::Vector3f(1, 0, 0)) * fixedSensorExtrinsic().inverse();
    EXPECT_NEAR(pose[0], expected.translation().x(), 1e-6);
    EXPECT_NEAR(pose[2], expected.translation().z(), 1e-6);
    EXPECT_TRUE(se3.unitQuaternion().isApprox(expected.unitQuaternion()));
    EXPECT_TRUE(p.getTrackingFrame()->bodyPose.translation().isApprox(expected.translation()));
    // The listener must hear of the pose before the frame, and once each for a commit.
    EXPECT_EQ(l.order, "pose(" + std::to_string(int(std::lround(expected.translation().x() * 100))) + ")frame ");

    p.commitTrackingFrame(nullptr);  // only clears the frame
    EXPECT_EQ(p.getTrackingFrame(), nullptr);
    // The current pose outlives the cleared frame, so a null commit does not send it back to zero.
    p.getCurrentPose(pose);
    EXPECT_NEAR(pose[0], expected.translation().x(), 1e-6);
}

// Poses at t0 and t0 + gap; a scan half-way is posed only when the gap is at most 0.5 s.
TEST(DataProvider, ScanInterpolationGate) {
    struct Case {
        uint64_t gap;
        // The limit itself is included: gaps of 0.4 s and 0.5 s give a pose, 0.6 s does not.
        bool posed;
    } cases[] = {{kSec * 4 / 10, true}, {kSec / 2, true}, {kSec * 6 / 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap);
        DataProviderInner p;
        p.commitTrackingFrame(frameAt(kSec, 0.0f));
        p.commitTrackingFrame(frameAt(kSec + c.gap, 2.0f));
        // With a gap of 0.4 s the poses are at 1.0 s and 1.4 s and the scan at 1.2 s, so its pose
        // lies exactly midway.
        p.pushLidarScan(scanAt(kSec + c.gap / 2, 5));
        std::shared_ptr<SingleLayerLidarScanInfo> out;
        SE3f pose;
        p.getLidarScanSE3(out, pose, false);
        if (!c.posed) {
            // With no scan that can be posed, the output pointer is null; callers must check it
            // before use.
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->id, 5u);
        EXPECT_NEAR(pose.translation().x(), (bodyX(p, 0) + bodyX(p, 2)) / 2, 1e-4);
    }
}

TEST(DataProvider, ScanNewerThanPosesFallsBackToOlderAndExactMatchTakesPose) {
    DataProviderInner p;
    p.commitTrackingFrame(frameAt(kSec, 0.0f));
    p.commitTrackingFrame(frameAt(kSec + kSec / 10, 1.0f));
    p.pushLidarScan(scanAt(kSec + kSec / 20, 1));  // between the poses
    // At 2.0 s, with the last pose at 1.1 s, there is no later pose to interpolate towards. The
    // search must go back to scan 1 at 1.05 s, midway between the poses at 1.0 s and 1.1 s.
    p.pushLidarScan(scanAt(kSec + kSec, 2));       // newer than every pose
    std::shared_ptr<SingleLayerLidarScanInfo> out;
    double pose[6] = {};
    p.getLidarScan(out, pose, false);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->id, 1u);
    EXPECT_NEAR(pose[0], (bodyX(p, 0) + bodyX(p, 1)) / 2, 1e-4);

    // latest = true: the raw scan with the current pose.
    p.getLidarScan(out, pose, true);
    // Scan 2 comes back although it cannot be interpolated, paired with the pose at 1.1 s, which
    // does not belong to its time.
    EXPECT_EQ(out->id, 2u);
    EXPECT_NEAR(pose[0], bodyX(p, 1), 1e-5);

    // The 0.9 s gap is over the 0.5 s limit, so only an exact match in time can give this scan a
    // pose.
    p.commitTrackingFrame(frameAt(2 * kSec, 3.0f));  // exactly the newest scan's time, 0.9 s after the previous pose
    p.pushLidarScan(scanAt(2 * kSec, 3));
    p.getLidarScan(out, pose, false);
    EXPECT_EQ(out->id, 3u);
    EXPECT_NEAR(pose[0], bodyX(p, 3), 1e-5);

    p.reset();  // no tracked frame: no posed scan
    p.getLidarScan(out, pose, false);
    EXPECT_EQ(out, nullptr);
}

TEST(DataProvider, StereoImagesAreTakenOnce) {
    CountingListener l;
    DataProviderInner p(&l);
    cv::Mat left(4, 6, CV_8UC1, cv::Scalar(7)), right(4, 6, CV_8UC1, cv::Scalar(9));
    cv::Mat a, b;
    // Starts true, so the check below proves that a call without images writes false to it.
    bool fresh = true;
    EXPECT_FALSE(p.takeStereoImages(a, b, fresh));
    EXPECT_FALSE(fresh);
    p.putStereoImages(5, left, right);
    left.setTo(0);  // the provider holds its own copy
    EXPECT_TRUE(p.takeStereoImages(a, b, fresh));
    EXPECT_TRUE(fresh);
    EXPECT_EQ(a.at<uint8_t>(0, 0), 7);
    EXPECT_EQ(b.cols, 6);
    // The first take used up the pair, so the same images are not handed out again as new.
    EXPECT_FALSE(p.takeStereoImages(a, b, fresh));
    EXPECT_FALSE(fresh);
    // One notification for the one put; taking images does not notify.
    EXPECT_EQ(l.order, "images ");
}

TEST(DataProvider, CalibrationValidityAndExtrinsic) {
    DataProviderInner p;
    CalibInfo out;
    // Set to true beforehand, so the false below shows that the provider overwrites it when no
    // calibration was set.
    out.valid = true;
    p.getCalibInfo(out);
    EXPECT_FALSE(out.valid);

    CalibInfo c;  // no extrinsic from the device
    c.flags = 1;
    p.setCalibInfo(c);
    p.getCalibInfo(out);
    ASSERT_TRUE(out.valid);
    EXPECT_EQ(out.flags, 1);
    // Reads as present though the device sent none, because the fixed extrinsic is filled in,
    // together with its inverse.
    EXPECT_TRUE(out.extrinsicPresent);
    EXPECT_TRUE(out.sensorExtrinsic.matrix().isApprox(fixedSensorExtrinsic().matrix()));
    EXPECT_TRUE((out.sensorExtrinsic * out.inverseSensorExtrinsic).matrix().isApprox(Eigen::Matrix4f::Identity(), 1e-5f));

    // A device extrinsic replaces the fixed one for body poses.
    c.extrinsicPresent = true;
    c.sensorExtrinsic = SE3f(Eigen::Quaternionf::Identity(), Eigen::Vector3f(0, 0, 1));
    // The inverse is a field of its own and has to be set along with the extrinsic, or the two
    // would disagree.
    c.inverseSensorExtrinsic = c.sensorExtrinsic.inverse();
    p.setCalibInfo(c);
    p.commitTrackingFrame(frameAt(1, 0));
    SE3f body;
    p.getCurrentPoseSE3(body);
    // A camera at the origin times the inverse of a shift by +1 in z puts the body at z = -1.
    EXPECT_NEAR(body.translation().z(), -1.0f, 1e-6);
}

TEST(DataProvider, ResetKeepsCalibrationAndClearsState) {
    DataProviderInner p;
    p.setCalibInfo(CalibInfo{});
    p.commitTrackingFrame(frameAt(1, 1));
    p.pushRawImu(ImuHistoryRecord{});
    p.setSystemEvent(4, 7);
    p.setSlamStatusFlags(5);
    p.reset();
    // Filled with ones, so the zero below must have been written by the provider.
    double pose[6] = {1, 1, 1, 1, 1, 1};
    p.getCurrentPose(pose);
    EXPECT_EQ(pose[0], 0.0);
    EXPECT_EQ(p.getTrackingFrame(), nullptr);
    EXPECT_EQ(p.getIMUHistory(nullptr), 0u);
    CalibInfo out;
    p.getCalibInfo(out);
    EXPECT_TRUE(out.valid);
    // The last event and the status flags survive a reset as the calibration does; pose, frame and
    // IMU history do not.
    EXPECT_EQ(p.getLastSystemEvent().code, 7u);
    EXPECT_EQ(p.getSlamStatusFlags(), 5u);
    // No factory was given, yet there is a manager to call, also after a reset.
    ASSERT_NE(p.getComapManager(), nullptr);
    EXPECT_FALSE(p.getComapManager()->isPreviewRunning());
}

// Events that come between two looks are all kept, in order; a reader far
// behind gets the newest ones the history holds.
TEST(DataProvider, SystemEventsSinceALookComeInOrder) {
    DataProviderInner p;
    std::vector<SystemEventRecord> events;
    EXPECT_EQ(p.getSystemEventsSince(0, &events), 0u);
    EXPECT_TRUE(events.empty());
    p.setSystemEvent(10, 7);
    p.setSystemEvent(11, 3);
    // The return value is the number of events so far. Passing it to the next call gives only what
    // came after it.
    const uint64_t seen = p.getSystemEventsSince(0, &events);
    ASSERT_EQ(seen, 2u);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, 7u);
    EXPECT_EQ(events[1].code, 3u);
    EXPECT_EQ(p.getSystemEventsSince(seen, &events), 2u);
    // The vector still held two events before the call, so the output is replaced and not appended
    // to.
    EXPECT_TRUE(events.empty());
    // Five events more than the history holds, with codes counting up from 0. The reader gets the
    // newest ones, codes 5 to kSystemEventHistory + 4, while the total also counts the lost ones.
    for (uint32_t i = 0; i < DataProvider::kSystemEventHistory + 5; ++i) p.setSystemEvent(100 + i, i);
    EXPECT_EQ(p.getSystemEventsSince(seen, &events), 2u + DataProvider::kSystemEventHistory + 5);
    ASSERT_EQ(events.size(), DataProvider::kSystemEventHistory);
    EXPECT_EQ(events.back().code, DataProvider::kSystemEventHistory + 4);
    // A position beyond the total gives no events and returns the real total, from which a reader
    // can go on.
    EXPECT_EQ(p.getSystemEventsSince(~uint64_t{0}, &events), 2u + DataProvider::kSystemEventHistory + 5);
    EXPECT_TRUE(events.empty());
}

TEST(DataProvider, ComapFactoryGetsTheBuiltProvider) {
    DataProvider* seen = nullptr;
    MapObjectStore* store = nullptr;
    // The factory runs inside the constructor and already asks for the map object store. The store
    // must therefore exist before the factory is called and stay the same object afterwards.
    DataProviderInner p(nullptr, [&](DataProvider& provider) {
        seen = &provider;
        store = provider.getMapObjectStore();
        return std::make_unique<NullComapManager>();
    });
    EXPECT_EQ(seen, &p);
    EXPECT_EQ(store, p.getMapObjectStore());
}

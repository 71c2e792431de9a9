// Connection, fetcher and provider against the simulated device on loopback.
#include "remote/fetcher/RemoteDataFetcher.h"
#include "tools/devicesim/DeviceSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::datatype;
using qz::varnelcore::tools::devicesim::DeviceSim;
using qz::varnelcore::tools::devicesim::DeviceSimOptions;
using qz::varnelcore::tools::devicesim::Fault;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLidarQuery = "query/vslam/kf_correlated_lidar_frame_info";
constexpr const char* kTopics[] = {"input/raw_imu", "input/lidar_scan_data", "vslam/status", "vslam/tracked_frame",
                                   "vslam/working_updates"};

template <typename P>
bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // limit. The wait can overrun the limit by one sleep and one run of the condition.
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A standing device with one pre-built map.
DeviceSimOptions prebuilt(uint64_t keyFrames, uint64_t mapPoints) {
    DeviceSimOptions o;
    o.walking = false;
    o.images = false;
    o.prebuiltMaps = 1;
    o.prebuiltKeyFrames = keyFrames;
    o.prebuiltMapPoints = mapPoints;
    return o;
}

// A client (connection, provider, fetcher) on a simulated device whose time
// moves only when the test advances it.
class DeviceTest : public ::testing::Test {
protected:
    void startDevice(DeviceSimOptions o) {
        // Port 0 lets the system pick a free port, which is read back through sim->port() below.
        // The device therefore has to be running before the connection is created.
        o.port = 0;
        o.realtime = false;
        std::string err;
        sim = DeviceSim::start(o, &err);
        ASSERT_TRUE(sim) << err;
        blob = ConnectionBlob::create({{"tcp", "127.0.0.1", sim->port()}});
        ASSERT_NE(blob, nullptr);
        fetcher = std::make_unique<RemoteDataFetcher>(provider, blob);
        // Subscriptions take effect some time after the fetcher is built. Waiting for each topic
        // keeps a test from publishing before anyone listens, which would lose the message.
        for (const char* t : kTopics) ASSERT_TRUE(sim->waitForSubscribers(t, 1, std::chrono::seconds(5))) << t;
    }
    void TearDown() override {
        // The fetcher goes first because it works through the connection, and the device stops
        // last. A test may already have reset the first two, which makes these calls do nothing,
        // and sim is null when the start failed.
        fetcher.reset();
        blob.reset();
        if (sim) sim->stop();
    }
    MapObjectStore& store() { return *provider.getMapObjectStore(); }
    // Status passes until nothing is pending (at most maxPasses); returns the passes run.
    int fetchAll(bool lidar, int maxPasses = 20) {
        // At least two passes run, so nothing pending after the first one does not end the loop.
        // If work is still pending at the end the result is maxPasses + 1, 21 by default, which a
        // caller can tell from success. Pending LIDAR frames count only when lidar is set, since
        // otherwise nobody fetches them.
        for (int pass = 1; pass <= maxPasses; ++pass) {
            EXPECT_TRUE(fetcher->pollStatus(false, lidar));
            const MapFetchStatistics s = store().getStatistics();
            if (pass > 1 && s.pendingKeyFrames == 0 && s.pendingMapPoints == 0 && (!lidar || s.pendingLidarFrames == 0))
                return pass;
        }
        return maxPasses + 1;
    }

    // Members are destroyed in reverse order, so the provider outlives the fetcher that was built
    // on it.
    DataProviderInner provider;
    std::unique_ptr<DeviceSim> sim;
    std::shared_ptr<ConnectionBlob> blob;
    std::unique_ptr<RemoteDataFetcher> fetcher;
};

}  // namespace

TEST_F(DeviceTest, CalibrationPoseAndPosedLidarScan) {
    DeviceSimOptions o;
    o.images = false;
    startDevice(o);
    CalibInfo calib;
    provider.getCalibInfo(calib);
    EXPECT_FALSE(calib.valid);
    ASSERT_TRUE(fetcher->onInitialFetch());
    provider.getCalibInfo(calib);
    EXPECT_TRUE(calib.valid);

    sim->advance(2.0);
    const uint64_t last = sim->lastFrameTimestampNs();
    // Frames arrive on another thread, so the test waits for the one with the device's last
    // timestamp. Only then do the provider's current pose and the device's pose belong to the same
    // moment.
    ASSERT_TRUE(eventually([&] {
        auto f = provider.getTrackingFrame();
        return f && f->timestamp == last;
    }));
    auto expected = sim->reportedBodyPose(last);
    ASSERT_TRUE(expected);
    SE3f body;
    provider.getCurrentPoseSE3(body);
    EXPECT_LT((body.translation().cast<double>() - expected->translation()).norm(), 1e-3);
    // The angle between the rotations is compared, not the components, because q and -q are the
    // same rotation.
    EXPECT_LT(body.unitQuaternion().cast<double>().angularDistance(expected->unitQuaternion()), 1e-3);

    // The newest scan between two tracked poses is posed close to the reported trajectory.
    std::shared_ptr<SingleLayerLidarScanInfo> scan;
    SE3f scanPose;
    // Scans come on a topic of their own and may arrive after the tracked frame, so they need a
    // wait too.
    ASSERT_TRUE(eventually([&] {
        provider.getLidarScanSE3(scan, scanPose, false);
        return scan != nullptr;
    }));
    EXPECT_FALSE(scan->points.empty());
    EXPECT_LE(scan->timestamp, last);
    // The scan may be older than the body pose, so the limit is much looser than the 1e-3 above.
    EXPECT_LT((scanPose.translation() - body.translation()).norm(), 1.0f);
    // Over the 2 simulated seconds this asks for more than 150 samples per second.
    EXPECT_GT(provider.getIMUHistory(nullptr), 300u);
}

TEST_F(DeviceTest, PrebuiltMapFetchedInFewPassesWithMatchingStatistics) {
    startDevice(prebuilt(1200, 50000));
    ASSERT_TRUE(fetcher->onInitialFetch());
    const int passes = fetchAll(true);
    // At these rates the key frames take 3 passes (500, 500, 200) and the points 2 (40960, 9040).
    // The limit leaves some room, yet still fails on the 21 that fetchAll returns when it gives
    // up.
    EXPECT_LE(passes, 5);  // 1200 key frames at 500 per pass, 50000 points at 40960

    const MapFetchStatistics s = store().getStatistics();
    EXPECT_EQ(s.keyFramesHeld, 1200u);
    EXPECT_EQ(s.mapPointsHeld, 50000u);
    EXPECT_EQ(s.totalKeyFrames, 1200u);
    EXPECT_EQ(s.totalMapPoints, 50000u);
    EXPECT_EQ(s.pendingKeyFrames + s.pendingMapPoints + s.pendingLidarFrames, 0u);
    EXPECT_EQ(s.activeMapId, sim->activeMapId());
    // Every key frame carries its scan; a sample matches what the device holds.
    auto map = store().getActiveMap();
    ASSERT_NE(map, nullptr);
    // The map's lock is taken before a key frame's lock, and it stays held to the end because
    // first refers to an element inside the map's container.
    std::lock_guard<std::recursive_mutex> g(map->lock);
    ASSERT_EQ(map->keyFrames.size(), 1200u);
    for (const auto& kf : map->keyFrames) {
        std::lock_guard<std::recursive_mutex> gk(kf->lock);
        ASSERT_NE(kf->lidarScan, nullptr) << kf->id;
    }
    const auto& first = *map->keyFrames.begin();
    auto truth = sim->keyFrame(first->id);
    ASSERT_TRUE(truth);
    EXPECT_EQ(first->record.pose.t[0], truth->pose.t[0]);
}

TEST_F(DeviceTest, LidarFetchOffSendsNoLidarQuery) {
    startDevice(prebuilt(50, 500));
    ASSERT_TRUE(fetcher->onInitialFetch());
    fetchAll(false);
    EXPECT_EQ(store().getStatistics().keyFramesHeld, 50u);
    // The count is taken on the device, so it shows that no query was sent and not merely that no
    // scan was stored.
    EXPECT_EQ(sim->queryCount(kLidarQuery), 0u);
}

TEST_F(DeviceTest, SystemEvent7ClearsTheStore) {
    startDevice(prebuilt(20, 200));
    ASSERT_TRUE(fetcher->onInitialFetch());
    fetchAll(true);
    // The store has to be full first, or finding it empty later would prove nothing.
    ASSERT_EQ(store().getStatistics().keyFramesHeld, 20u);
    sim->publishSystemEvent(7);
    // Only the event code is waited for. The checks below follow at once, so they rely on the
    // store being cleared by the time code 7 can be read.
    ASSERT_TRUE(eventually([&] { return provider.getLastSystemEvent().code == 7; }));
    std::lock_guard<std::recursive_mutex> g(store().getMapsLock());
    EXPECT_TRUE(store().getMaps().empty());
    EXPECT_EQ(store().findKeyFrame(1), nullptr);
}

TEST_F(DeviceTest, SilentDeviceHangsNothing) {
    startDevice(prebuilt(20, 200));
    ASSERT_TRUE(fetcher->onInitialFetch());
    fetcher->setQueryTimeoutMs(300);
    // Wide for a loaded machine; below a query's default 5 s time-out.
    const auto limit = std::chrono::milliseconds(4500);

    // A silent map-data key: the pass ends, its ids stay pending.
    sim->setFault("query/vslam/kf_info", Fault::silence());
    auto start = Clock::now();
    // The status itself still answers, so the pass counts as successful although its key frame
    // query times out after 300 ms.
    EXPECT_TRUE(fetcher->pollStatus(false, true));
    EXPECT_LT(Clock::now() - start, limit);
    {
        auto map = store().getActiveMap();
        ASSERT_NE(map, nullptr);
        std::lock_guard<std::recursive_mutex> g(map->lock);
        // All 20 key frames of the pre-built map are still pending, so a later pass can ask for
        // them again.
        EXPECT_EQ(idRangeCount(map->pendingKeyFrames), 20u);
    }

    // A silent status: the pass fails in time.
    sim->setFault("query/vslam/global_map_info", Fault::silence());
    start = Clock::now();
    EXPECT_FALSE(fetcher->pollStatus(false, true));
    EXPECT_LT(Clock::now() - start, limit);

    // The device is gone: queries end at once.
    sim->clearFaults();
    sim->dropSessions(false);
    start = Clock::now();
    EXPECT_FALSE(fetcher->pollStatus(false, true));
    EXPECT_FALSE(fetcher->onInitialFetch());
    // Both calls together have to stay within the limit.
    EXPECT_LT(Clock::now() - start, limit);
    fetcher.reset();  // withdrawing subscriptions on a dead session returns
    blob.reset();
}

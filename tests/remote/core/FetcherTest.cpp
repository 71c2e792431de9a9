// The data fetcher fed with byte messages from a fake device on loopback.
#include "DeviceMessages.h"
#include "remote/fetcher/RemoteDataFetcher.h"
#include "remote/protocol/IdSet.h"

#include <gtest/gtest.h>

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::datatype;
using namespace qz::varnelcore::slam::event::remote;
using coretest::eventually;
using coretest::FakeDevice;
using Msgs = std::vector<std::vector<uint8_t>>;

namespace {

// Callbacks can arrive while the test thread is polling, so the event list has a lock and the
// counters are atomic.
class RecordingListener : public VarnelRemoteClientListener {
public:
    void onSystemEvent(uint64_t, uint32_t code, const uint8_t* data, uint16_t size) override {
        std::lock_guard<std::mutex> g(lock);
        // The bytes are copied, so the record does not depend on the caller's buffer after the
        // callback returns.
        events.push_back({code, std::vector<uint8_t>(data, data + size)});
    }
    void onSlamStatusUpdated(uint32_t flags) override { slamFlags = flags; }
    void onLidarScan(uint64_t, const std::shared_ptr<SingleLayerLidarScanInfo>&) override { ++scans; }
    void onRawIMU(uint64_t, const RemoteRawIMUMsgPayload&) override { ++imu; }
    size_t eventCount() {
        std::lock_guard<std::mutex> g(lock);
        return events.size();
    }
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> takeEvents() {
        std::lock_guard<std::mutex> g(lock);
        // The return value is built before the guard is released, so the move itself happens under
        // the lock.
        return std::move(events);
    }
    std::mutex lock;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events;
    std::atomic<uint32_t> slamFlags{0};
    std::atomic<int> scans{0}, imu{0};
};

// Ids named by a query's "id_range".
std::vector<uint64_t> requestedIds(const FakeDevice::Query& q) {
    std::vector<uint64_t> ids;
    auto it = q.params.find("id_range");
    // The parameter starts with a 4-byte count, so anything shorter gives no ids. The key frame
    // handler then sends no message, while the map point handler still sends a list with count 0.
    if (it == q.params.end() || it->second.size() < 4) return ids;
    uint32_t n;
    std::memcpy(&n, it->second.data(), 4);
    std::vector<IdRange> ranges;
    if (!decodeIdSet(it->second.data() + 4, it->second.size() - 4, n, ranges)) return ids;
    // Turns ranges back into single ids: {1, 3} becomes 1, 2, 3.
    expandIdRanges(ranges, 1 << 20, ids);
    return ids;
}

class FetcherTest : public ::testing::Test {
protected:
    // Connects the fetcher to the device, then waits for all five subscriptions. A message
    // published before its subscriber is known could be missed, and the tests publish straight
    // away.
    void SetUp() override {
        blob = ConnectionBlob::create({{"tcp", "127.0.0.1", dev.port()}});
        ASSERT_NE(blob, nullptr);
        fetcher = std::make_unique<RemoteDataFetcher>(provider, blob);
        for (const char* t : {"input/raw_imu", "input/lidar_scan_data", "vslam/status", "vslam/tracked_frame", "vslam/working_updates"})
            ASSERT_TRUE(dev.waitForSubscribers(t, 1)) << t;
    }
    MapObjectStore& store() { return *provider.getMapObjectStore(); }

    // A device with one map (id 1): key frames kf0..kf1, map points mp0..mp1.
    void serveMap(uint64_t kf0, uint64_t kf1, uint64_t mp0, uint64_t mp1) {
        using coretest::combined;
        dev.answer("query/vslam/calib_info", [](const auto&) {
            return Msgs{combined({{msgtype::kCameraCalibration, coretest::calibBody()}})};
        });
        // Captures by value because the handler runs after serveMap() has returned and its
        // parameters are gone.
        dev.answer("query/vslam/global_map_info", [=](const auto&) {
            return Msgs{combined({{msgtype::kGlobalMapStatus, coretest::globalStatusBody(1, 0x10005, {1})},
                                  {msgtype::kMapInfo, coretest::mapInfoBody(1, kf0, kf1, mp0, mp1)}})};
        });
        // Replies with one message per key frame, each using its id as x. The map point handler
        // below packs all its ids into a single list instead.
        dev.answer("query/vslam/kf_info", [](const FakeDevice::Query& q) {
            Msgs out;
            for (uint64_t id : requestedIds(q))
                out.push_back(combined({{msgtype::kKeyFrameInfo, coretest::keyFrameBody(id, 1, float(id))}}));
            return out;
        });
        dev.answer("query/vslam/mp_info", [](const FakeDevice::Query& q) {
            return Msgs{wiretest::message(msgtype::kMapPointList, coretest::mapPointListBody(requestedIds(q), 1))};
        });
        // Each scan carries the id of the key frame it belongs to, and four points.
        dev.answer("query/vslam/kf_correlated_lidar_frame_info", [](const FakeDevice::Query& q) {
            Msgs out;
            for (uint64_t id : requestedIds(q)) out.push_back(wiretest::message(msgtype::kLidarScan, coretest::lidarScanBody(id, 4)));
            return out;
        });
    }
    // Returns a copy made under the map's lock. The list is also empty while map 1 is unknown, so
    // an empty result alone does not show that the ids were fetched.
    IdRangeList pendingKeyFrames() {
        auto map = store().findMap(1);
        if (!map) return {};
        std::lock_guard<std::recursive_mutex> g(map->lock);
        return map->pendingKeyFrames;
    }

    IdRangeList pendingScans() {
        auto map = store().findMap(1);
        if (!map) return {};
        std::lock_guard<std::recursive_mutex> g(map->lock);
        return map->pendingLidarFrames;
    }

    // The order of these members matters, as they are destroyed in reverse: the fetcher goes
    // first, while its blob and provider still exist, and the listener outlives the provider that
    // was given its address.
    FakeDevice dev;
    RecordingListener listener;
    DataProviderInner provider{&listener};
    std::shared_ptr<ConnectionBlob> blob;
    std::unique_ptr<RemoteDataFetcher> fetcher;
};

}  // namespace

TEST_F(FetcherTest, TrackedFramesCommittedUnlessASubObjectFails) {
    using coretest::combined;
    wiretest::Bytes points;
    // List 1 with two points, (1, 2) and (3, 4). They must land in keyPoints[1], whose second x is
    // 3, and leave keyPoints[0] empty.
    points.u8(1).u8(0).u16(0).u32(2).f32(1).f32(2).f32(3).f32(4);
    dev.publish("vslam/tracked_frame", combined({{msgtype::kPose, coretest::poseAt(1, 2, 3)},
                                                 {77, {1, 2, 3}},  // unknown type: skipped
                                                 {msgtype::kFrameValue, {42, 0, 0, 0, 0, 0, 0, 0}},
                                                 {msgtype::kKeyPointList, points.b}},
                                                500));
    ASSERT_TRUE(eventually([&] { return provider.getTrackingFrame() != nullptr; }));
    auto frame = provider.getTrackingFrame();
    EXPECT_EQ(frame->timestamp, 500u);
    EXPECT_EQ(frame->frameValue, 42u);
    EXPECT_TRUE(frame->keyPoints[0].empty());
    ASSERT_EQ(frame->keyPoints[1].size(), 2u);
    EXPECT_FLOAT_EQ(frame->keyPoints[1][1].x, 3);
    EXPECT_TRUE(frame->cameraPose.translation().isApprox(Eigen::Vector3f(-1, -2, -3)));  // stored inverted

    // An image sub-object that does not decode drops the whole frame.
    dev.publish("vslam/tracked_frame", combined({{msgtype::kFrameValue, {43, 0, 0, 0, 0, 0, 0, 0}}, {msgtype::kStereoImage, {1, 2, 3}}}, 600));
    dev.publish("vslam/tracked_frame", combined({{msgtype::kFrameValue, {44, 0, 0, 0, 0, 0, 0, 0}}}, 700));
    // The frame from 500 is already set, so the lambda can dereference the result without a null
    // check.
    ASSERT_TRUE(eventually([&] { return provider.getTrackingFrame()->timestamp == 700; }));
    EXPECT_EQ(provider.getTrackingFrame()->frameValue, 44u);
}

TEST_F(FetcherTest, SystemEventsClearOrRefetchAndClampData) {
    // Puts map 3 straight into the store, so there is something to keep or clear without any query
    // to the device.
    RemoteMapInfoPayload info{};
    info.mapId = 3;
    info.lastKeyFrameId = 9;
    store().updateMap(info);

    // Announces 50 data bytes but carries 2: delivered with 2.
    dev.publish("vslam/status", wiretest::message(msgtype::kSystemEvent, coretest::systemEventBody(6, 50, {0xAA, 0xBB}), 11));
    ASSERT_TRUE(eventually([&] { return provider.getLastSystemEvent().timestamp == 11; }));
    EXPECT_NE(store().findMap(3), nullptr);  // 6 keeps the objects
    dev.publish("vslam/status", wiretest::message(msgtype::kSystemEvent, coretest::systemEventBody(7, 0, {}), 12));
    ASSERT_TRUE(eventually([&] { return provider.getLastSystemEvent().timestamp == 12; }));
    // The stored event and the listener call are separate effects, so both are awaited before the
    // store is checked.
    ASSERT_TRUE(eventually([&] { return listener.eventCount() == 2; }));
    EXPECT_EQ(store().findMap(3), nullptr);  // 7 clears the store
    auto events = listener.takeEvents();
    // The size passed to the listener is the 2 bytes present, not the 50 announced.
    EXPECT_EQ(events[0], (std::pair<uint32_t, std::vector<uint8_t>>{6, {0xAA, 0xBB}}));
    EXPECT_EQ(events[1].first, 7u);
}

// "Map Optimization Completed" moves key frames: they are fetched again,
// the scans in their frames are not. Only a reconnect asks for those again.
TEST_F(FetcherTest, MapOptimizationFetchesKeyFramesAgainButNotTheirScans) {
    constexpr const char* kScanQuery = "query/vslam/kf_correlated_lidar_frame_info";
    serveMap(1, 3, 10, 12);
    // Must come before the passes, because key frame replies are dropped until the calibration is
    // known.
    ASSERT_TRUE(fetcher->onInitialFetch());
    // The first argument turns map fetching off, the second turns lidar scan fetching on. Several
    // passes give the scans time to follow their key frames.
    for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(fetcher->pollStatus(false, true));
    // Needs a key frame that exists, as the pointer is used unchecked. The scan pointer is copied
    // under the key frame's lock.
    const auto scanOf = [&](uint64_t id) {
        auto kf = store().findKeyFrame(id);
        std::lock_guard<std::recursive_mutex> g(kf->lock);
        return kf->lidarScan;
    };
    ASSERT_TRUE(scanOf(3));
    // Holding this reference keeps the old scan alive, so its address cannot be reused and the
    // comparison below really proves it is the same object.
    const auto held = scanOf(3);
    const size_t scanQueries = dev.countQueries(kScanQuery);
    const size_t keyFrameQueries = dev.countQueries("query/vslam/kf_info");

    dev.publish("vslam/status", wiretest::message(msgtype::kSystemEvent, coretest::systemEventBody(3, 0, {}), 21));
    ASSERT_TRUE(eventually([&] { return listener.eventCount() == 1; }));  // told after the refetch
    // Event 3 puts the whole range of key frames back, here 1 to 3, while the scan list stays
    // empty.
    EXPECT_EQ(pendingKeyFrames(), (IdRangeList{{1, 3}}));
    EXPECT_TRUE(pendingScans().empty());
    for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(fetcher->pollStatus(false, true));
    EXPECT_GT(dev.countQueries("query/vslam/kf_info"), keyFrameQueries);
    EXPECT_EQ(dev.countQueries(kScanQuery), scanQueries);
    EXPECT_EQ(scanOf(3), held);

    // With true, the scan ids become pending again as well.
    store().refetchAll(true);  // as after a reconnect
    EXPECT_EQ(pendingScans(), (IdRangeList{{1, 3}}));
    ASSERT_TRUE(fetcher->pollStatus(false, true));
    EXPECT_GT(dev.countQueries(kScanQuery), scanQueries);
}

TEST_F(FetcherTest, WorkingUpdatesScheduleIdsUnlessTooShort) {
    using coretest::combined;
    GlobalMapInfo g;
    g.activeMapId = 1;
    g.mapIds = {1};
    g.mapInfo.mapId = 1;
    g.mapInfoPresent = true;
    store().applyMapList(g);
    MapFetchPlan drain;
    std::list<MapFetchPlan> others;
    // Building a plan does not remove ids from the pending lists, so whatever the new map
    // scheduled by itself is subtracted explicitly. Otherwise the wait below could end before any
    // update arrived.
    store().buildFetchPlan(drain, others, nullptr);
    store().subtractPending(1, MapObjectStore::PendingKind::KeyFrames, drain.keyFrames);

    // Two ids need one bitmap byte, so removing it leaves the ids intact but the body too short.
    // The whole update must be refused: 70 and 71 may not show up in the plan.
    auto shortBody = coretest::workingUpdateBody(1, 0, {70, 71});
    shortBody.pop_back();  // the bitmap byte is missing
    dev.publish("vslam/working_updates", combined({{msgtype::kWorkingUpdate, shortBody}}));
    dev.publish("vslam/working_updates", combined({{msgtype::kWorkingUpdate, coretest::workingUpdateBody(1, 0, {50, 51})}}));
    ASSERT_TRUE(eventually([&] {
        MapFetchPlan plan;
        store().buildFetchPlan(plan, others, nullptr);
        return !plan.keyFrames.empty();
    }));
    MapFetchPlan plan;
    // Built a second time, because the plan in the lambda is local. The ids are still there, as
    // nothing has subtracted them.
    store().buildFetchPlan(plan, others, nullptr);
    EXPECT_EQ(plan.keyFrames, (IdRangeList{{50, 50}, {51, 51}}));  // touching ranges stay apart
}

TEST_F(FetcherTest, HighRateTopicsReachProvider) {
    // The 44 body bytes are all zero, so the 77 read back can only come from the message's own
    // timestamp.
    dev.publish("input/raw_imu", wiretest::message(msgtype::kRawImu, std::vector<uint8_t>(44, 0), 77));
    dev.publish("input/lidar_scan_data", wiretest::message(msgtype::kLidarScan, coretest::lidarScanBody(0, 3), 78));
    ASSERT_TRUE(eventually([&] { return listener.imu == 1 && listener.scans == 1; }));
    std::vector<ImuHistoryRecord> imu;
    ASSERT_EQ(provider.getIMUHistory(&imu), 1u);
    EXPECT_EQ(imu[0].header.timestamp, 77u);
    std::shared_ptr<SingleLayerLidarScanInfo> scan;
    double pose[6];
    provider.getLidarScan(scan, pose, true);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->timestamp, 78u);
    EXPECT_EQ(scan->points.size(), 3u);

    // Dropping and restoring the high-rate subscriptions.
    blob->unsubscribe("input/raw_imu");
    blob->unsubscribe("input/lidar_scan_data");
    // The five subscriptions from SetUp() less the two just dropped.
    EXPECT_EQ(blob->subscriptionCount(), 3u);
    EXPECT_TRUE(fetcher->registerHighRateEvents());
    EXPECT_EQ(blob->subscriptionCount(), 5u);
    // The test still holds the blob, so the count of 0 shows that the fetcher removes its
    // subscriptions when destroyed, not that the connection closed.
    fetcher.reset();
    EXPECT_EQ(blob->subscriptionCount(), 0u);
}

TEST_F(FetcherTest, CalibrationThenFullMapFetch) {
    serveMap(1, 3, 10, 12);
    // Key frames need the calibration: before it, replies are dropped.
    ASSERT_TRUE(fetcher->pollStatus(false, true));
    // One status reply updates both places: the listener is called and the provider keeps the
    // flags.
    EXPECT_EQ(listener.slamFlags, 0x10005u);
    EXPECT_EQ(provider.getSlamStatusFlags(), 0x10005u);
    EXPECT_EQ(store().findKeyFrame(1), nullptr);
    EXPECT_TRUE(pendingKeyFrames().empty());  // the device answered: nothing goes back

    ASSERT_TRUE(fetcher->onInitialFetch());
    CalibInfo calib;
    provider.getCalibInfo(calib);
    ASSERT_TRUE(calib.valid);
    EXPECT_EQ(calib.flags, 1);

    // The first pass used up the key frame ids although their replies were dropped. Without this
    // they would not be asked for again.
    store().refetchAll();
    // Forgets the queries so far, so the loop below sees only those sent after the calibration.
    dev.takeQueries();
    for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(fetcher->pollStatus(false, true));
    for (uint64_t id = 1; id <= 3; ++id) {
        auto kf = store().findKeyFrame(id);
        ASSERT_NE(kf, nullptr) << id;
        std::lock_guard<std::recursive_mutex> g(kf->lock);
        ASSERT_NE(kf->lidarScan, nullptr) << id;
        EXPECT_EQ(kf->lidarScan->points.size(), 4u);
    }
    for (uint64_t id = 10; id <= 12; ++id) EXPECT_NE(store().findMapPoint(id), nullptr) << id;
    bool sawMapId = false;
    for (const auto& q : dev.takeQueries()) {
        if (q.key != "query/vslam/kf_info") continue;
        // The map id travels as four little-endian bytes, so 1 is {1, 0, 0, 0}. at() throws if the
        // parameter is missing, which fails the test.
        EXPECT_EQ(q.params.at("map_id"), (std::vector<uint8_t>{1, 0, 0, 0}));
        sawMapId = true;
    }
    // Without this the loop would also pass if no key frame query had been sent.
    EXPECT_TRUE(sawMapId);
}

TEST_F(FetcherTest, LidarFrameFetchOffSendsNoLidarQuery) {
    serveMap(1, 3, 10, 12);
    ASSERT_TRUE(fetcher->onInitialFetch());
    for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(fetcher->pollStatus(false, false));
    // Key frames must still arrive, otherwise the missing lidar queries would prove nothing.
    EXPECT_NE(store().findKeyFrame(3), nullptr);
    EXPECT_EQ(dev.countQueries("query/vslam/kf_correlated_lidar_frame_info"), 0u);
    // Map fetching off: only the global status.
    dev.takeQueries();
    ASSERT_TRUE(fetcher->pollStatus(true, true));
    auto q = dev.takeQueries();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].key, "query/vslam/global_map_info");
}

TEST_F(FetcherTest, LostQueriesReturnTheirIdsToPending) {
    serveMap(1, 3, 10, 12);
    ASSERT_TRUE(fetcher->onInitialFetch());
    // Takes precedence over the answer that serveMap() installed for the same key.
    dev.silence("query/vslam/kf_info");
    // Set after the initial fetch, so that only the silenced query runs into the short limit.
    fetcher->setQueryTimeoutMs(200);
    // The pass still succeeds: a lost key frame query only returns its ids, whereas a missing
    // global status fails the pass, as the next test shows.
    ASSERT_TRUE(fetcher->pollStatus(false, true));
    EXPECT_EQ(pendingKeyFrames(), (IdRangeList{{1, 3}}));
    EXPECT_NE(store().findMapPoint(12), nullptr);  // the other queries went on
}

TEST_F(FetcherTest, SilentDeviceFailsThePassAndTheCalibration) {
    dev.silence("query/vslam/global_map_info");
    dev.silence("query/vslam/calib_info");
    fetcher->setQueryTimeoutMs(200);
    // With one 200 ms time-out per call, the two calls take about 0.4 s. A fetcher that ignored
    // the setting would need 5 s for the first alone.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetcher->pollStatus(false, true));
    EXPECT_FALSE(fetcher->onInitialFetch());
    // Wide for a loaded machine; below one query's default 5 s time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    CalibInfo calib;
    provider.getCalibInfo(calib);
    EXPECT_FALSE(calib.valid);
}

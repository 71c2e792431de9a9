#include "tests/remote/data/StoreFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

using namespace storetest;

namespace {

using Events = std::vector<std::string>;

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { store.addUpdateListener(&listener); }
    void TearDown() override { store.removeUpdateListener(&listener); }

    // Active map 1 known, with its description.
    void activate(const RemoteMapInfoPayload& info, std::vector<uint32_t> list = {}) {
        GlobalMapInfo g;
        g.activeMapId = info.mapId;
        g.mapIds = list.empty() ? std::vector<uint32_t>{info.mapId} : list;
        g.mapInfo = info;
        g.mapInfoPresent = true;
        store.applyMapList(g);
    }

    MapObjectStore store;
    RecordingListener listener;
    SE3f identity;
};

TEST_F(StoreTest, MapGrowsAndShrinksWithItsDescription) {
    store.updateMap(mapInfo(1, 10, 20, 100, 200));
    auto map = store.findMap(1);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->pendingKeyFrames, (IdRangeList{{10, 20}}));
    EXPECT_EQ(map->pendingMapPoints, (IdRangeList{{100, 200}}));
    EXPECT_TRUE(map->pendingLidarFrames.empty());

    for (uint64_t id : {12, 15, 20}) store.updateKeyFrame(keyFrame(id, 1), identity);
    store.updateMapPoint(mapPoint(150, 1));
    store.updateMapPoint(mapPoint(200, 1));
    listener.take();

    // Growth at both ends adds only the new ids.
    map->pendingKeyFrames.clear();
    store.updateMap(mapInfo(1, 5, 30, 100, 210));
    EXPECT_EQ(map->pendingKeyFrames, (IdRangeList{{5, 9}, {21, 30}}));
    EXPECT_EQ(map->pendingMapPoints, (IdRangeList{{100, 200}, {201, 210}}));  // touching ranges stay apart
    EXPECT_EQ(listener.take(), (Events{"map old 1 was-last-kf 20"}));

    // Shrinking removes held objects outside the new ranges, each announced.
    const uint64_t kfStamp = store.getKeyFrameStamp(), mpStamp = store.getMapPointStamp();
    store.updateMap(mapInfo(1, 5, 14, 100, 180));
    EXPECT_EQ(listener.take(), (Events{"map old 1 was-last-kf 30", "kf old removed 15", "kf old removed 20",
                                       "mp old removed 200"}));
    EXPECT_EQ(keyFrameIds(*map), (std::vector<uint64_t>{12}));
    EXPECT_FALSE(store.findKeyFrame(20));
    EXPECT_FALSE(store.findMapPoint(200));
    EXPECT_TRUE(store.findMapPoint(150));
    EXPECT_GT(store.getKeyFrameStamp(), kfStamp);
    EXPECT_GT(store.getMapPointStamp(), mpStamp);

    // An inverted range on a new map adds nothing pending.
    store.updateMap(mapInfo(2, 9, 3, 1, 0));
    EXPECT_TRUE(store.findMap(2)->pendingKeyFrames.empty());
}

TEST_F(StoreTest, KeyFramesAreCreatedMovedUpdatedAndRemoved) {
    store.updateMap(mapInfo(1, 0, 100, 0, 0));
    store.updateMap(mapInfo(2, 0, 100, 0, 0));
    listener.take();

    // Unknown map: listener already ran, nothing stored, no LIDAR frame pending.
    store.updateKeyFrame(keyFrame(7, 9), identity);
    EXPECT_EQ(listener.take(), (Events{"kf new 7"}));
    EXPECT_FALSE(store.findKeyFrame(7));

    // Sensor transform composed on the right of the raw pose.
    const SE3f sensor(Eigen::Quaternionf(Eigen::AngleAxisf(float(M_PI / 2), Eigen::Vector3f::UnitZ())),
                      Eigen::Vector3f(1, 0, 0));
    store.updateKeyFrame(keyFrame(7, 1, 0, 2.0f), sensor);
    auto kf = store.findKeyFrame(7);
    ASSERT_TRUE(kf);
    EXPECT_TRUE(kf->pose.translation().isApprox(Eigen::Vector3f(3, 0, 0)));
    EXPECT_NEAR(kf->pose6[3], M_PI / 2, 1e-6);  // yaw
    EXPECT_EQ(store.findMap(1)->pendingLidarFrames, (IdRangeList{{7, 7}}));

    // Moving to map 2: the listener still sees map 1 in the stored record.
    auto moved = keyFrame(7, 2);
    moved.edges[0].present = true;
    moved.edges[0].ids = {3, 4};
    listener.take();
    store.updateKeyFrame(moved, identity);
    EXPECT_EQ(listener.take(), (Events{"kf old 7 was-map 1"}));
    EXPECT_TRUE(keyFrameIds(*store.findMap(1)).empty());
    EXPECT_EQ(keyFrameIds(*store.findMap(2)), (std::vector<uint64_t>{7}));
    EXPECT_EQ(store.findMap(2)->pendingLidarFrames, (IdRangeList{{7, 7}}));
    EXPECT_EQ(kf->record.mapId, 2u);
    EXPECT_EQ(kf->edges[0].ids, (std::forward_list<uint64_t>{3, 4}));

    // An update without edge lists keeps the stored ones.
    store.updateKeyFrame(keyFrame(7, 2), identity);
    EXPECT_TRUE(kf->edges[0].present);

    // The removed flag removes the key frame; a removed record for an unknown id stores nothing.
    listener.take();
    store.updateKeyFrame(keyFrame(7, 2, 1), identity);
    EXPECT_EQ(listener.take(), (Events{"kf old 7 was-map 2", "kf old removed 7"}));
    EXPECT_FALSE(store.findKeyFrame(7));
    EXPECT_TRUE(keyFrameIds(*store.findMap(2)).empty());
    store.updateKeyFrame(keyFrame(8, 2, 1), identity);
    EXPECT_FALSE(store.findKeyFrame(8));
}

TEST_F(StoreTest, MapPointsFollowTheirMap) {
    store.updateMap(mapInfo(1, 0, 0, 0, 100));
    store.updateMap(mapInfo(2, 0, 0, 0, 100));
    store.updateMapPoint(mapPoint(5, 1));
    store.updateMapPoint(mapPoint(6, 3));  // unknown map
    EXPECT_FALSE(store.findMapPoint(6));
    auto p = store.findMapPoint(5);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->position[0], 5.0);
    store.updateMapPoint(mapPoint(5, 2));
    EXPECT_TRUE(store.findMap(1)->mapPoints.empty());
    EXPECT_EQ(store.findMap(2)->mapPoints.size(), 1u);
    store.updateMapPoint(mapPoint(5, 2, 1));
    EXPECT_FALSE(store.findMapPoint(5));
    EXPECT_TRUE(store.findMap(2)->mapPoints.empty());
}

TEST_F(StoreTest, MapListSetsActiveMapAndRemovesUnlistedMaps) {
    // No type-6 entry: no phantom map 0.
    GlobalMapInfo g;
    g.activeMapId = 3;
    g.mapIds = {3, 4};
    store.applyMapList(g);
    EXPECT_FALSE(store.findMap(0));
    EXPECT_FALSE(store.getActiveMap());
    EXPECT_EQ(store.getActiveMapId(), 3u);

    // The active map's description arriving later makes it the active map.
    store.updateMap(mapInfo(3, 1, 10, 1, 10));
    ASSERT_TRUE(store.getActiveMap());
    EXPECT_EQ(store.getActiveMap()->id, 3u);

    store.updateMap(mapInfo(4, 1, 10, 1, 10));
    store.updateKeyFrame(keyFrame(5, 4), identity);
    listener.take();
    g.mapIds = {3};
    store.applyMapList(g);
    EXPECT_EQ(listener.take(), (Events{"map removed 4"}));
    EXPECT_FALSE(store.findMap(4));
    EXPECT_FALSE(store.findKeyFrame(5));
    EXPECT_EQ(store.getMapList(), (std::vector<uint32_t>{3}));

    // An empty map list skips the description even when one is present.
    g.mapIds.clear();
    g.mapInfo = mapInfo(9, 1, 2, 1, 2);
    g.mapInfoPresent = true;
    store.applyMapList(g);
    EXPECT_FALSE(store.findMap(9));
    EXPECT_FALSE(store.findMap(3));  // no longer listed
}

TEST_F(StoreTest, FetchPlanTakesHighestIdsFirstWithinLimits) {
    activate(mapInfo(1, 1, 1000, 1, 100000), {1, 2, 5});
    auto active = store.findMap(1);
    active->pendingKeyFrames = {{1, 100}, {201, 1000}};
    store.updateMap(mapInfo(2, 1, 50, 1, 10));

    MapFetchPlan plan;
    std::list<MapFetchPlan> others{MapFetchPlan{}};
    const MapFetchLimits limits{false, 500, 40960, 500};
    store.buildFetchPlan(plan, others, &limits);
    EXPECT_EQ(plan.mapId, 1u);
    EXPECT_EQ(plan.keyFrames, (IdRangeList{{501, 1000}}));
    EXPECT_EQ(plan.mapPoints, (IdRangeList{{100000 - 40960 + 1, 100000}}));
    // Pending lists are left for the fetcher to subtract.
    EXPECT_EQ(active->pendingKeyFrames, (IdRangeList{{1, 100}, {201, 1000}}));

    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others.front().mapId, 2u);
    EXPECT_TRUE(others.front().fetchMapInfo);
    EXPECT_TRUE(others.front().keyFrames.empty());  // quota used up by the active map
    EXPECT_TRUE(others.front().mapPoints.empty());
    EXPECT_EQ(others.back().mapId, 5u);  // listed, not held
    EXPECT_TRUE(others.back().empty());

    const auto s = store.getStatistics();
    EXPECT_EQ(s.pendingKeyFrames, 900u + 50u);
    EXPECT_EQ(s.pendingMapPoints, 100000u + 10u);
    EXPECT_EQ(s.unknownMaps, 1u);
    EXPECT_EQ(s.totalKeyFrames, 1000u + 50u);
    EXPECT_EQ(s.listedMaps, 3u);
    EXPECT_EQ(s.mapsHeld, 2u);
    EXPECT_EQ(s.activeMapId, 1u);

    // Unlimited: everything, and the other map gets its lists.
    store.buildFetchPlan(plan, others, nullptr);
    EXPECT_EQ(plan.keyFrames, (IdRangeList{{1, 100}, {201, 1000}}));
    EXPECT_EQ(others.front().keyFrames, (IdRangeList{{1, 50}}));

    // Remaining quota passes on to other maps in ascending id order.
    active->pendingKeyFrames = {{990, 1000}};
    active->pendingMapPoints.clear();
    store.buildFetchPlan(plan, others, &limits);
    EXPECT_EQ(plan.keyFrames, (IdRangeList{{990, 1000}}));
    EXPECT_EQ(others.front().keyFrames, (IdRangeList{{1, 50}}));
    EXPECT_EQ(others.front().mapPoints, (IdRangeList{{1, 10}}));
}

TEST_F(StoreTest, WorkingUpdatesScheduleAndRemove) {
    activate(mapInfo(1, 1, 100, 1, 100), {1, 2});
    store.updateMap(mapInfo(2, 200, 300, 200, 300));
    auto m1 = store.findMap(1);
    auto m2 = store.findMap(2);
    m1->pendingKeyFrames.clear();
    m1->pendingMapPoints.clear();
    m2->pendingKeyFrames.clear();
    for (uint64_t id : {10, 11, 12}) store.updateKeyFrame(keyFrame(id, 1), identity);
    for (uint64_t id : {50, 60}) store.updateMapPoint(mapPoint(id, 1));
    listener.take();

    WorkingUpdateInfo w;
    w.ranges[{kObjectKeyFrames, kChangeUpdated}] = {{20, 30}, {250, 260}};
    w.ranges[{kObjectMapPoints, kChangeUpdated}] = {{220, 230}};
    w.ranges[{kObjectKeyFrames, kChangeRemoved}] = {{11, 11}};
    // A removal range of nearly 2^64 ids walks the held points, not the ids.
    w.ranges[{kObjectMapPoints, kChangeRemoved}] = {{55, ~uint64_t(0)}};
    store.scheduleUpdatedIds(w);

    MapFetchPlan plan;
    std::list<MapFetchPlan> others;
    const MapFetchLimits limits{};
    store.buildFetchPlan(plan, others, &limits);
    EXPECT_EQ(listener.take(), (Events{"kf old removed 11", "mp old removed 60"}));
    EXPECT_FALSE(store.findKeyFrame(11));
    EXPECT_TRUE(store.findMapPoint(50));
    EXPECT_EQ(plan.keyFrames, (IdRangeList{{20, 30}, {250, 260}}));
    EXPECT_EQ(plan.mapPoints, (IdRangeList{{220, 230}}));
    EXPECT_EQ(plan.lidarFrames, (IdRangeList{{10, 10}, {11, 11}, {12, 12}}));
    // The other map takes the updated key frames within its own id range.
    EXPECT_EQ(m2->pendingKeyFrames, (IdRangeList{{250, 260}}));

    // Updated lists are consumed by one pass.
    m1->pendingKeyFrames.clear();
    store.buildFetchPlan(plan, others, &limits);
    EXPECT_TRUE(plan.keyFrames.empty());

    const auto s = store.getStatistics();
    EXPECT_EQ(s.keyFramesHeld, 2u);
    EXPECT_EQ(s.mapPointsHeld, 1u);
    EXPECT_EQ(s.activeKeyFrames, 2u);
    EXPECT_EQ(s.activeMapPoints, 1u);
}

TEST_F(StoreTest, NoActiveMapGivesEmptyPlansAndKeepsStatistics) {
    store.updateMap(mapInfo(2, 1, 10, 1, 10));
    MapFetchPlan plan;
    plan.keyFrames = {{1, 1}};
    std::list<MapFetchPlan> others{MapFetchPlan{}};
    store.buildFetchPlan(plan, others, nullptr);
    EXPECT_TRUE(plan.empty());
    EXPECT_TRUE(others.empty());
    EXPECT_EQ(store.getStatistics().mapsHeld, 0u);
}

TEST_F(StoreTest, ArrivalCountersAreReadOncePerPass) {
    activate(mapInfo(1, 1, 10, 1, 10));
    store.updateKeyFrame(keyFrame(1, 1), identity);
    store.updateKeyFrame(keyFrame(2, 1), identity);
    store.updateMapPoint(mapPoint(1, 1));
    store.countLidarFrameArrival();
    MapFetchPlan plan;
    std::list<MapFetchPlan> others;
    store.buildFetchPlan(plan, others, nullptr);
    auto s = store.getStatistics();
    EXPECT_EQ(s.keyFramesArrived, 2u);
    EXPECT_EQ(s.mapPointsArrived, 1u);
    EXPECT_EQ(s.lidarFramesArrived, 1u);
    EXPECT_EQ(s.plansBuilt, 1u);
    store.buildFetchPlan(plan, others, nullptr);
    EXPECT_EQ(store.getStatistics().keyFramesArrived, 0u);
    EXPECT_EQ(store.getStatistics().plansBuilt, 2u);
    // A clear empties the figures of what it dropped at once, with no pass to
    // count again (no device); the count of passes goes on.
    ASSERT_EQ(store.getStatistics().keyFramesHeld, 2u);
    store.clear();
    s = store.getStatistics();
    EXPECT_EQ(s.values(), (std::array<uint64_t, 16>{}));
    EXPECT_EQ(s.plansBuilt, 2u);
}

TEST_F(StoreTest, LidarScansAttachAndPendingListsShrink) {
    activate(mapInfo(1, 1, 10, 1, 10));
    store.updateKeyFrame(keyFrame(3, 1), identity);
    listener.take();
    const uint64_t stamp = store.getKeyFrameStamp();
    auto scan = std::make_shared<SingleLayerLidarScanInfo>();
    scan->id = 3;
    EXPECT_TRUE(store.attachLidarScan(scan));
    EXPECT_GT(store.getKeyFrameStamp(), stamp);
    EXPECT_EQ(store.findKeyFrame(3)->lidarScan, scan);
    auto stray = std::make_shared<SingleLayerLidarScanInfo>();
    stray->id = 99;
    EXPECT_FALSE(store.attachLidarScan(stray));
    EXPECT_EQ(listener.take(), (Events{"scan 3"}));  // a scan without its key frame tells nobody

    EXPECT_TRUE(store.subtractPending(1, MapObjectStore::PendingKind::KeyFrames, {{4, 6}}));
    EXPECT_EQ(store.findMap(1)->pendingKeyFrames, (IdRangeList{{1, 3}, {7, 10}}));
    EXPECT_TRUE(store.subtractPending(1, MapObjectStore::PendingKind::LidarFrames, {{3, 3}}));
    EXPECT_TRUE(store.findMap(1)->pendingLidarFrames.empty());
    EXPECT_FALSE(store.subtractPending(5, MapObjectStore::PendingKind::MapPoints, {{1, 1}}));

    MapFetchPlan plan;
    std::list<MapFetchPlan> others;
    store.buildFetchPlan(plan, others, nullptr);
    EXPECT_EQ(store.getStatistics().lidarFramesArrived, 2u);
}

TEST_F(StoreTest, ClearRefetchAndListenerRegistration) {
    activate(mapInfo(1, 1, 10, 1, 10));
    store.updateKeyFrame(keyFrame(3, 1), identity);
    auto map = store.findMap(1);
    map->pendingKeyFrames.clear();
    ASSERT_EQ(map->pendingLidarFrames, (IdRangeList{{3, 3}}));

    for (uint64_t id : {4, 5, 8}) store.updateKeyFrame(keyFrame(id, 1), identity);
    map->pendingLidarFrames = {{5, 5}};  // the others were asked for already
    listener.take();
    store.refetchAll();
    EXPECT_EQ(listener.take(), (Events{"reset"}));
    EXPECT_EQ(map->pendingKeyFrames, (IdRangeList{{1, 10}}));
    // An optimisation moves key frames, not the scans in their frames: only
    // the scan not asked for yet stays pending.
    EXPECT_EQ(map->pendingLidarFrames, (IdRangeList{{5, 5}}));
    EXPECT_TRUE(store.findKeyFrame(3));  // objects kept
    // After a reconnect the scan of every held key frame is asked for again.
    store.refetchAll(true);
    EXPECT_EQ(map->pendingLidarFrames, (IdRangeList{{3, 5}, {8, 8}}));
    listener.take();

    store.addUpdateListener(&listener);  // already registered: stays one entry
    store.clear();
    EXPECT_EQ(listener.take(), (Events{"reset"}));
    EXPECT_FALSE(store.findMap(1));
    EXPECT_FALSE(store.findKeyFrame(3));
    EXPECT_FALSE(store.getActiveMap());
    EXPECT_EQ(store.getActiveMapId(), 0u);
    EXPECT_TRUE(map->keyFrames.empty());

    store.removeUpdateListener(&listener);
    store.refetchAll();
    EXPECT_TRUE(listener.take().empty());
}

// After a reconnect the device may hold other objects: what it does not send
// again is removed once its kind is fully fetched, and not before.
TEST_F(StoreTest, RefetchWithSweepRemovesWhatDidNotArriveAgain) {
    activate(mapInfo(1, 1, 6, 1, 6));
    auto map = store.findMap(1);
    for (uint64_t id = 1; id <= 6; ++id) {
        store.updateKeyFrame(keyFrame(id, 1), identity);
        store.updateMapPoint(mapPoint(id, 1));
    }
    auto scanOf = [](uint64_t id) {
        auto scan = std::make_shared<SingleLayerLidarScanInfo>();
        scan->id = id;
        return scan;
    };
    for (uint64_t id = 1; id <= 6; ++id) store.attachLidarScan(scanOf(id));
    store.refetchAll(true);
    EXPECT_EQ(map->pendingLidarFrames, (IdRangeList{{1, 6}}));
    for (uint64_t id : {1, 3, 5}) store.updateKeyFrame(keyFrame(id, 1), identity);
    for (uint64_t id : {2, 4}) store.updateMapPoint(mapPoint(id, 1));
    const auto newScan = scanOf(3);
    store.attachLidarScan(newScan);

    // Key frames are fetched completely, map points and scans still pending: only key frames go.
    map->pendingKeyFrames.clear();
    store.sweepUnconfirmed();
    EXPECT_EQ(keyFrameIds(*map), (std::vector<uint64_t>{1, 3, 5}));
    EXPECT_EQ(map->mapPoints.size(), 6u);
    store.updateMapPoint(mapPoint(6, 1));
    map->pendingMapPoints.clear();
    store.sweepUnconfirmed();
    EXPECT_EQ(map->mapPoints.size(), 3u);
    for (uint64_t id : {2, 4, 6}) EXPECT_TRUE(store.findMapPoint(id)) << id;
    EXPECT_TRUE(store.findKeyFrame(1)->lidarScan);
    // Scans fetched completely: the old scans that did not arrive again are dropped.
    listener.take();
    map->pendingLidarFrames.clear();
    store.sweepUnconfirmed();
    EXPECT_EQ(listener.take(), (Events{"scan dropped 1", "scan dropped 5"}));
    EXPECT_FALSE(store.findKeyFrame(1)->lidarScan);
    EXPECT_EQ(store.findKeyFrame(3)->lidarScan, newScan);
    EXPECT_FALSE(store.findKeyFrame(5)->lidarScan);
    // Done: objects that arrive later are never swept.
    store.updateKeyFrame(keyFrame(2, 1), identity);
    store.sweepUnconfirmed();
    EXPECT_TRUE(store.findKeyFrame(2));

    // A plain refetch (a device event) removes nothing.
    store.refetchAll();
    map->pendingKeyFrames.clear();
    map->pendingMapPoints.clear();
    store.sweepUnconfirmed();
    EXPECT_EQ(map->keyFrames.size(), 4u);
    EXPECT_EQ(map->mapPoints.size(), 3u);
}

// Readers on other threads while the fetcher writes; run under TSan.
TEST(StoreConcurrency, ReadersAlongsideWritersAndPlans) {
    MapObjectStore store;
    RecordingListener listener;
    store.addUpdateListener(&listener);
    GlobalMapInfo g;
    g.activeMapId = 1;
    g.mapIds = {1, 2};
    g.mapInfo = mapInfo(1, 1, 4000, 1, 4000);
    g.mapInfoPresent = true;
    store.applyMapList(g);
    store.updateMap(mapInfo(2, 1, 4000, 1, 4000));

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (uint64_t i = 1; i <= 2000; ++i) store.updateKeyFrame(keyFrame(i, uint32_t(1 + i % 2)), SE3f());
    });
    threads.emplace_back([&] {
        for (uint64_t i = 1; i <= 2000; ++i) store.updateMapPoint(mapPoint(i, uint32_t(1 + i % 2), i % 7 == 0));
    });
    threads.emplace_back([&] {
        MapFetchPlan plan;
        std::list<MapFetchPlan> others;
        const MapFetchLimits limits{};
        for (int i = 0; i < 200; ++i) {
            WorkingUpdateInfo w;
            w.ranges[{kObjectKeyFrames, kChangeRemoved}] = {{uint64_t(i * 10), uint64_t(i * 10 + 3)}};
            store.scheduleUpdatedIds(w);
            store.buildFetchPlan(plan, others, &limits);
            if (i % 50 == 0) store.refetchAll();
        }
    });
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, r] {
            uint64_t lastStamp = 0;
            while (!stop.load()) {
                EXPECT_LE(store.getStatistics().mapsHeld, 2u);
                if (store.getKeyFrameStamp() != lastStamp) lastStamp = store.getKeyFrameStamp();
                std::vector<std::shared_ptr<MapObject>> maps;
                {
                    std::lock_guard<std::recursive_mutex> lk(store.getMapsLock());
                    maps.assign(store.getMaps().begin(), store.getMaps().end());
                }
                for (const auto& m : maps) {
                    std::lock_guard<std::recursive_mutex> lk(m->lock);
                    for (const auto& kf : m->keyFrames) {
                        std::lock_guard<std::recursive_mutex> lk2(kf->lock);
                        (void)kf->pose6[0];
                    }
                }
                if (auto kf = store.findKeyFrame(uint64_t(100 + r))) {
                    std::lock_guard<std::recursive_mutex> lk(kf->lock);
                    (void)kf->record.mapId;
                }
            }
        });
    }
    for (int i = 0; i < 3; ++i) threads[i].join();
    stop = true;
    for (size_t i = 3; i < threads.size(); ++i) threads[i].join();

    // Every key frame lives in exactly the map its record names.
    size_t inMaps = 0;
    for (uint32_t id : {1u, 2u}) {
        auto m = store.findMap(id);
        std::lock_guard<std::recursive_mutex> lk(m->lock);
        for (const auto& kf : m->keyFrames) {
            EXPECT_EQ(kf->record.mapId, id);
            EXPECT_EQ(store.findKeyFrame(kf->id), kf);
        }
        inMaps += m->keyFrames.size();
    }
    MapFetchPlan plan;
    std::list<MapFetchPlan> others;
    store.buildFetchPlan(plan, others, nullptr);
    EXPECT_EQ(store.getStatistics().keyFramesHeld, inMaps);
    store.removeUpdateListener(&listener);
}

}  // namespace

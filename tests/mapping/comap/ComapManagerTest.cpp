// The comap manager's lifecycle, preview passes, full maps and the monitor.
// Run under TSan in the thread-sanitizer build.
#include "mapping/comap/LIDAR2DComapManagerImpl.h"
#include "tests/mapping/common/CellComparison.h"
#include "tests/mapping/common/FilledStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::mapping::test;
using norg::core::RectangleF;
using namespace std::chrono_literals;

namespace {

// Threads that are never woken would sleep through a test.
constexpr auto kNeverByTimeout = std::chrono::milliseconds(60000);

LIDAR2DComapGeneratingOptions roomOptions()
{
    LIDAR2DComapGeneratingOptions o;
    o.resolution = 0.05f;
    o.extentX = o.extentY = 20.0f;
    o.activeMapOnly = true;
    return o;
}

template <typename F>
bool eventually(F&& f, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

// Occupied cells (filtered, raw log-odds) in a window of the map.
int occupiedCells(OccupancyGrid2DRef& map, float x, float y, float w, float h)
{
    float ox, oy;
    int cols, rows;
    std::vector<uint8_t> cells;
    if (!map.readCellsToVector(x, y, w, h, ox, oy, cols, rows, cells, false, false))
        return 0;
    int n = 0;
    for (uint8_t c : cells)
        n += int8_t(c) < 0;
    return n;
}

// Waits until the preview's first rebuild shows what a full map of the
// store shows. (Its full-refresh flag is no sign: the next pass clears it,
// possibly before a test thread on a loaded machine reads it.)
bool previewShowsStore(LIDAR2DComapManagerImpl& manager, const LIDAR2DComapGeneratingOptions& options)
{
    return eventually([&] {
        auto reference = manager.generateFullComap(options, false, 0);
        const CellComparison c = compareCells(*manager.getPreviewMap(), *reference, options.extentX);
        return c.comparable && c.known > 1000 && c.differing == 0;
    });
}

// Runs fetch passes (which find no scan pending) until the preview equals
// the full map that compare() builds; it must come to cover a real room.
template <typename Pass, typename Compare>
void expectPreviewSettles(Pass fetchPass, Compare compare)
{
    CellComparison c;
    const bool equal = eventually([&] {
        fetchPass();
        c = compare();
        return c.comparable && c.differing == 0;
    });
    EXPECT_TRUE(equal) << c.differing << " of " << c.known << " known cells differ";
    EXPECT_GT(c.known, 1000u);
}

class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        data.addMap(1, 40);
        data.setActive(1, {1});
        walkRoom(data, 1, 1, 40, 0.0f);
    }
    FilledStore data;
};

}  // namespace

TEST_F(ManagerFixture, StartRejectsBadOptionsAndSecondStarts)
{
    LIDAR2DComapManagerImpl manager(data.store, kNeverByTimeout);
    RectangleF dirty(1, 2, 3, 4);
    bool full = true;
    manager.getPreviewUpdate(dirty, full);
    EXPECT_TRUE(dirty == RectangleF());
    EXPECT_TRUE(full);  // untouched while stopped
    EXPECT_EQ(manager.getPreviewMap()->getResolution(), 0.0f);  // nothing allocated before a start

    LIDAR2DComapGeneratingOptions bad = roomOptions();
    bad.resolution = 0.6f;
    EXPECT_FALSE(manager.startPreview(bad));
    bad = roomOptions();
    bad.heightRangePresent = true;
    bad.lowerHeight = 2;
    bad.upperHeight = 1;
    EXPECT_FALSE(manager.startPreview(bad));
    EXPECT_FALSE(manager.isPreviewRunning());

    EXPECT_TRUE(manager.startPreview(roomOptions()));
    LIDAR2DComapGeneratingOptions other = roomOptions();
    other.extentX = 30;
    EXPECT_FALSE(manager.startPreview(other));
    LIDAR2DComapGeneratingOptions stored;
    manager.getPreviewOptions(stored);
    EXPECT_EQ(stored.extentX, 20.0f);
    EXPECT_EQ(manager.getResolutionRange(), std::make_pair(0.5f, 0.01f));
    EXPECT_EQ(manager.getMaxCellCount(), 0x40000000u);

    manager.stopPreview();
    EXPECT_FALSE(manager.isPreviewRunning());
    EXPECT_FALSE(manager.requestRefresh());
    manager.stopPreview();  // twice is fine
}

TEST_F(ManagerFixture, PreviewThatCannotCreateItsGridStopsAndSaysWhy)
{
    LIDAR2DComapManagerImpl manager(data.store, kNeverByTimeout);
    // Passes the option check (one cell along each side) but snaps to a
    // window without a cell, so the grid is never created.
    LIDAR2DComapGeneratingOptions tiny = roomOptions();
    tiny.resolution = 0.5f;
    tiny.extentX = tiny.extentY = 0.01f;
    EXPECT_TRUE(manager.getPreviewError().empty());
    ASSERT_TRUE(manager.startPreview(tiny));
    ASSERT_TRUE(eventually([&] { return !manager.isPreviewRunning(); }));
    const std::string why = manager.getPreviewError();
    EXPECT_NE(why.find("Cannot create the preview map"), std::string::npos) << why;
    EXPECT_NE(why.find("0.500 m"), std::string::npos) << why;

    // A good start afterwards clears the reason.
    ASSERT_TRUE(manager.startPreview(roomOptions()));
    EXPECT_TRUE(manager.getPreviewError().empty());
    manager.stopPreview();
    EXPECT_TRUE(manager.getPreviewError().empty());
}

TEST_F(ManagerFixture, PreviewDrawsWallsAndWakesOnRequests)
{
    LIDAR2DComapManagerImpl manager(data.store, kNeverByTimeout);
    ASSERT_TRUE(manager.startPreview(roomOptions()));
    OccupancyGrid2DRef& preview = *manager.getPreviewMap();

    // The first pass rebuilds. Threads only sleep on a 60 s limit here, so
    // every later pass shows that a request woke the preview thread.
    RectangleF dirty;
    bool full = false;
    ASSERT_TRUE(eventually([&] {
        manager.getPreviewUpdate(dirty, full);
        return full;
    }));
    EXPECT_FALSE(dirty.empty());
    EXPECT_NEAR(preview.getResolution(), 0.05f, 1e-6);
    EXPECT_GT(occupiedCells(preview, 3.9f, -3.0f, 0.2f, 6.0f), 60);  // the wall at x = 4
    EXPECT_EQ(occupiedCells(preview, -1.0f, -1.0f, 2.0f, 2.0f), 0);   // the room is free

    // Read while the preview rebuilds: every reader takes its own snapshot.
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            std::vector<uint8_t> b(128 * 128);
            while (!stop) {
                float ox, oy;
                int c, r;
                preview.readCells(-3.2f, -3.2f, 6.4f, 6.4f, ox, oy, c, r, b.data(), b.size(), true, false);
                qz::varnelcore::tools::remote::MapArea a;
                preview.getObservedArea(a);
            }
        });
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(manager.requestRefresh());
        ASSERT_TRUE(eventually([&] {
            manager.getPreviewUpdate(dirty, full);
            return full;
        })) << "refresh " << i;
    }
    stop = true;
    for (auto& t : readers)
        t.join();

    // New key frames of the active map reach the preview after a wake-up.
    data.addScannedKeyFrame(1, 41, 41.0, {0, 0, 0}, roomScan(0, 0, 4.0f, 360));
    manager.requestRefresh();
    ASSERT_TRUE(eventually([&] {
        manager.getPreviewUpdate(dirty, full);
        return full;
    }));

    // Stop keeps the cells; a restart starts a new map.
    manager.stopPreview();
    EXPECT_GT(occupiedCells(preview, 3.9f, -3.0f, 0.2f, 6.0f), 60);
    ASSERT_TRUE(manager.startPreview(roomOptions()));
    ASSERT_TRUE(eventually([&] {
        manager.getPreviewUpdate(dirty, full);
        return full;
    }));
}

TEST_F(ManagerFixture, DirtyAreasAddUpAndAreClippedToTheMap)
{
    LIDAR2DComapManagerImpl manager(data.store, kNeverByTimeout);
    ASSERT_TRUE(manager.startPreview(roomOptions()));
    RectangleF dirty;
    bool full = false;
    ASSERT_TRUE(eventually([&] {
        manager.getPreviewUpdate(dirty, full);
        return full;
    }));
    // setAutoFloor asks for a rebuild: the dirty area then covers what the
    // old map covered and what the new one touched, clipped to the map.
    data.addScannedKeyFrame(1, 41, 41.0, {3.0f, 3.0f, 0}, roomScan(3.0f, 3.0f, 4.0f, 360));
    manager.setAutoFloor(false);
    ASSERT_TRUE(eventually([&] {
        manager.getPreviewUpdate(dirty, full);
        return full;
    }));
    EXPECT_GE(dirty.x + dirty.width, 4.0f);
    EXPECT_LE(dirty.x, -4.0f);
    manager.getPreviewUpdate(dirty, full);
    EXPECT_TRUE(dirty.empty());
    EXPECT_FALSE(full);
}

TEST_F(ManagerFixture, AutoFloorOffDropsTheHeightRange)
{
    LIDAR2DComapManagerImpl manager(data.store, kNeverByTimeout);
    LIDAR2DComapGeneratingOptions o = roomOptions();
    o.heightRangePresent = true;
    o.lowerHeight = -1;
    o.upperHeight = 1;
    ASSERT_TRUE(manager.startPreview(o));
    manager.setAutoFloor(true);
    EXPECT_TRUE(manager.isAutoFloor());
    manager.setAutoFloor(false);
    LIDAR2DComapGeneratingOptions stored;
    manager.getPreviewOptions(stored);
    EXPECT_FALSE(stored.heightRangePresent);
    EXPECT_FALSE(manager.isAutoFloor());
}

TEST_F(ManagerFixture, DestroyWhileWorking)
{
    for (int round = 0; round < 3; ++round) {
        auto manager = std::make_unique<LIDAR2DComapManagerImpl>(data.store, 1ms);
        manager->startMonitor();
        ASSERT_TRUE(manager->startPreview(roomOptions()));
        for (int i = 0; i < round * 3; ++i)
            manager->requestRefresh();
        manager.reset();  // joins both threads and unregisters from the store
    }
    // The store no longer calls the destroyed managers.
    data.addKeyFrame(1, 1, 1.0, {2, 2, 0});
    data.store.clear();
}

TEST_F(ManagerFixture, FullComaps)
{
    LIDAR2DComapManagerImpl manager(data.store, kNeverByTimeout);
    LIDAR2DComapGeneratingOptions bad = roomOptions();
    bad.extentX = -1;
    EXPECT_EQ(manager.generateFullComap(bad, false, 0), nullptr);

    auto map = manager.generateFullComap(roomOptions(), true, 1000);
    ASSERT_NE(map, nullptr);
    EXPECT_GT(occupiedCells(*map, 3.9f, -3.0f, 0.2f, 6.0f), 60);

    // A height range away from every key frame gives an empty map.
    LIDAR2DComapGeneratingOptions high = roomOptions();
    high.heightRangePresent = true;
    high.lowerHeight = 5;
    high.upperHeight = 6;
    map = manager.generateFullComap(high, false, 0);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(occupiedCells(*map, 3.9f, -3.0f, 0.2f, 6.0f), 0);

    // Too few key frames held: waits, then gives up.
    data.addMap(1, 100);
    qz::varnelcore::tools::remote::datatype::MapFetchPlan plan;
    std::list<qz::varnelcore::tools::remote::datatype::MapFetchPlan> others;
    data.store.buildFetchPlan(plan, others, nullptr);  // refreshes the statistics
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(manager.generateFullComap(roomOptions(), true, 300), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    // No active map while only the active map is asked for.
    data.setActive(0, {1});
    EXPECT_EQ(manager.generateFullComap(roomOptions(), false, 0), nullptr);
    LIDAR2DComapGeneratingOptions all = roomOptions();
    all.activeMapOnly = false;
    EXPECT_NE(manager.generateFullComap(all, false, 0), nullptr);
}

// Scans that arrive for key frames the preview has already walked past (the
// fetcher asks for a batch of key frames' scans one pass after the key
// frames, and again after a reconnect) reach the preview once no scan is
// pending any more, by one rebuild.
TEST(ComapManagerLateScans, ScansOfKeyFramesThePreviewPassedReachIt)
{
    namespace rd = qz::varnelcore::tools::remote::datatype;
    FilledStore data;
    data.addMap(1, 41);  // one key frame more than held: no refresh for "all held"
    data.setActive(1, {1});
    constexpr float kHalf = 4.0f;
    auto place = [](int i) { return Eigen::Vector3f(2.0f * std::cos(0.157f * i), 2.0f * std::sin(0.157f * i), 0); };
    for (int i = 1; i <= 40; ++i) {
        const Eigen::Vector3f p = place(i);
        data.addKeyFrame(1, uint64_t(i), double(i), p);
        if (i > 10)
            data.attachScan(uint64_t(i), double(i), roomScan(p.x(), p.y(), kHalf, 360));
    }
    data.store.subtractPending(1, MapObjectStore::PendingKind::LidarFrames, {{1, 40}});
    rd::MapFetchPlan plan;
    std::list<rd::MapFetchPlan> others;
    const auto fetchPass = [&] { data.store.buildFetchPlan(plan, others, nullptr); };
    fetchPass();

    LIDAR2DComapManagerImpl manager(data.store, 20ms);
    manager.startMonitor();
    ASSERT_TRUE(manager.startPreview(roomOptions()));
    ASSERT_TRUE(previewShowsStore(manager, roomOptions()));

    // The ten scans the preview went past, and another scan (of a smaller
    // room) for a key frame whose scan it drew.
    for (int i = 1; i <= 10; ++i)
        data.attachScan(uint64_t(i), double(i), roomScan(place(i).x(), place(i).y(), kHalf, 360));
    data.attachScan(20, 20.0, roomScan(place(20).x(), place(20).y(), 3.0f, 360));
    const auto compare = [&] {
        auto reference = manager.generateFullComap(roomOptions(), false, 0);
        return compareCells(*manager.getPreviewMap(), *reference, roomOptions().extentX);
    };
    EXPECT_GT(compare().differing, 0u);

    expectPreviewSettles(fetchPass, compare);
    manager.stopPreview();
}

// With every map drawn, scans that come for another map's key frames after
// the preview passed them reach it too, whichever map holds the higher
// key-frame ids (the active one holds the lower ids after relocalising into
// an older map).
TEST(ComapManagerLateScans, ScansOfTheOtherMapReachAPreviewOfAllMaps)
{
    namespace rd = qz::varnelcore::tools::remote::datatype;
    for (const uint32_t active : {1u, 2u}) {
        SCOPED_TRACE(active);
        FilledStore data;
        data.addMap(1, 21);  // one key frame more than held: no refresh for "all held"
        data.addMap(2, 21);
        data.setActive(active, {1, 2});
        const uint32_t other = 3 - active;
        // The other map (ids 21 to 40, a smaller room) has no scans yet.
        auto place = [](int i) { return Eigen::Vector3f(1.5f * std::cos(0.3f * i), 1.5f * std::sin(0.3f * i), 0); };
        for (int i = 1; i <= 40; ++i) {
            const uint32_t map = i <= 20 ? 1 : 2;
            data.addKeyFrame(map, uint64_t(i), double(i), place(i));
            if (map != other)
                data.attachScan(uint64_t(i), double(i), roomScan(place(i).x(), place(i).y(), 4.0f, 360));
        }
        for (uint32_t map : {1u, 2u})
            data.store.subtractPending(map, MapObjectStore::PendingKind::LidarFrames, {{1, 40}});
        rd::MapFetchPlan plan;
        std::list<rd::MapFetchPlan> others;
        const auto fetchPass = [&] { data.store.buildFetchPlan(plan, others, nullptr); };
        fetchPass();

        LIDAR2DComapGeneratingOptions options = roomOptions();
        options.activeMapOnly = false;
        LIDAR2DComapManagerImpl manager(data.store, 20ms);
        manager.startMonitor();
        ASSERT_TRUE(manager.startPreview(options));
        ASSERT_TRUE(previewShowsStore(manager, options));

        const uint64_t first = other == 1 ? 1 : 21;
        for (uint64_t id = first; id < first + 20; ++id)
            data.attachScan(id, double(id), roomScan(place(int(id)).x(), place(int(id)).y(), 3.0f, 360));
        const auto compare = [&] {
            auto reference = manager.generateFullComap(options, false, 0);
            return compareCells(*manager.getPreviewMap(), *reference, options.extentX);
        };
        EXPECT_GT(compare().differing, 0u);
        expectPreviewSettles(fetchPass, compare);
        manager.stopPreview();
    }
}

TEST(ComapManagerMonitor, FindsTwoFloorsAndFollowsTheCurrentOne)
{
    FilledStore data;
    data.addMap(1, 80);
    data.setActive(1, {1});
    walkRoom(data, 1, 1, 40, 0.0f);
    walkRoom(data, 1, 41, 40, 3.0f);

    LIDAR2DComapManagerImpl manager(data.store, 20ms);
    manager.setAutoFloor(true);
    ASSERT_TRUE(manager.startPreview(roomOptions()));
    manager.startMonitor();
    ASSERT_TRUE(eventually([&] {
        int current = 0;
        std::vector<FloorInfo> floors;
        return manager.getFloors(current, floors) == 2 && current == floors[1].id;
    }));
    FloorInfo f;
    EXPECT_TRUE(manager.getCurrentFloor(f));
    EXPECT_NEAR(f.middleHeight, 3.0f, 1e-3);
    FloorHeightHistogram h;
    manager.getFloorHeightHistogram(h);
    EXPECT_FALSE(h.bins.empty());
    ASSERT_TRUE(eventually([&] {
        LIDAR2DComapGeneratingOptions o;
        manager.getPreviewOptions(o);
        return o.heightRangePresent && std::fabs(o.lowerHeight - f.lowerHeight) < 1e-5f &&
               std::fabs(o.upperHeight - f.upperHeight) < 1e-5f;
    }));
}

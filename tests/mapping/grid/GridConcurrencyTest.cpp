// One writer slides and inserts while lock-free readers follow the window.
// Meant to run under ThreadSanitizer too (VARNEL_SANITIZE=thread).
#include "GridTestUtil.h"
#include "SyntheticScene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using namespace qz::varnelcore::mapping;
using namespace qz::varnelcore::mapping::test;

namespace {

int64_t cellsBetween(float a, float b, float res)
{
    return std::lround((b - a) / res);
}

uint64_t positiveMod(int64_t v, uint64_t n)
{
    const int64_t m = v % static_cast<int64_t>(n);
    return static_cast<uint64_t>(m < 0 ? m + static_cast<int64_t>(n) : m);
}

// What a reader can check of one snapshot without knowing the writer's
// state: bounds span the window, offsets decompose the start, and the start
// is where the accumulated moves put it (no move here spans a whole window).
void checkSnapshot(const GridSnapshot& s, const SlidingWindowGrid& g, float x0, float y0)
{
    const float res = g.resolution();
    const uint64_t cols = g.columnCount(), n = g.cellCount();
    ASSERT_EQ(s.sequence() % 2, 0u);
    ASSERT_EQ(cellsBetween(s.xMin(), s.xMax(), res), static_cast<int64_t>(cols));
    ASSERT_EQ(cellsBetween(s.yMin(), s.yMax(), res), static_cast<int64_t>(g.rowCount()));
    ASSERT_EQ(s.ring().start, s.ring().rowOffset * cols + s.ring().columnOffset);
    ASSERT_LT(s.ring().columnOffset, cols);
    const int64_t dx = cellsBetween(x0, s.xMin(), res), dy = cellsBetween(y0, s.yMin(), res);
    ASSERT_EQ(dx % SlidingWindowGrid::kWindowStep, 0);
    ASSERT_EQ(s.ring().start, positiveMod(dy * static_cast<int64_t>(cols) + dx, n));
}

} // namespace

TEST(GridConcurrencyTest, ReadersSeeConsistentBoundsWhileTheWriterInserts)
{
    COccupancyGridMap2D grid(-8, 8, -6, 6, 0.05f);
    grid.insertionOptions.tuneforBetterMapping = true;
    grid.insertionOptions.lidarForceFreeRadius = 0.1f;
    const float x0 = grid.xMin(), y0 = grid.yMin();
    std::atomic<bool> done{false};
    std::atomic<int> checks{0};

    auto reader = [&](unsigned seed) {
        GridSnapshot snap(grid);
        std::mt19937 rng(seed);
        std::vector<GridCell> row(grid.columnCount());
        while (!done.load(std::memory_order_acquire)) {
            snap.refresh();
            checkSnapshot(snap, grid, x0, y0);
            const int r = static_cast<int>(rng() % grid.rowCount());
            ASSERT_TRUE(snap.copyRow(r, 0, grid.columnCount(), row.data()));
            ASSERT_NE(snap.getRow(r), nullptr);
            checks.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::thread r1(reader, 1), r2(reader, 2);

    // The robot walks a long diagonal out of the first window and back.
    const SyntheticRoom room(30.0, 25.0);
    int moves = 0;
    float lastX = grid.xMin();
    for (int i = 0; i < 240; ++i) {
        const double t = i < 120 ? i : 240 - i;
        const double x = -4 + 0.2 * t, y = -3 + 0.15 * t, yaw = 0.05 * i;
        std::vector<float> ranges, angles;
        for (int k = 0; k < 180; ++k) {
            const float a = -3.1f + 0.0345f * k;
            ranges.push_back(std::min(4.5f, static_cast<float>(room.cast(x, y, yaw + a))));
            angles.push_back(a);
        }
        ASSERT_TRUE(insertAt(grid, makeScan(ranges, angles), x, y, yaw));
        moves += grid.xMin() != lastX;
        lastX = grid.xMin();
    }
    // Give slow (sanitized) readers a few rounds at the end as well.
    while (checks.load() < 200)
        std::this_thread::yield();
    done.store(true, std::memory_order_release);
    r1.join();
    r2.join();
    EXPECT_GT(moves, 4);
}

TEST(GridConcurrencyTest, RowsReadUnderAnUnchangedCounterMatchTheirWindow)
{
    // The writer stamps every cell with a value derived from its world cell;
    // a row read while the counter stayed put must show, per cell, either
    // unknown (just entered) or the stamp of the world cell it covers.
    SlidingWindowGrid grid(0, 5, 0, 4, 0.05f);  // 100 x 80
    const float res = grid.resolution();
    const float x0 = grid.xMin(), y0 = grid.yMin();
    auto stamp = [](int64_t wx, int64_t wy) {
        return static_cast<GridCell>(1 + positiveMod(wx * 7 + wy * 13, 100));
    };
    std::atomic<bool> done{false};
    std::atomic<int> verifiedRows{0};

    auto reader = [&] {
        GridSnapshot snap(grid);
        std::vector<GridCell> row(grid.columnCount());
        int r = 0;
        while (!done.load(std::memory_order_acquire)) {
            snap.refresh();
            r = (r + 17) % static_cast<int>(grid.rowCount());
            ASSERT_TRUE(snap.copyRow(r, 0, grid.columnCount(), row.data()));
            if (!snap.stillCurrent())
                continue;
            const int64_t ox = cellsBetween(x0, snap.xMin(), res), oy = cellsBetween(y0, snap.yMin(), res);
            for (uint32_t cx = 0; cx < grid.columnCount(); ++cx) {
                const GridCell v = row[cx];
                ASSERT_TRUE(v == 0 || v == stamp(ox + cx, oy + r))
                    << "cell " << cx << "," << r << " value " << int(v);
            }
            verifiedRows.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::thread r1(reader), r2(reader);

    std::mt19937 rng(7);
    for (int i = 0; i < 300 || verifiedRows.load() < 100; ++i) {
        const float sx = static_cast<float>(static_cast<int>(rng() % 5) - 2) * 0.6f;
        const float sy = static_cast<float>(static_cast<int>(rng() % 5) - 2) * 0.6f;
        grid.moveWindow(grid.xMin() + std::min(sx, 0.0f), grid.xMax() + std::max(sx, 0.0f),
                        grid.yMin() + std::min(sy, 0.0f), grid.yMax() + std::max(sy, 0.0f), 2.5 + grid.xMin(),
                        2.0 + grid.yMin());
        const int64_t ox = cellsBetween(x0, grid.xMin(), res), oy = cellsBetween(y0, grid.yMin(), res);
        for (uint32_t cy = 0; cy < grid.rowCount(); ++cy)
            for (uint32_t cx = 0; cx < grid.columnCount(); ++cx)
                grid.setCell(cx, cy, stamp(ox + cx, oy + cy));
        if (i > 100000)
            break;
    }
    done.store(true, std::memory_order_release);
    r1.join();
    r2.join();
    EXPECT_GE(verifiedRows.load(), 100);
}

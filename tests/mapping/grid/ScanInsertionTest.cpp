// 2D scan insertion into the sliding grid.
#include "GridTestUtil.h"

#include "mapping/grid/FastTrig.h"

#include <mrpt/obs/CObservationRange.h>
#include <mrpt/system/CObserver.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace qz::varnelcore::mapping;
using namespace qz::varnelcore::mapping::test;

namespace {

// A 20 m x 20 m grid with the sensor at the centre of cell (200, 200).
constexpr double kSx = 0.025, kSy = 0.025;

COccupancyGridMap2D makeGrid(float half = 10.0f)
{
    return COccupancyGridMap2D(-half, half, -half, half, 0.05f);
}

// One ray along +x ending `cells` cells right of the sensor cell.
AngledRangeScan rayAlongX(int cells)
{
    return makeScan({cells * 0.05f + 0.005f}, {0.0f});
}

} // namespace

TEST(ScanInsertionTest, PlainUpdatesSaturate)
{
    COccupancyGridMap2D g = makeGrid();
    const AngledRangeScan scan = rayAlongX(20);
    const int free[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 127};
    const int hit[] = {-30, -60, -90, -120, -127, -127};
    for (int i = 0; i < 13; ++i) {
        ASSERT_TRUE(insertAt(g, scan, kSx, kSy));
        EXPECT_EQ(g.cell(210, 200), free[i]) << i;
        EXPECT_EQ(g.cell(200, 200), free[i]) << "sensor cell";
        if (i < 6) {
            EXPECT_EQ(g.cell(220, 200), hit[i]) << i;
        }
    }
    EXPECT_EQ(g.cell(221, 200), 0);  // nothing past the hit
    EXPECT_FALSE(g.isEmpty());
}

TEST(ScanInsertionTest, TunedHitKeepsStrongFreeCellsAlmostFree)
{
    COccupancyGridMap2D g = makeGrid();
    g.insertionOptions.tuneforBetterMapping = true;
    const struct { int before, after; } cases[] = {{110, 108}, {100, 70}, {0, -30}, {-97, -127}};
    for (const auto& c : cases) {
        g.setCell(220, 200, static_cast<GridCell>(c.before));
        ASSERT_TRUE(insertAt(g, rayAlongX(20), kSx, kSy));
        EXPECT_EQ(g.cell(220, 200), c.after) << c.before;
    }
}

TEST(ScanInsertionTest, TunedWalkEndsInObstaclesNearTheRayEnd)
{
    const struct { int n, step; bool ends; } cases[] = {
        {100, 61, true}, {100, 60, false}, {20, 11, true}, {20, 10, false}};
    for (const auto& c : cases) {
        COccupancyGridMap2D g = makeGrid();
        g.insertionOptions.tuneforBetterMapping = true;
        g.setCell(200 + c.step, 200, -5);
        ASSERT_TRUE(insertAt(g, rayAlongX(c.n), kSx, kSy));
        EXPECT_EQ(g.cell(200 + c.step, 200), 5) << c.n << "/" << c.step;
        EXPECT_EQ(g.cell(200 + c.step + 1, 200), c.ends ? 0 : 10) << c.n << "/" << c.step;
        EXPECT_EQ(g.cell(200 + c.n, 200), -30) << "target still marked";
    }
}

TEST(ScanInsertionTest, RayEndingInTheSensorCellChangesNothing)
{
    COccupancyGridMap2D g = makeGrid(2);
    ASSERT_TRUE(insertAt(g, makeScan({0.01f}, {0.0f}), kSx, kSy));
    for (GridCell c : readAll(g))
        ASSERT_EQ(c, 0);
}

TEST(ScanInsertionTest, InvalidRays)
{
    // Off: the grid stays as it was, also for NaN ranges or angles.
    COccupancyGridMap2D g = makeGrid(5);
    g.insertionOptions.considerInvalidRangesAsFreeSpace = false;
    ASSERT_TRUE(insertAt(g, makeScan({3.0f, std::nanf(""), 2.0f}, {0.0f, 1.0f, std::nanf("")}, {0}), kSx, kSy));
    for (GridCell c : readAll(g))
        ASSERT_EQ(c, 0);

    // On, previous valid range 4 m: free up to 2 m, no obstacle.
    COccupancyGridMap2D h = makeGrid(5);
    h.insertionOptions.considerInvalidRangesAsFreeSpace = true;
    ASSERT_TRUE(insertAt(h, makeScan({4.0f, 9.0f}, {1.5707964f, 0.0f}, {1}), kSx, kSy));
    EXPECT_EQ(h.cell(200 - 100 + 38, 100), 10);  // 1.9 m along +x
    EXPECT_EQ(h.cell(200 - 100 + 41, 100), 0);   // 2.05 m
    for (uint32_t cx = 100; cx < 200; ++cx)
        ASSERT_GE(h.cell(cx, 100), 0) << cx;
    EXPECT_EQ(h.cell(100, 180), -30);  // the valid ray's hit, 4 m up
}

TEST(ScanInsertionTest, MaximumDistanceMarksNoObstacle)
{
    for (float range : {15.0f, 14.99f, 20.0f}) {
        COccupancyGridMap2D g = makeGrid(20);
        ASSERT_TRUE(insertAt(g, makeScan({range}, {0.0f}), kSx, kSy));
        int occupied = 0, freeCells = 0;
        for (GridCell c : readAll(g)) {
            occupied += c < 0;
            freeCells += c > 0;
        }
        EXPECT_EQ(occupied, range < 15.0f ? 1 : 0) << range;
        EXPECT_GE(freeCells, 299) << range;
    }
}

TEST(ScanInsertionTest, ForcedFreeSquareAroundTheSensor)
{
    COccupancyGridMap2D g = makeGrid(5);
    g.insertionOptions.lidarForceFreeRadius = 0.1f;
    g.insertionOptions.tuneforBetterMapping = true;
    // A short hit right next to the sensor: the square wins.
    ASSERT_TRUE(insertAt(g, makeScan({0.06f, 0.04f}, {0.0f, 3.1415927f}), kSx, kSy));
    int square = 0;
    for (uint32_t cy = 0; cy < g.rowCount(); ++cy)
        for (uint32_t cx = 0; cx < g.columnCount(); ++cx) {
            const bool inSquare = cx >= 98 && cx < 102 && cy >= 98 && cy < 102;
            if (inSquare) {
                EXPECT_EQ(g.cell(cx, cy), 127) << cx << "," << cy;
                ++square;
            } else {
                EXPECT_EQ(g.cell(cx, cy), 0) << cx << "," << cy;
            }
        }
    EXPECT_EQ(square, 16);
    const ObservedArea o = g.observedArea();
    EXPECT_LE(o.minX, kSx - 0.1);
    EXPECT_GE(o.maxX, kSx + 0.1);
    EXPECT_LE(o.minY, kSy - 0.1);
    EXPECT_GE(o.maxY, kSy + 0.1);
}

TEST(ScanInsertionTest, ScanBeyondTheEdgeMovesTheWindowFirst)
{
    COccupancyGridMap2D g(-5, 5, -5, 5, 0.05f);
    const float range = 5.01f / 0.99975586f;  // fastCos(0) = 4095/4096
    ASSERT_TRUE(insertAt(g, makeScan({range}, {0.0f}), 0, 0));
    EXPECT_NEAR(g.xMin(), -3.4f, 1e-4);
    EXPECT_NEAR(g.xMax(), 6.6f, 1e-4);
    EXPECT_NEAR(g.yMin(), -5.0f, 1e-4);
    EXPECT_EQ(g.cell(cellX(g, 5.01f), cellY(g, 0)), -30);
    EXPECT_NEAR(g.observedArea().maxX, 5.05f, 1e-4);  // snapped end point plus one cell
}

TEST(ScanInsertionTest, ScanWiderThanTheWindowSkipsRaysOutside)
{
    // Left overflow larger: the window moves left by 64 cells; the right ray
    // then ends outside and is skipped.
    COccupancyGridMap2D g(-4, 4, -4, 4, 0.05f);
    ASSERT_TRUE(insertAt(g, makeScan({5.0f, 4.6f}, {0.0f, 3.1415927f}), 0, 0));
    EXPECT_NEAR(g.xMin(), -7.2f, 1e-4);
    EXPECT_NEAR(g.xMax(), 0.8f, 1e-4);
    EXPECT_EQ(g.cell(cellX(g, -4.6f), cellY(g, 0)), -30);
    int occupied = 0;
    for (GridCell c : readAll(g))
        occupied += c < 0;
    EXPECT_EQ(occupied, 1);

    // A ray ending just left of the moved window (x = x_min - 0.02) is outside:
    // it must not be snapped into column 0.
    COccupancyGridMap2D h(-2, 2, -2, 2, 0.05f);
    ASSERT_TRUE(insertAt(h, makeScan({1.9f / 0.99975586f, 0.42f}, {0.0f, 3.1415927f}), 0, 0));
    ASSERT_NEAR(h.xMin(), -0.4f, 1e-4);
    for (uint32_t cy = 0; cy < h.rowCount(); ++cy)
        ASSERT_EQ(h.cell(0, cy), 0) << cy;
}

TEST(ScanInsertionTest, SensorOutsideTheMovedWindowIsRejected)
{
    COccupancyGridMap2D g(-2, 2, -2, 2, 0.05f);
    EXPECT_FALSE(insertAt(g, makeScan({6.0f, 5.5f}, {0.0f, 3.1415927f}), 0, 0));
    EXPECT_TRUE(g.isEmpty());
    int touched = 0;
    for (GridCell c : readAll(g))
        touched += c != 0;
    EXPECT_EQ(touched, 0);
}

TEST(ScanInsertionTest, UpdateAreasGateRayUpdates)
{
    COccupancyGridMap2D g = makeGrid(5);
    g.insertionOptions.lidarForceFreeRadius = 0.1f;
    g.insertionOptions.updateOnlyInAreas = true;
    ASSERT_TRUE(insertAt(g, makeScan({4.9f}, {0.0f}), 0.025, 0.025));
    int changed = 0;
    for (GridCell c : readAll(g))
        changed += c != 0;
    EXPECT_EQ(changed, 16);  // only the forced-free square
    EXPECT_GT(g.xMin(), -5.0f);  // the window still moved
    EXPECT_GE(g.observedArea().maxX, 4.9f);

    // Areas in map metres: only cells whose centre lies inside are updated.
    COccupancyGridMap2D h = makeGrid(5);
    h.insertionOptions.updateAreas.push_back({1.0f, -0.5f, 1.0f, 1.0f});
    ASSERT_TRUE(insertAt(h, makeScan({3.0f}, {0.0f}), 0.025, 0.025));
    EXPECT_EQ(h.cell(cellX(h, 0.5f), cellY(h, 0.025f)), 0);
    EXPECT_EQ(h.cell(cellX(h, 1.5f), cellY(h, 0.025f)), 10);
    EXPECT_EQ(h.cell(cellX(h, 2.5f), cellY(h, 0.025f)), 0);
}

TEST(ScanInsertionTest, RejectedObservations)
{
    COccupancyGridMap2D g = makeGrid(5);
    const uint64_t seq = g.updateSequence();
    // Empty scan: returns before touching anything.
    EXPECT_FALSE(insertAt(g, makeScan({}, {}), 0, 0));
    // Per-ray angles that do not match the ranges.
    EXPECT_FALSE(insertAt(g, makeScan({1.0f, 2.0f}, {0.0f}), 0, 0));
    // Tilted sensor on the robot.
    AngledRangeScan tilted = makeScan({1.0f}, {0.0f});
    tilted.sensorPose = mrpt::poses::CPose3D(0, 0, 0, 0, 0.1, 0);
    EXPECT_FALSE(insertAt(g, tilted, 0, 0));
    // Map altitude filter.
    g.insertionOptions.useMapAltitude = true;
    g.insertionOptions.mapAltitude = 1.0f;
    EXPECT_FALSE(insertAt(g, makeScan({1.0f}, {0.0f}), 0, 0));
    g.insertionOptions.useMapAltitude = false;
    // Not a 2D scan, and a NaN pose.
    EXPECT_FALSE(insertAt(g, mrpt::obs::CObservationRange(), 0, 0));
    EXPECT_FALSE(insertAt(g, makeScan({1.0f}, {0.0f}), std::nan(""), 0));
    EXPECT_EQ(g.updateSequence(), seq);
    EXPECT_EQ(g.observedArea().maxX, 0.0f);
    EXPECT_TRUE(g.isEmpty());
}

TEST(ScanInsertionTest, EvenlySpreadScanWithoutAngles)
{
    // Plain MRPT scan: rays spread over the aperture, right to left.
    COccupancyGridMap2D g = makeGrid(5);
    mrpt::obs::CObservation2DRangeScan scan;
    scan.aperture = 3.1415927f;
    scan.rightToLeft = true;
    scan.resizeScan(4);
    for (size_t i = 0; i < 4; ++i) {
        scan.setScanRange(i, 2.0f);
        scan.setScanRangeValidity(i, true);
    }
    ASSERT_TRUE(insertAt(g, scan, 0.025, 0.025));
    // First ray at -90 degrees (straight down), second at -45.
    EXPECT_EQ(g.cell(cellX(g, 0.025f), cellY(g, 0.025f - 2.0f * 0.99975586f)), -30);
    EXPECT_LT(g.cell(cellX(g, 0.025f + 1.4142f), cellY(g, 0.025f - 1.4142f)), 0);
}

namespace {
struct CountingObserver : mrpt::system::CObserver
{
    int inserts = 0;
    void OnEvent(const mrpt::system::mrptEvent& e) override
    {
        if (e.isOfType<mrpt::maps::mrptEventMetricMapInsert>())
            ++inserts;
    }
};
} // namespace

TEST(ScanInsertionTest, ObserversHearInsertionsAndAreNotCopied)
{
    CountingObserver obs;
    auto g = std::make_unique<COccupancyGridMap2D>(-5.0f, 5.0f, -5.0f, 5.0f, 0.05f);
    obs.observeBegin(*g);
    ASSERT_TRUE(insertAt(*g, rayAlongX(10), 0, 0));
    EXPECT_EQ(obs.inserts, 1);
    {
        COccupancyGridMap2D copy(*g);  // destroying the copy must return
        EXPECT_EQ(copy.cell(100, 100), g->cell(100, 100));
        ASSERT_TRUE(insertAt(copy, rayAlongX(10), 0, 0));
        EXPECT_EQ(obs.inserts, 1);
        std::unique_ptr<mrpt::rtti::CObject> clone(g->clone());
        ASSERT_TRUE(insertAt(dynamic_cast<COccupancyGridMap2D&>(*clone), rayAlongX(10), 0, 0));
        EXPECT_EQ(obs.inserts, 1);
    }
    ASSERT_TRUE(insertAt(*g, rayAlongX(10), 0, 0));
    EXPECT_EQ(obs.inserts, 2);
    g.reset();  // the observer outlives the map
}

// Inserting into a window whose ring start is anywhere (rows and columns
// wrapping past the array's end) gives the same cells as inserting into a
// plain grid at the same place.
TEST(ScanInsertionTest, RingOffsetsDoNotChangeTheMap)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 12; ++round) {
        COccupancyGridMap2D moved(-4, 4, -3, 3, 0.05f);  // 160 x 120
        for (int k = 0; k < 3; ++k) {
            const float sx = (unit(rng) - 0.5f) * 9.0f, sy = (unit(rng) - 0.5f) * 7.0f;
            moved.moveWindow(moved.xMin() + std::min(sx, 0.0f), moved.xMax() + std::max(sx, 0.0f),
                             moved.yMin() + std::min(sy, 0.0f), moved.yMax() + std::max(sy, 0.0f),
                             mrpt::poses::CPose2D());
        }
        // Same bounds to the last bit, buffer in plain order.
        COccupancyGridMap2D plain(moved);
        plain.putInPlainOrder();
        ASSERT_EQ(plain.ringOffsets().start, 0u);
        for (COccupancyGridMap2D* g : {&moved, &plain}) {
            g->insertionOptions.tuneforBetterMapping = round % 2 == 1;
            g->insertionOptions.lidarForceFreeRadius = 0.1f;
            if (round % 3 == 2)
                g->insertionOptions.updateAreas.push_back({moved.xMin() + 1.0f, moved.yMin() + 1.0f, 3.0f, 2.0f});
        }
        std::mt19937 scanRng(round);
        for (int s = 0; s < 6; ++s) {
            std::vector<float> ranges, angles;
            for (int i = 0; i < 90; ++i) {
                ranges.push_back(0.3f + 3.5f * unit(scanRng));
                angles.push_back(-3.14f + 0.07f * i);
            }
            const double x = (moved.xMin() + moved.xMax()) / 2 + (unit(scanRng) - 0.5f);
            const double y = (moved.yMin() + moved.yMax()) / 2 + (unit(scanRng) - 0.5f);
            const AngledRangeScan scan = makeScan(ranges, angles);
            ASSERT_EQ(insertAt(moved, scan, x, y), insertAt(plain, scan, x, y));
        }
        ASSERT_EQ(moved.xMin(), plain.xMin());
        ASSERT_EQ(readAll(moved), readAll(plain)) << "round " << round << " ring " << moved.ringOffsets().start;
    }
}

// The 9-bit walk of a long ray drifts: 2048 steps with 6 rows to climb use a
// row step of 2/512 instead of 1.5/512 and end two rows above the target. A
// target in the window's top row must not lead the walk out of the window
// (where it would write into another row of the ring, or past the array).
TEST(ScanInsertionTest, DriftingLongRayStopsAtTheWindowEdge)
{
    COccupancyGridMap2D g(-2, 108, 0, 5, 0.05f);  // 2200 x 100
    g.insertionOptions.maxDistanceInsertion = 200.0f;
    const float a = 0.00293f;
    const float along = 102.4f / fastCos(a);
    const double y0 = 3.375 - fastSin(a) * along;  // target in the middle of the top row after the move
    const float down = static_cast<float>((y0 - 0.5) * 4096.0 / 4095.0);
    // The downward ray ends 10 rows above the bottom: the window moves down 32 rows first.
    ASSERT_TRUE(insertAt(g, makeScan({along, down}, {a, -1.5707964f}), 1.025, y0));
    ASSERT_NEAR(g.yMin(), -1.6f, 1e-4);
    ASSERT_NE(g.ringOffsets().start, 0u);
    ASSERT_EQ(cellY(g, static_cast<float>(y0)), 93);
    EXPECT_EQ(g.cell(2108, 99), -30);  // the hit, in the top row
    EXPECT_EQ(g.cell(1000, 96), 10);   // the walk itself
    for (uint32_t cx = 0; cx < g.columnCount(); ++cx)
        ASSERT_EQ(g.cell(cx, 0), 0) << cx;  // nothing wrapped into the bottom row
}

// Certainties far from the default keep the steps inside the byte range and
// a hit still marks the cell occupied.
TEST(ScanInsertionTest, ExtremeCertaintiesKeepStepsInRange)
{
    const struct { float certainty; int freeCell, hitCell; } cases[] = {
        {0.99f, probabilityToCell(0.99f), -127},  // 3 * l = 219 would leave the byte range
        {0.40f, 1, -1},                            // l < 0: steps of one
        {2.0f, 127, -127},                         // out-of-range certainty is clamped
    };
    for (const auto& c : cases) {
        COccupancyGridMap2D g = makeGrid(5);
        g.insertionOptions.maxOccupancyUpdateCertainty = c.certainty;
        ASSERT_TRUE(insertAt(g, makeScan({1.005f}, {0.0f}), kSx, kSy));
        EXPECT_EQ(g.cell(110, 100), c.freeCell) << c.certainty;
        EXPECT_EQ(g.cell(120, 100), c.hitCell) << c.certainty;
    }
}

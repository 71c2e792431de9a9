// The map handle: sizing, window geometry, the isolated-obstacle filter,
// grey levels and every edge of the grid.
#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/handle/AngleFunctions.h"
#include "mapping/handle/OccupancyMapImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

using namespace qz::varnelcore::mapping;

namespace {

// 64 x 64 cells of 0.05 m over -1.6 .. 1.6 in x and y.
class HandleFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(map.resetGrid(-1.6f, -1.6f, 1.6f, 1.6f, 0.05f)); }
    void set(uint32_t cx, uint32_t cy, int v) { map.grid()->setCell(cx, cy, GridCell(v)); }
    // Reads a window in cells (lower-left cell cx, cy).
    std::vector<uint8_t> readWindow(int cx, int cy, int w, int h, bool grey, bool raw, bool* ok = nullptr)
    {
        float ox, oy;
        int cols, rows;
        std::vector<uint8_t> out(size_t(w * h), 0xAB);
        const bool r = map.readCells(-1.6f + cx * 0.05f + 0.001f, -1.6f + cy * 0.05f + 0.001f, w * 0.05f, h * 0.05f,
                                     ox, oy, cols, rows, out.data(), out.size(), grey, raw);
        EXPECT_EQ(cols, w);
        EXPECT_EQ(rows, h);
        if (ok)
            *ok = r;
        return out;
    }
    OccupancyMapImpl map;
};

}  // namespace

// Mend: the cells of a new grid were filled in one piece (seconds for a
// 0.01 m grid over 300 x 300 m) whoever waited for it: a 2D map generation
// given up at the program's exit held the exit. The fill stops once its flag
// is down, and the reset fails as the others do.
TEST(OccupancyMapReset, AResetGivenUpLeavesTheHandleEmpty)
{
    OccupancyMapImpl map;
    const std::atomic<bool> keepRunning{false};
    // 4000 x 4000 cells: several of the fill's slices.
    EXPECT_FALSE(map.resetGrid(-20, -20, 20, 20, 0.01f, &keepRunning));
    EXPECT_EQ(map.grid(), nullptr);
    EXPECT_EQ(map.getResolution(), 0.0f);
    const std::atomic<bool> running{true};
    ASSERT_TRUE(map.resetGrid(-20, -20, 20, 20, 0.01f, &running));
    EXPECT_EQ(map.grid()->cellCount(), 4000u * 4000u);
}

TEST(OccupancyMapReset, FailuresLeaveTheHandleEmpty)
{
    struct Case {
        float minX, minY, maxX, maxY, res;
        const char* why;
    } cases[] = {
        {-1, -1, 1, 1, 0.009f, "resolution below 0.01"},
        {-1, -1, 1, 1, 0.51f, "resolution above 0.5"},
        {-1, -1, 1, 1, NAN, "NaN resolution"},
        {-200, -200, 200, 200, 0.01f, "1.6e9 cells"},
        {1, 1, 1, 1, 0.05f, "no cell"},
        {1, -1, -1, 1, 0.05f, "negative extent"},
    };
    for (const Case& c : cases) {
        OccupancyMapImpl map;
        ASSERT_TRUE(map.resetGrid(-1, -1, 1, 1, 0.05f));
        EXPECT_FALSE(map.resetGrid(c.minX, c.minY, c.maxX, c.maxY, c.res)) << c.why;
        EXPECT_EQ(map.grid(), nullptr) << c.why;
        EXPECT_EQ(map.getResolution(), 0.0f) << c.why;
        float ox = 1, oy = 1;
        int cols = 1, rows = 1;
        uint8_t b[4];
        EXPECT_TRUE(map.readCells(0, 0, 1, 1, ox, oy, cols, rows, b, 4, true, false)) << c.why;
        EXPECT_EQ(cols * rows, 0) << c.why;
        MapArea a;
        map.getObservedArea(a);
        EXPECT_EQ(a.maxX, 0.0f);
    }
}

TEST_F(HandleFixture, InsertionOptionsAndGeometry)
{
    const auto& o = map.grid()->insertionOptions;
    EXPECT_TRUE(o.tuneforBetterMapping);
    EXPECT_FALSE(o.considerInvalidRangesAsFreeSpace);
    EXPECT_FLOAT_EQ(o.lidarForceFreeRadius, 0.1f);
    EXPECT_FLOAT_EQ(map.getResolution(), 0.05f);
    MapArea b;
    map.getBounds(b);
    EXPECT_FLOAT_EQ(b.minX, -1.6f);
    EXPECT_FLOAT_EQ(b.maxY, 1.6f);

    float ox, oy;
    int cols, rows;
    EXPECT_TRUE(map.readCells(-1.0f, -1.0f, 6.4f, 6.4f, ox, oy, cols, rows, nullptr, 0, false, false));
    EXPECT_EQ(cols, 128);
    EXPECT_EQ(rows, 128);
    // 0.02 m right of a boundary snaps to it, 0.03 m right to the next one.
    map.readCells(-1.0f + 0.02f, -1.0f + 0.03f, 1, 1, ox, oy, cols, rows, nullptr, 0, false, false);
    EXPECT_NEAR(ox, -1.0f, 1e-5);
    EXPECT_NEAR(oy, -0.95f, 1e-5);
}

TEST_F(HandleFixture, FilterKeepsOnlyObstaclesWithAFreeNeighbour)
{
    struct Case {
        int neighbour;  // value right of the occupied cell; 0 = none
        int filtered;
    } cases[] = {{0, 0}, {61, -50}, {60, 0}, {127, -50}};
    for (const Case& c : cases) {
        map.grid()->clearMapData();
        set(10, 10, -50);
        set(11, 10, c.neighbour);
        const auto raw = readWindow(9, 9, 4, 3, false, true);
        const auto filtered = readWindow(9, 9, 4, 3, false, false);
        EXPECT_EQ(int8_t(raw[1 * 4 + 1]), -50) << c.neighbour;
        EXPECT_EQ(int8_t(filtered[1 * 4 + 1]), c.filtered) << c.neighbour;
        EXPECT_EQ(int8_t(filtered[1 * 4 + 2]), c.neighbour);
    }
    // The border cell outside a window still counts: a one-cell window reads
    // like the same cell of a larger window.
    map.grid()->clearMapData();
    set(10, 10, -50);
    set(11, 10, 61);
    EXPECT_EQ(int8_t(readWindow(10, 10, 1, 1, false, false)[0]), -50);
}

TEST_F(HandleFixture, GreyLevels)
{
    const int values[] = {127, 1, 0, -1, -127, -128};
    const int grey[] = {254, 131, 127, 123, 0, 0};
    for (int i = 0; i < 6; ++i)
        set(uint32_t(i), 0, values[i]);
    const auto out = readWindow(0, 0, 6, 1, true, true);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], grey[i]) << values[i];
}

TEST_F(HandleFixture, EdgesOfTheGrid)
{
    float ox, oy;
    int cols, rows;
    std::vector<uint8_t> b(100, 0xAB);
    // Above the top row, overlapping in x.
    EXPECT_TRUE(map.readCells(0, 2.0f, 0.5f, 0.5f, ox, oy, cols, rows, b.data(), b.size(), true, false));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(b[i], 127) << i;
    EXPECT_TRUE(map.readCells(0, 2.0f, 0.5f, 0.5f, ox, oy, cols, rows, b.data(), b.size(), false, true));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(b[i], 0) << i;

    struct Case {
        float x;
        bool raw, expected;
        const char* what;
    } cases[] = {
        {1.6f, true, false, "begins at the right edge, raw"},
        {1.6f, false, true, "begins at the right edge, filtered (border takes the last column)"},
        {1.66f, false, false, "begins one cell further right, filtered"},
        {-2.14f, true, false, "ends at the left edge, raw"},
        {-2.14f, false, true, "ends at the left edge, filtered"},
    };
    for (const Case& c : cases) {
        std::fill(b.begin(), b.end(), 0xAB);
        EXPECT_EQ(map.readCells(c.x, 0, 0.5f, 0.5f, ox, oy, cols, rows, b.data(), b.size(), false, c.raw), c.expected)
            << c.what;
        EXPECT_EQ(b[0], 0) << c.what;  // zero-filled whatever the result
    }

    // A buffer one byte too small is left alone.
    std::vector<uint8_t> small(99, 0xAB);
    EXPECT_FALSE(map.readCells(0, 0, 0.5f, 0.5f, ox, oy, cols, rows, small.data(), small.size(), false, true));
    EXPECT_EQ(small[0], 0xAB);

    // The vector form sizes itself; a window without cells gives false.
    std::vector<uint8_t> v;
    EXPECT_TRUE(map.readCellsToVector(0, 0, 0.5f, 0.25f, ox, oy, cols, rows, v, true, false));
    EXPECT_EQ(v.size(), 50u);
    EXPECT_FALSE(map.readCellsToVector(0, 0, 0.0f, 0.25f, ox, oy, cols, rows, v, true, false));
    // Absurd windows never crash.
    EXPECT_FALSE(map.readCells(NAN, 1e30f, 1e30f, NAN, ox, oy, cols, rows, b.data(), b.size(), true, false));
}

TEST_F(HandleFixture, ObservedAreaGrowsByTwoCellsWithinTheGrid)
{
    map.grid()->setObservedArea(ObservedArea{-1.0f, 1.58f, -0.5f, 0.5f});
    MapArea a;
    map.getObservedArea(a);
    EXPECT_NEAR(a.minX, -1.1f, 1e-5);
    EXPECT_NEAR(a.maxX, 1.6f, 1e-5);  // clipped
    EXPECT_NEAR(a.minY, -0.6f, 1e-5);
    EXPECT_NEAR(a.maxY, 0.6f, 1e-5);
}

TEST(AngleFunctions, WrapToRange)
{
    const float pi = std::numbers::pi_v<float>;
    struct Case {
        float a, b, v, expected;
    } cases[] = {
        {-pi, pi, 3 * pi / 2, -pi / 2}, {1, 1, 5, 5}, {2, -2, 2, -2}, {0, 6.2831855f, -0.5f, 6.2831855f - 0.5f},
        {0, 10, 3, 3},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(wrapToRange(c.a, c.b, c.v), c.expected, 1e-5) << c.a << " " << c.b << " " << c.v;
}

TEST(AngleFunctions, RollPitchYaw)
{
    const Eigen::Quaternionf q = Eigen::AngleAxisf(0.3f, Eigen::Vector3f::UnitZ()) *
                                 Eigen::AngleAxisf(-0.2f, Eigen::Vector3f::UnitY()) *
                                 Eigen::AngleAxisf(0.1f, Eigen::Vector3f::UnitX());
    double roll, pitch, yaw;
    toRollPitchYaw(q, roll, pitch, yaw);
    EXPECT_NEAR(roll, 0.1, 1e-6);
    EXPECT_NEAR(pitch, -0.2, 1e-6);
    EXPECT_NEAR(yaw, 0.3, 1e-6);
}

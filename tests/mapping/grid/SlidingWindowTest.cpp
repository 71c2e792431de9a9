// Window geometry, moves and row reads of the sliding grid.
#include "GridTestUtil.h"

#include "mapping/grid/GridSnapshot.h"
#include "mapping/grid/LogOdds.h"
#include "mapping/grid/SlidingWindowGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace qz::varnelcore::mapping;
using qz::varnelcore::mapping::test::readAll;

// The table ends, the midpoint and bad inputs are each pinned, because a cell is one signed byte
// and the conversions are table lookups.
TEST(LogOddsTest, TablesAndClampedInput)
{
    EXPECT_EQ(probabilityToCell(0.5f), 0);
    // Both values fit log-odds scaled by 16: ln(0.65 / 0.35) = 0.619 gives 9.9, rounded to 10, and
    // ln(0.45 / 0.55) = -0.201 gives -3.2, rounded to -3.
    EXPECT_EQ(probabilityToCell(0.65f), 10);
    EXPECT_EQ(probabilityToCell(0.45f), -3);
    // Out-of-range and NaN probabilities are clamped instead of indexing past the table.
    EXPECT_EQ(probabilityToCell(1.5f), probabilityToCell(1.0f));
    EXPECT_EQ(probabilityToCell(-3.0f), probabilityToCell(0.0f));
    EXPECT_EQ(probabilityToCell(std::nanf("")), 0);
    // Grey is the cell value plus 127. The byte value -128 would give -1, so it shares the result
    // of -127.
    EXPECT_EQ(cellToGrey(127), 254);
    EXPECT_EQ(cellToGrey(0), 127);
    EXPECT_EQ(cellToGrey(-127), 0);
    EXPECT_EQ(cellToGrey(-128), 0);
    EXPECT_FLOAT_EQ(cellToProbability(0), 0.5f);
    EXPECT_FLOAT_EQ(cellToProbability(-128), cellToProbability(-127));
}

TEST(SlidingWindowTest, ConstructionAndSetSizeSnapping)
{
    SlidingWindowGrid big(-150, 150, -150, 150, 0.05f);
    EXPECT_EQ(big.columnCount(), 6000u);
    EXPECT_EQ(big.rowCount(), 6000u);
    EXPECT_FLOAT_EQ(big.cellProbability(1234, 5999), 0.5f);
    // Columns run from 0 to 5999. A read outside returns the same 0.5 as an unknown cell, so the
    // caller cannot tell the two apart.
    EXPECT_FLOAT_EQ(big.cellProbability(6000, 0), 0.5f);  // outside the window
    EXPECT_EQ(big.updateSequence() % 2, 0u);

    SlidingWindowGrid g(0, 1, 0, 1, 0.05f);
    // Bounds snap to the nearest cell edge: 0.12 / 0.05 = 2.4 becomes 2 (0.10 m), 1.03 / 0.05 =
    // 20.6 becomes 21 (1.05 m), which leaves 21 - 2 = 19 columns.
    g.setSize(0.12f, 1.03f, 0, 1, 0.05f, 0.5f);
    EXPECT_NEAR(g.xMin(), 0.1f, 1e-6);
    EXPECT_NEAR(g.xMax(), 1.05f, 1e-6);
    EXPECT_EQ(g.columnCount(), 19u);
    EXPECT_EQ(g.rowCount(), 20u);

    // Garbage sizes give an empty window instead of undefined conversions.
    for (float res : {0.0f, -0.05f, std::nanf("")}) {
        g.setSize(0, 1, 0, 1, res, 0.5f);
        EXPECT_EQ(g.cellCount(), 0u) << res;
    }
}

TEST(SlidingWindowTest, ClearKeepsGeometryAndObservedArea)
{
    SlidingWindowGrid g(-2, 2, -2, 2, 0.05f);
    ObservedArea fresh = g.observedArea();
    EXPECT_EQ(fresh.minX, 0.0f);
    EXPECT_EQ(fresh.maxY, 0.0f);
    g.setObservedArea({-1, 1, -0.5f, 0.5f});
    // The wanted right edge is 1 m, or 20 cells, beyond the window. That rounds up to 32 cells, so
    // x_min becomes -0.4 before the clear.
    g.moveWindow(-2, 3, -2, 2, 0, 0);  // moves right, ring offset non-zero
    g.setCell(3, 4, 55);
    const float x0 = g.xMin();
    GridSnapshot before(g);
    g.clearMapData();
    // The fill runs outside the update (readers never wait for it); the
    // offset reset after it still tells a reader that copied meanwhile.
    EXPECT_FALSE(before.stillCurrent());
    EXPECT_EQ(g.updateSequence() % 2, 0u);
    EXPECT_EQ(g.xMin(), x0);
    // The ring start only says where the lower-left cell is stored, so it can return to zero while
    // x_min stays at its moved value.
    EXPECT_EQ(g.ringOffsets().start, 0u);
    EXPECT_EQ(g.observedArea().maxX, 1.0f);
    for (GridCell c : readAll(g))
        ASSERT_EQ(c, 0);
}

// One row of the move table. A negative a or c, or a positive b or d, asks for space beyond the
// window; the opposite signs keep the wanted area inside it.
struct MoveCase
{
    const char* name;
    float a, b, c, d;  // wanted bounds, relative to the window edges (a, c) and (b, d)
    double px, py;     // sensor, relative to the window's lower-left corner
    int dxCells, dyCells;
    // 0 when nothing is updated, 2 for an ordinary update, even one that shifts by no cells, and 4
    // when the shift exceeds the window and everything is reset.
    int sequenceRise;
};

// Window 0..3.4 x 0..3.4 at 0.05 m: the sensor margin M is 1.6 m.
TEST(SlidingWindowTest, MoveWindowCases)
{
    // Shifts round up to whole blocks of 32 cells: 0.01 m beyond needs 1 cell and moves 32, 1.61 m
    // needs 33 and moves 64. 5 m needs 100 and moves 128, more than the 68 cells of the window.
    const MoveCase cases[] = {
        {"inside, sensor 1.7 m from every edge", 0.5f, -0.5f, 0.5f, -0.5f, 1.7, 1.7, 0, 0, 0},
        {"sensor 1.5 m from the right edge", 0.5f, -0.5f, 0.5f, -0.5f, 1.9, 1.7, 32, 0, 2},
        {"sensor 1.5 m from the bottom edge", 0.5f, -0.5f, 0.5f, -0.5f, 1.7, 1.5, 0, -32, 2},
        {"wanted equals window, sensor near edge", 0, 0, 0, 0, 1.9, 1.7, 0, 0, 2},
        {"wanted x_max 0.01 m beyond", 0, 0.01f, 0, 0, 1.7, 1.7, 32, 0, 2},
        {"wanted x_max 1.61 m beyond", 0, 1.61f, 0, 0, 1.7, 1.7, 64, 0, 2},
        {"left overflow larger than right", -0.5f, 0.2f, 0, 0, 1.7, 1.7, -32, 0, 2},
        {"diagonal", -0.1f, 0, 0, 0.1f, 1.7, 1.7, -32, 32, 2},
        {"shift larger than the window", 0, 5.0f, 0, 0, 1.7, 1.7, 128, 0, 4},
    };
    for (const MoveCase& mc : cases) {
        SlidingWindowGrid g(0, 3.4f, 0, 3.4f, 0.05f);
        const uint64_t seq = g.updateSequence();
        // The new window has its corner at the origin, so px and py serve directly as map
        // coordinates.
        g.moveWindow(g.xMin() + mc.a, g.xMax() + mc.b, g.yMin() + mc.c, g.yMax() + mc.d, mc.px, mc.py);
        EXPECT_NEAR(g.xMin(), mc.dxCells * 0.05f, 1e-4) << mc.name;
        EXPECT_NEAR(g.xMax(), 3.4f + mc.dxCells * 0.05f, 1e-4) << mc.name;
        EXPECT_NEAR(g.yMin(), mc.dyCells * 0.05f, 1e-4) << mc.name;
        EXPECT_EQ(g.updateSequence() - seq, static_cast<uint64_t>(mc.sequenceRise)) << mc.name;
    }

    // Exactly M from an edge also moves.
    SlidingWindowGrid g(0, 3.4f, 0, 3.4f, 0.05f);
    const float m = 32 * 0.05f;
    // The subtraction is done in double so that float rounding does not push the sensor off the
    // exact limit, here x = 3.4 - 1.6 = 1.8.
    g.moveWindow(0.5f, 2.9f, 0.5f, 2.9f, static_cast<double>(g.xMax()) - static_cast<double>(m), 1.7);
    EXPECT_NEAR(g.xMin(), 1.6f, 1e-4);
}

TEST(SlidingWindowTest, FullResetLeavesPlainUnknownGrid)
{
    SlidingWindowGrid g(0, 3.4f, 0, 2.0f, 0.05f);
    g.moveWindow(-0.1f, 3.4f, 0, 2.0f, 1.7, 1.0);  // ring offset non-zero first
    ASSERT_NE(g.ringOffsets().start, 0u);
    g.setCell(5, 5, 99);
    // The wanted top edge is 28 m, or 560 cells, above a window of 40 rows, so no old cell can
    // survive, including the 99 just written.
    g.moveWindow(0, 3.4f, 0, 30.0f, 1.7, 1.0);
    EXPECT_EQ(g.ringOffsets().start, 0u);
    for (GridCell c : readAll(g))
        ASSERT_EQ(c, 0);
}

TEST(SlidingWindowTest, ObservedAreaIsClippedByMoves)
{
    SlidingWindowGrid g(-2, 2, -2, 2, 0.05f);
    // The whole x range lies left of the new edge at -0.4, so both ends must be clamped; clamping
    // only minX would leave it above maxX.
    g.setObservedArea({-1.5f, -0.5f, -1, 1});
    g.moveWindow(-2, 2.5f, -2, 2, 0, 0);  // +1.6 m: x_min becomes -0.4
    ObservedArea o = g.observedArea();
    EXPECT_NEAR(o.minX, -0.4f, 1e-5);
    EXPECT_NEAR(o.maxX, -0.4f, 1e-5);  // collapsed onto the new edge
    EXPECT_EQ(o.minY, -1.0f);
}

TEST(SlidingWindowTest, GetRowWrapsAndRejectsOutsideRows)
{
    SlidingWindowGrid h(0, 3.5f, 0, 2.0f, 0.05f);  // 70 x 40
    // With 70 columns, a shift of -32 splits row 0 in storage into a piece of 32 cells and one of
    // 38, which a row read has to join.
    h.moveWindow(-0.1f, 3.5f, 0, 2.0f, 1.75, 1.0); // dx = -32
    const RingOffsets ring = h.ringOffsets();
    ASSERT_NE(ring.columnOffset, 0u);
    for (uint32_t cx = 0; cx < h.columnCount(); ++cx)
        h.setCell(cx, 0, static_cast<GridCell>(cx));
    GridSnapshot snap(h);
    const GridCell* row = snap.getRow(0);  // starts 32 cells before the array end
    ASSERT_NE(row, nullptr);
    for (uint32_t cx = 0; cx < h.columnCount(); ++cx)
        ASSERT_EQ(row[cx], static_cast<GridCell>(cx)) << cx;
    EXPECT_EQ(snap.getRow(-1), nullptr);
    EXPECT_EQ(snap.getRow(40), nullptr);
    GridCell part[3];
    // Columns 67 to 69 just fit in the 70 columns; starting at 68 would need column 70, so that
    // copy is refused.
    EXPECT_TRUE(snap.copyRow(0, 67, 3, part));
    EXPECT_EQ(part[2], 69);
    EXPECT_FALSE(snap.copyRow(0, 68, 3, part));
}

// Random move sequences read back row by row equal a plain grid that keeps
// the overlapping cells in place and sets entering cells to unknown.
TEST(SlidingWindowTest, RandomMovesMatchPlainReferenceGrid)
{
    std::mt19937 rng(1234);
    const float res = 0.05f;
    for (int round = 0; round < 20; ++round) {
        // At least 40 columns and 35 rows, so a single 32-cell shift still leaves some overlap to
        // compare.
        const uint32_t cols = 40 + rng() % 90, rows = 35 + rng() % 80;  // seldom multiples of 32
        SlidingWindowGrid g(0, cols * res, 0, rows * res, res);
        ASSERT_EQ(g.columnCount(), cols);
        std::vector<GridCell> ref(static_cast<size_t>(cols) * rows, 0);
        for (int step = 0; step < 40; ++step) {
            for (int k = 0; k < 50; ++k) {
                const uint32_t cx = rng() % cols, cy = rng() % rows;
                // Written values are never 0, so a lost cell cannot pass for a kept one.
                const GridCell v = static_cast<GridCell>(1 + rng() % 120);
                g.setCell(cx, cy, v);
                ref[static_cast<size_t>(cy) * cols + cx] = v;
            }
            // Wanted shift in metres, both signs, sometimes past the window.
            std::uniform_real_distribution<float> shift(-1.2f * cols * res, 1.2f * cols * res);
            const float sx = (rng() % 3 == 0) ? 0.0f : shift(rng);
            // Scaling by rows / cols limits the vertical shift to 1.2 window heights, as the
            // horizontal one is limited to 1.2 widths.
            const float sy = (rng() % 3 == 0) ? 0.0f : shift(rng) * rows / cols;
            const float x0 = g.xMin(), y0 = g.yMin();
            const uint64_t seq = g.updateSequence();
            const double cxm = (g.xMin() + g.xMax()) / 2.0, cym = (g.yMin() + g.yMax()) / 2.0;
            g.moveWindow(g.xMin() + std::min(sx, 0.0f), g.xMax() + std::max(sx, 0.0f),
                         g.yMin() + std::min(sy, 0.0f), g.yMax() + std::max(sy, 0.0f), cxm, cym);
            // The reference follows the shift the grid really made, since the request is rounded
            // to blocks; lround absorbs the float noise in the edges.
            const int dx = static_cast<int>(std::lround((g.xMin() - x0) / res));
            const int dy = static_cast<int>(std::lround((g.yMin() - y0) / res));
            ASSERT_EQ(dx % 32, 0);
            ASSERT_EQ(dy % 32, 0);
            const uint64_t rise = g.updateSequence() - seq;
            ASSERT_TRUE(rise == 0 || rise == 2 || rise == 4) << rise;

            std::vector<GridCell> moved(ref.size(), 0);
            for (int64_t cy = 0; cy < rows; ++cy)
                for (int64_t cx = 0; cx < cols; ++cx) {
                    // New cell cx held old column cx + dx. With 40 columns and dx = 32, columns 0
                    // to 7 keep data and 8 to 39 stay unknown. Signed 64-bit indices let a
                    // negative source fail the range test instead of wrapping.
                    const int64_t ox = cx + dx, oy = cy + dy;
                    if (ox >= 0 && ox < cols && oy >= 0 && oy < rows)
                        moved[cy * cols + cx] = ref[oy * cols + ox];
                }
            // The result becomes the reference for the next step, so an error in one move also
            // shows in later comparisons while the affected cells remain.
            ref.swap(moved);
            ASSERT_EQ(readAll(g), ref) << "round " << round << " step " << step << " dx " << dx << " dy " << dy;
        }
    }
}

#pragma once
// Cell work shared by the widening-beam and range-sensor insertions: the
// log-odds steps, the one window move per observation, and the triangle and
// segment rasterisers (fixed point with 9 fractional bits, the scheme of
// MRPT's published widening-beam method). Cell indices are 64-bit and every
// write is clipped to the window.
#include "mapping/grid/LogOdds.h"
#include "mapping/grid/SlidingWindowGrid.h"

#include <algorithm>
#include <cstdint>

namespace qz::varnelcore::mapping {

// Log-odds steps for one observation, from the update certainty.
struct CellSteps
{
    int freeStep;       // lFree: v + lFree below 127 - lFree, else 127
    int occupiedStep;   // lOcc: v - lOcc above -127 + lOcc, else -127
    int occupiedLimit;  // -127 + lOcc

    static CellSteps forCertainty(float certainty);
    GridCell freed(int v) const { return static_cast<GridCell>(v < 127 - freeStep ? v + freeStep : 127); }
    GridCell occupied(int v) const { return static_cast<GridCell>(v > occupiedLimit ? v - occupiedStep : -127); }
};

// Grows the observed area by the bounding box of an observation's end
// points (snapped outward with one extra cell) and moves the window once so
// that the box fits with its margins, measured from the robot at (rx, ry).
void fitWindowToBox(SlidingWindowGrid& grid, float minX, float maxX, float minY, float maxY, double rx, double ry);

// A point in metres and its logical cell (floor of the window offset).
struct ShapeCorner
{
    float x = 0, y = 0;
    int64_t cx = 0, cy = 0;
};

// Logical cell of a point of the current window; false when outside it.
bool cornerInWindow(const SlidingWindowGrid& grid, float x, float y, ShapeCorner& out);

// Writes cells of the current window; cells outside it are skipped.
class CellWriter
{
public:
    explicit CellWriter(SlidingWindowGrid& grid) : grid_(grid), columns_(grid.columnCount()), rows_(grid.rowCount()) {}

    bool inside(int64_t cx, int64_t cy) const
    {
        return cx >= 0 && cy >= 0 && cx < static_cast<int64_t>(columns_) && cy < static_cast<int64_t>(rows_);
    }
    // Applies f(old value) -> new value to (cx, cy) when inside.
    template <typename F>
    void update(int64_t cx, int64_t cy, F&& f)
    {
        if (!inside(cx, cy))
            return;
        const uint64_t i = grid_.storageIndex(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy));
        grid_.storeCellAt(i, f(static_cast<int>(grid_.loadCellAt(i))));
    }
    // Column of x (floor), clamped to -1..columnCount.
    int64_t columnOf(float x) const;
    // Free update of columns first..last of one row (clipped).
    void freeRow(int64_t cy, int64_t first, int64_t last, const CellSteps& steps);

private:
    SlidingWindowGrid& grid_;
    const uint32_t columns_, rows_;
};

// Free update of every cell of the triangle a, b, c (all in the window).
void fillTriangle(CellWriter& writer, ShapeCorner a, ShapeCorner b, ShapeCorner c, const CellSteps& steps);

// Fixed-point step of `cells` spread over `steps` steps (9 fractional bits),
// rounded to nearest, ties to even.
int64_t fixedStep(int64_t cells, int64_t steps);

// Calls hit(cx, cy) once for each cell on the segment from a to b, from a on.
template <typename Hit>
void walkSegment(const ShapeCorner& a, const ShapeCorner& b, Hit&& hit)
{
    if (a.cx == b.cx && a.cy == b.cy) {
        hit(a.cx, a.cy);
        return;
    }
    const int64_t dx = b.cx - a.cx, dy = b.cy - a.cy;
    const int64_t n = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy) + 1;
    const int64_t sx = fixedStep(dx, n), sy = fixedStep(dy, n);
    int64_t fx = a.cx * 512, fy = a.cy * 512;
    int64_t lastX = a.cx - 1, lastY = a.cy;  // no cell yet
    for (int64_t k = 0; k <= n; ++k) {
        const int64_t cx = fx >> 9, cy = fy >> 9;
        // Consecutive steps may land in one cell: each cell is hit once.
        if (cx != lastX || cy != lastY)
            hit(cx, cy);
        lastX = cx;
        lastY = cy;
        fx += sx;
        fy += sy;
    }
}

} // namespace qz::varnelcore::mapping

#include "mapping/grid/GridShapeFill.h"

#include <cmath>
#include <utility>

namespace qz::varnelcore::mapping {

namespace {

int64_t magnitude(int64_t v)
{
    return v < 0 ? -v : v;
}

// Walks two edges upward row by row (left and right x in fixed point, the
// left edge's y too) and frees the span between them on every new row.
struct EdgePair
{
    int64_t leftX, leftY, rightX;  // fixed point, 9 fractional bits
    int64_t leftStep, rowStep, rightStep;

    int64_t row() const { return leftY >> 9; }
    void freeRowIfNew(CellWriter& writer, int64_t& lastRow, const CellSteps& steps) const
    {
        if (row() == lastRow)
            return;
        lastRow = row();
        writer.freeRow(row(), leftX >> 9, rightX >> 9, steps);
    }
    void advance()
    {
        leftX += leftStep;
        leftY += rowStep;
        rightX += rightStep;
    }
};

} // namespace

CellSteps CellSteps::forCertainty(float certainty)
{
    const int l = probabilityToCell(certainty);
    CellSteps s{};
    s.freeStep = std::max(l, 1);
    // Kept in the byte range and at least one: certainties near 1 would
    // overflow it, and below ~0.504 a hit would mark nothing.
    s.occupiedStep = std::clamp(3 * l, 1, 127);
    s.occupiedLimit = -127 + s.occupiedStep;
    return s;
}

void fitWindowToBox(SlidingWindowGrid& grid, float minX, float maxX, float minY, float maxY, double rx, double ry)
{
    const float res = grid.resolution();
    const float ax = res * std::nearbyint((maxX + res) / res);
    const float bx = res * std::nearbyint((minX - res) / res);
    const float ay = res * std::nearbyint((maxY + res) / res);
    const float by = res * std::nearbyint((minY - res) / res);
    ObservedArea area = grid.observedArea();
    area.maxX = std::max(area.maxX, ax);
    area.minX = std::min(area.minX, bx);
    area.maxY = std::max(area.maxY, ay);
    area.minY = std::min(area.minY, by);
    grid.setObservedArea(area);

    const float margin = 15.0f * res;
    const float x0 = grid.xMin(), x1 = grid.xMax(), y0 = grid.yMin(), y1 = grid.yMax();
    grid.moveWindow(bx < x0 + margin ? bx - 2.0f : x0, ax > x1 - margin ? ax + 2.0f * margin : x1,
                    by < y0 + margin ? by - 2.0f : y0, ay > y1 - margin ? ay + 2.0f * margin : y1, rx, ry);
}

bool cornerInWindow(const SlidingWindowGrid& grid, float x, float y, ShapeCorner& out)
{
    const float res = grid.resolution();
    const float u = (x - grid.xMin()) / res;
    const float v = (y - grid.yMin()) / res;
    // Also refuses NaN; inside the range floor and truncation agree.
    if (!(u >= 0.0f && u < static_cast<float>(grid.columnCount()) && v >= 0.0f &&
          v < static_cast<float>(grid.rowCount())))
        return false;
    out.x = x;
    out.y = y;
    out.cx = std::min<int64_t>(static_cast<int64_t>(u), int64_t(grid.columnCount()) - 1);
    out.cy = std::min<int64_t>(static_cast<int64_t>(v), int64_t(grid.rowCount()) - 1);
    return true;
}

void CellWriter::freeRow(int64_t cy, int64_t first, int64_t last, const CellSteps& steps)
{
    if (cy < 0 || cy >= static_cast<int64_t>(rows_))
        return;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, static_cast<int64_t>(columns_) - 1);
    for (int64_t cx = first; cx <= last; ++cx)
        update(cx, cy, [&](int v) { return steps.freed(v); });
}

int64_t CellWriter::columnOf(float x) const
{
    const float u = std::floor((x - grid_.xMin()) / grid_.resolution());
    // Clamped just outside the window: writes there are skipped anyway.
    if (!(u >= 0.0f))
        return -1;
    return std::min<int64_t>(static_cast<int64_t>(std::min(u, 4.0e9f)), static_cast<int64_t>(columns_));
}

int64_t fixedStep(int64_t cells, int64_t steps)
{
    const float inv = 1.0f / static_cast<float>(steps);
    return std::lrint(static_cast<float>(cells * 512) * inv);
}

void fillTriangle(CellWriter& writer, ShapeCorner a, ShapeCorner b, ShapeCorner c, const CellSteps& steps)
{
    // a lowest, c highest.
    if (c.y < b.y)
        std::swap(c, b);
    if (c.y < a.y)
        std::swap(c, a);
    if (b.y < a.y)
        std::swap(b, a);

    if (a.cy == b.cy && a.cy == c.cy) {
        writer.freeRow(a.cy, std::min({a.cx, b.cx, c.cx}), std::max({a.cx, b.cx, c.cx}), steps);
        return;
    }
    // m: the point of edge a-c at b's height; b and m bound the middle row.
    ShapeCorner m;
    m.y = b.y;
    m.x = a.x + (b.y - a.y) * (c.x - a.x) / (c.y - a.y);
    m.cy = b.cy;
    m.cx = writer.columnOf(m.x);
    const bool bLeft = b.x < m.x;

    // Lower part: rows a.cy up to (not including) b.cy.
    {
        const int64_t dxB = b.cx - a.cx, dy = b.cy - a.cy, dxM = m.cx - a.cx;
        const int64_t n = std::max({magnitude(dxB), magnitude(dy), magnitude(dxM)}) + 1;
        const int64_t stepB = fixedStep(dxB, n), stepM = fixedStep(dxM, n);
        EdgePair e{a.cx * 512, a.cy * 512, a.cx * 512, 0, fixedStep(dy, n), 0};
        if (a.cy != b.cy) {
            e.leftStep = bLeft ? stepB : stepM;
            e.rightStep = bLeft ? stepM : stepB;
            // A long, nearly flat edge can round the row step to zero; one
            // 512th of a row keeps the walk moving up.
            e.rowStep = std::max<int64_t>(e.rowStep, 1);
        } else {
            e.rightX = b.cx * 512;
        }
        int64_t lastRow = a.cy - 1;
        do {
            e.freeRowIfNew(writer, lastRow, steps);
            e.advance();
        } while (e.row() < b.cy);
    }
    // Upper part: rows b.cy up to c.cy.
    {
        const int64_t dx12 = c.cx - b.cx, dy = c.cy - b.cy, dxM2 = c.cx - m.cx;
        const int64_t n = std::max({magnitude(dx12), magnitude(dy), magnitude(dxM2)}) + 1;
        const int64_t step12 = fixedStep(dx12, n), stepM2 = fixedStep(dxM2, n);
        int64_t rowStep = fixedStep(dy, n);
        if (rowStep == 0)
            rowStep = 2 * 512;  // a single row: one pass
        const ShapeCorner& left = bLeft ? b : m;
        const ShapeCorner& right = bLeft ? m : b;
        EdgePair e{left.cx * 512, left.cy * 512, right.cx * 512, bLeft ? step12 : stepM2, rowStep,
                   bLeft ? stepM2 : step12};
        int64_t lastRow = b.cy - 100;
        do {
            e.freeRowIfNew(writer, lastRow, steps);
            e.advance();
        } while (e.row() <= c.cy);
    }
}

} // namespace qz::varnelcore::mapping

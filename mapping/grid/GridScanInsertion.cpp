// Ray-casting insertion of 2D range scans into the sliding grid: end points
// with the fixed-point trigonometry, one window move before any cell
// changes, a 9-bit fixed-point walk per ray, the plain or tuned updates, and
// a square around the sensor forced free.
#include "mapping/grid/AngledRangeScan.h"
#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/grid/FastTrig.h"
#include "mapping/grid/GridInsertionPaths.h"

#include "norg/core/log/LogSource.h"

#include <mrpt/obs/CObservation2DRangeScan.h>
#include <mrpt/poses/CPose3D.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qz::varnelcore::mapping {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Log-odds steps derived once per scan from the insertion options.
struct UpdateSteps
{
    int freeStep;      // lFree; a free update is min(v + lFree, 127)
    int occupiedStep;  // lOcc
    int occupiedLimit; // tOcc
};

UpdateSteps stepsFor(float certainty)
{
    const int l = probabilityToCell(certainty);
    UpdateSteps s{};
    s.freeStep = std::max(l, 1);
    // In int and clamped: certainties near 1 would leave the byte range, and
    // below ~0.504 a hit would otherwise not mark anything occupied.
    s.occupiedStep = std::clamp(3 * l, 1, 127);
    s.occupiedLimit = -127 + s.occupiedStep;
    return s;
}

inline GridCell occupiedUpdate(int v, const UpdateSteps& s, bool tuned)
{
    if (v <= s.occupiedLimit)
        return -127;
    if (tuned && v > 100)
        return static_cast<GridCell>(v - 2);
    return static_cast<GridCell>(v - s.occupiedStep);
}

// The free update of every cell value, index v + 128: one table load per
// cell replaces the add, compare and select of freeCell in the hot loop.
struct FreeTable
{
    GridCell after[256];

    explicit FreeTable(int freeStep)
    {
        for (int v = -128; v < 128; ++v)
            after[v + 128] = static_cast<GridCell>(std::min(v + freeStep, 127));
    }
    // Indexed from the middle with the signed byte itself: no offset per cell.
    GridCell operator()(GridCell v) const { return (after + 128)[v]; }
};

// Cell of a coordinate, snapped with floor (coordinates below the window's
// origin land left of it, not in cell 0). False when outside 0..limit-1.
// Inside that range floor and truncation agree, so no floor call is needed.
inline bool cellOf(float coord, float origin, float res, uint32_t limit, int64_t& out)
{
    const float v = (coord - origin) / res;
    if (!(v >= 0.0f && v < static_cast<float>(limit)))
        return false;
    out = static_cast<int64_t>(v);
    return out < static_cast<int64_t>(limit);
}

// Round to nearest, ties to even, for |v| <= 2^22 (ray steps are at most
// 512): adding and removing 1.5 * 2^23 leaves the rounded value in the
// default rounding mode, without a library call per ray.
inline int64_t roundStep(float v)
{
    // Not folded away: without -ffast-math the compiler keeps IEEE rounding.
    const float shifted = v + 12582912.0f;
    return static_cast<int64_t>(shifted - 12582912.0f);
}

// Cell index of a coordinate for spans such as the forced free square:
// floor, clipped to -1..limit.
inline int64_t clampedCell(float coord, float origin, float res, uint32_t limit)
{
    const float v = std::floor((coord - origin) / res);
    if (std::isnan(v))
        return -1;
    return static_cast<int64_t>(std::clamp(v, -1.0f, static_cast<float>(limit)));
}

struct RayEnd
{
    float x, y;
    bool walk;  // trace free space (valid ray, or invalid and treated as free)
    bool hit;   // mark the end cell occupied
};

// Everything the ray walk needs, taken once per scan.
struct WalkContext
{
    GridCell* cells;
    uint64_t ringStart, cellCount;
    uint32_t columns, rows;
    float xMin, yMin, res;
    UpdateSteps steps;
    const FreeTable* freeTable;
    const std::vector<COccupancyGridMap2D::UpdateArea>* areas;
    bool blockAll;  // updateOnlyInAreas with no area: no ray updates a cell

    uint64_t index(int64_t cx, int64_t cy) const
    {
        const uint64_t i = static_cast<uint64_t>(cy) * columns + static_cast<uint64_t>(cx) + ringStart;
        return i >= cellCount ? i - cellCount : i;
    }
    bool gate(int64_t cx, int64_t cy) const
    {
        if (blockAll)
            return false;
        const float x = xMin + (static_cast<float>(cx) + 0.5f) * res;
        const float y = yMin + (static_cast<float>(cy) + 0.5f) * res;
        for (const auto& a : *areas)
            if (a.contains(x, y))
                return true;
        return false;
    }
};

// Steps of a ray that stay inside 0..limit-1 along one axis, for a walk
// starting at cell c0 (fixed point f0 = c0 * 512) with a constant step.
int64_t stepsInside(int64_t f0, int64_t step, int64_t n, uint32_t limit)
{
    const int64_t hi = static_cast<int64_t>(limit) * 512;  // first fixed point past the window
    int64_t last = f0 + (n - 1) * step;
    if (last >= 0 && last < hi)
        return n;  // monotonic walk: start and end inside, so all of it
    if (step > 0)
        return (hi - 1 - f0) / step + 1;
    return f0 / -step + 1;  // step < 0: last step with f >= 0
}

// The cells of one ray, walked with 9 fractional bits from the sensor cell
// (fx, fy in fixed point) for `steps` steps: cell (cx, cy) is at index
// cy * columns + cx + origin, minus the cell count past the array's end
// when Wrap is set.
// One free update: v < 127 - step ? v + step : 127, written as a min so the
// compiler keeps it branch-free (saturation is data-dependent). Returns the
// value the cell had.
inline int freeCell(GridCell* cell, int freeStep, int cap = 127)
{
    const int before = loadCellRelaxed(cell);
    storeCellRelaxed(cell, static_cast<GridCell>(std::min(before + freeStep, cap)));
    return before;
}

// The plain walks: the major axis advances one cell per step (its step is
// +-512), and each cell is updated before the next is addressed, which
// keeps the loops down to a few instructions a cell.

// One free update per cell; the tuned walk stops in a known obstacle close
// to the end of the ray. Returns false when it stopped.
template <bool Tuned>
inline bool updateFree(GridCell* cell, const FreeTable& table, int64_t n, int64_t s, int64_t keepTail)
{
    const GridCell before = loadCellRelaxed(cell);
    storeCellRelaxed(cell, table(before));
    return !(Tuned && before < 0 && n - s < keepTail);
}

// A y-major ray moves a whole row per step, so row and column fold into one
// linear index, (row * columns + column) * 512 plus the column's fraction:
// its integer part is the cell's index (the row part is a multiple of 512
// and leaves the floor of the fraction unchanged). The index is kept as an
// integer part and a fraction scaled to 32 bits, whose carry moves the
// integer part in the same add: no shift per cell, and the integer part
// addresses the cell as it is.
template <bool Tuned>
void walkLinear(uintptr_t base, int64_t index512, int64_t step512, const FreeTable& table, int64_t n, int64_t steps)
{
    uintptr_t index = static_cast<uintptr_t>(index512 >> 9);
    uint32_t fraction = static_cast<uint32_t>(index512 & 511) << 23;
    const uintptr_t whole = static_cast<uintptr_t>(step512 >> 9);
    const uint32_t part = static_cast<uint32_t>(step512 & 511) << 23;
    const int64_t keepTail = std::max<int64_t>((4 * n) / 10, 10);
#pragma GCC unroll 8
    for (int64_t s = 0; s < steps; ++s) {
        if (!updateFree<Tuned>(reinterpret_cast<GridCell*>(base + index), table, n, s, keepTail))
            break;
        const bool carry = __builtin_add_overflow(fraction, part, &fraction);
        index += whole + carry;
    }
}

// An x-major or diagonal ray moves along its row, one cell (Dx) per step;
// each cell's row comes from its own 9-bit y, so no cell's address waits on
// the one before (a row pointer moved on carries would chain them).
template <bool Tuned, int Dx>
void walkAlongRow(uintptr_t cell, int64_t stepY, int64_t cols, const FreeTable& table, int64_t n, int64_t steps)
{
    const int64_t keepTail = std::max<int64_t>((4 * n) / 10, 10);
    int64_t y = 0;  // fixed-point y relative to the sensor cell's row
#pragma GCC unroll 8
    for (int64_t s = 0; s < steps; ++s) {
        const uintptr_t at = cell + static_cast<uintptr_t>(s * Dx) + static_cast<uintptr_t>((y >> 9) * cols);
        if (!updateFree<Tuned>(reinterpret_cast<GridCell*>(at), table, n, s, keepTail))
            break;
        y += stepY;
    }
}

// `origin` places logical cell (0, 0) in the array for a ray that does not
// cross the ring's end; that place may lie outside the array (only the cells
// walked are inside), so addresses are formed in integer arithmetic and only
// in-range cells are addressed. The walk starts on the sensor cell, whose
// fixed point (fx, fy) has no fraction.
template <bool Tuned>
void walkCellsPlain(GridCell* cells, int64_t origin, int64_t cols, const FreeTable& table, int64_t fx, int64_t fy,
                    int64_t stepX, int64_t stepY, int64_t n, int64_t steps)
{
    const uintptr_t base = reinterpret_cast<uintptr_t>(cells) + static_cast<uintptr_t>(origin);
    if (stepX == 512 || stepX == -512) {
        const uintptr_t start = base + static_cast<uintptr_t>((fy >> 9) * cols + (fx >> 9));
        if (stepX > 0)
            walkAlongRow<Tuned, 1>(start, stepY, cols, table, n, steps);
        else
            walkAlongRow<Tuned, -1>(start, stepY, cols, table, n, steps);
    } else {
        walkLinear<Tuned>(base, (fy >> 9) * cols * 512 + fx, (stepY > 0 ? cols : -cols) * 512 + stepX, table, n,
                          steps);
    }
}

// The general walk: update areas and rings that wrap within the ray.
template <bool Gated, bool Tuned, bool Wrap>
void walkCells(const WalkContext& c, int64_t origin, int64_t fx, int64_t fy, int64_t stepX, int64_t stepY,
               int64_t n, int64_t steps)
{
    // Locals only: cell stores are char-typed and would otherwise force the
    // context to be reloaded on every step.
    const int64_t cols = c.columns;
    const int64_t total = static_cast<int64_t>(c.cellCount);
    const int freeStep = c.steps.freeStep;
    if constexpr (!Gated && !Wrap) {
        walkCellsPlain<Tuned>(c.cells, origin, cols, *c.freeTable, fx, fy, stepX, stepY, n, steps);
        return;
    }
    // The tuned walk stops in known obstacles close to the end of the ray.
    const int64_t keepTail = std::max<int64_t>((4 * n) / 10, 10);
    int before = 0;
    for (int64_t s = 0; s < steps; ++s) {
        const int64_t cx = fx >> 9, cy = fy >> 9;
        if (!Gated || c.gate(cx, cy)) {
            int64_t index = cy * cols + cx + origin;
            if (Wrap && index >= total)
                index -= total;
            before = freeCell(c.cells + index, freeStep);
        }
        if (Tuned && before < 0 && n - s < keepTail)
            break;
        fx += stepX;
        fy += stepY;
    }
}

// What a ray walks, worked out before the walk: its end cell, its step
// count (the Chebyshev length n, or fewer where the 9-bit drift would leave
// the window), fixed-point start and steps, and where in the array logical
// cell (0, 0) lies for it.
struct RayPlan
{
    int64_t tx = 0, ty = 0;
    bool hit = false;
    int64_t n = 0, steps = 0;
    int64_t fx = 0, fy = 0, stepX = 0, stepY = 0;
    int64_t origin = 0;
    bool wraps = false;  // crosses the ring's end within the walk
};

// The plan of one ray from the sensor cell to (tx, ty), both inside the
// window.
RayPlan planRay(const WalkContext& c, int64_t cx0, int64_t cy0, int64_t tx, int64_t ty, bool hit)
{
    RayPlan p;
    p.tx = tx;
    p.ty = ty;
    p.hit = hit;
    const int64_t dx = tx - cx0, dy = ty - cy0;
    p.n = std::max(std::llabs(dx), std::llabs(dy));
    if (p.n == 0)
        return p;
    const float inv = 1.0f / static_cast<float>(p.n);
    p.stepX = roundStep(static_cast<float>(dx) * 512.0f * inv);
    p.stepY = roundStep(static_cast<float>(dy) * 512.0f * inv);
    p.fx = cx0 * 512;
    p.fy = cy0 * 512;
    // The 9-bit walk drifts up to (n - 1) / 1024 cells: a long ray next to an
    // edge could step outside the window. End it there.
    p.steps = std::min(stepsInside(p.fx, p.stepX, p.n, c.columns), stepsInside(p.fy, p.stepY, p.n, c.rows));
    if (p.steps <= 0)
        return p;
    // The walk is monotonic along both axes, so its logical linear indices
    // lie between those of its first and last cells' corners. When they stay
    // on one side of the ring's end, one base serves the whole ray and the
    // loop needs no wrap test.
    const int64_t lastX = (p.fx + (p.steps - 1) * p.stepX) >> 9, lastY = (p.fy + (p.steps - 1) * p.stepY) >> 9;
    const int64_t cols = c.columns;
    const int64_t lo = std::min(cy0, lastY) * cols + std::min(cx0, lastX);
    const int64_t hi = std::max(cy0, lastY) * cols + std::max(cx0, lastX);
    const int64_t total = static_cast<int64_t>(c.cellCount);
    const int64_t start = static_cast<int64_t>(c.ringStart);
    const int64_t toEnd = total - start;  // logical index that wraps to 0
    p.origin = start;
    if (lo >= toEnd)
        p.origin = start - total;
    else if (hi >= toEnd)
        p.wraps = true;
    return p;
}

// Walks a planned ray, then marks its end cell when it hits; a ray that
// ends in the sensor cell changes nothing.
template <bool Gated, bool Tuned>
void walkRay(const WalkContext& c, const RayPlan& p)
{
    if (p.n == 0)
        return;
    if (p.steps > 0) {
        if (p.wraps)
            walkCells<Gated, Tuned, true>(c, p.origin, p.fx, p.fy, p.stepX, p.stepY, p.n, p.steps);
        else
            walkCells<Gated, Tuned, false>(c, p.origin, p.fx, p.fy, p.stepX, p.stepY, p.n, p.steps);
    }
    if (p.hit && (!Gated || c.gate(p.tx, p.ty))) {
        GridCell* const cell = c.cells + c.index(p.tx, p.ty);
        storeCellRelaxed(cell, occupiedUpdate(loadCellRelaxed(cell), c.steps, Tuned));
    }
}

using WalkFn = void (*)(const WalkContext&, const RayPlan&);

WalkFn pickWalk(bool gated, bool tuned)
{
    if (gated)
        return tuned ? &walkRay<true, true> : &walkRay<true, false>;
    return tuned ? &walkRay<false, true> : &walkRay<false, false>;
}

bool nearFlat(double angle, double tolerance)
{
    const double a = std::fabs(angle);
    return a <= tolerance || std::fabs(a - kPi) <= tolerance;
}

} // namespace

bool COccupancyGridMap2D::internal_insertObservation(const mrpt::obs::CObservation& obs,
                                                     const std::optional<const mrpt::poses::CPose3D>& robotPose)
{
    // 2D range scans go to the simple rays (or the widening beams when the
    // options ask for them), range-sensor readings to the cone insertion;
    // nothing else is inserted.
    const auto* scan = dynamic_cast<const mrpt::obs::CObservation2DRangeScan*>(&obs);
    if (!scan) {
        const auto* range = dynamic_cast<const mrpt::obs::CObservationRange*>(&obs);
        return range && insertRangeReadings(*this, *range, robotPose ? *robotPose : mrpt::poses::CPose3D());
    }
    if (insertionOptions.wideningBeamsWithDistance)
        return insertWideningBeams(*this, *scan, robotPose ? *robotPose : mrpt::poses::CPose3D());
    const auto* angled = dynamic_cast<const AngledRangeScan*>(scan);
    const TInsertionOptions& opt = insertionOptions;

    const mrpt::poses::CPose3D robot = robotPose ? *robotPose : mrpt::poses::CPose3D();
    const mrpt::poses::CPose3D sensor = robot + scan->sensorPose;
    const float px = static_cast<float>(sensor.x());
    const float py = static_cast<float>(sensor.y());
    const double phi = sensor.yaw();
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(phi) || !std::isfinite(robot.x()) ||
        !std::isfinite(robot.y()))
        return false;
    const double tol = opt.horizontalTolerance;
    if (!nearFlat(scan->sensorPose.pitch(), tol) || !nearFlat(scan->sensorPose.roll(), tol))
        return false;
    if (opt.useMapAltitude && std::fabs(opt.mapAltitude - sensor.z()) > 0.001)
        return false;
    const size_t rayCount = scan->getScanSize();
    if (rayCount == 0 || cellCount() == 0)
        return false;
    const bool useAngles = angled && angled->useRayAngles;
    if (useAngles && angled->rayAngles.size() != rayCount)
        return false;  // malformed: angles do not match the ranges
    const bool bottomUp = sensor.getRotationMatrix()(2, 2) < 0;
    const size_t stride = std::max<size_t>(opt.decimation, 1);

    // 1-2. End points and their bounding box (with the forced-free square).
    // Kept per thread: a scan's end points need no allocation of their own.
    thread_local std::vector<RayEnd> ends;
    ends.clear();
    ends.reserve(rayCount / stride + 1);
    // The ranges are one contiguous array (rayCount > 0 here).
    const float* const ranges = &scan->getScanRange(0);
    float minX = std::numeric_limits<float>::max(), maxX = -minX, minY = minX, maxY = -minX;
    const float maxDist = opt.maxDistanceInsertion;
    const bool ascending = scan->rightToLeft != bottomUp;
    const float angleStep = static_cast<float>(stride) * scan->aperture / static_cast<float>(rayCount);
    double running = ascending ? phi - scan->aperture / 2.0 : phi + scan->aperture / 2.0;
    float lastValid = maxDist;
    for (size_t i = 0; i < rayCount; i += stride) {
        const double angle = useAngles ? phi + angled->rayAngles[i] : running;
        if (!useAngles)
            running += ascending ? angleStep : -angleStep;
        const float range = ranges[i];
        const bool valid = scan->getScanRangeValidity(i) && !std::isnan(range) && range >= 0.0f &&
                           std::isfinite(angle);
        // Built in locals and stored whole: flags written a byte at a time
        // and read back as one word stall the store buffer on every ray.
        float x = px, y = py, r = 0.0f;
        bool traced = false, hit = false;
        if (valid) {
            r = std::min(range, maxDist);
            lastValid = range;
            traced = true;
            hit = range < maxDist;
        } else if (opt.considerInvalidRangesAsFreeSpace && std::isfinite(angle)) {
            r = std::min(0.5f * lastValid, maxDist);
            traced = true;
        }
        if (r > 0.0f) {
            const float a = static_cast<float>(angle);
            x = px + fastCos(a) * r;
            y = py + fastSin(a) * r;
        }
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        ends.push_back(RayEnd{x, y, traced, hit});
    }
    const float freeRadius = opt.lidarForceFreeRadius;
    if (freeRadius > 0) {
        minX = std::min(minX, px - freeRadius);
        maxX = std::max(maxX, px + freeRadius);
        minY = std::min(minY, py - freeRadius);
        maxY = std::max(maxY, py + freeRadius);
    }

    // 3-4. Scan area snapped outward with one extra cell; grow the observed area.
    const float res = resolution();
    const float ax = res * std::nearbyint((maxX + res) / res);
    const float bx = res * std::nearbyint((minX - res) / res);
    const float ay = res * std::nearbyint((maxY + res) / res);
    const float by = res * std::nearbyint((minY - res) / res);
    ObservedArea area = observedArea();
    area.maxX = std::max(area.maxX, ax);
    area.minX = std::min(area.minX, bx);
    area.maxY = std::max(area.maxY, ay);
    area.minY = std::min(area.minY, by);
    setObservedArea(area);

    // 5-6. One window move, before any cell changes, measured from the robot.
    const float margin = 15.0f * res;
    const float x0 = xMin(), x1 = xMax(), y0 = yMin(), y1 = yMax();
    SlidingWindowGrid::moveWindow(bx < x0 + margin ? bx - 2.0f : x0, ax > x1 - margin ? ax + 2.0f * margin : x1,
                                  by < y0 + margin ? by - 2.0f : y0, ay > y1 - margin ? ay + 2.0f * margin : y1,
                                  robot.x(), robot.y());

    // 8. The sensor cell must lie in the window after the move.
    WalkContext ctx{};
    ctx.cells = mutableCells();
    ctx.ringStart = ringOffsets().start;
    ctx.cellCount = cellCount();
    ctx.columns = columnCount();
    ctx.rows = rowCount();
    ctx.xMin = xMin();
    ctx.yMin = yMin();
    ctx.res = res;
    ctx.steps = stepsFor(opt.maxOccupancyUpdateCertainty);
    const FreeTable freeTable(ctx.steps.freeStep);
    ctx.freeTable = &freeTable;
    ctx.areas = &opt.updateAreas;
    ctx.blockAll = opt.updateAreas.empty() && opt.updateOnlyInAreas;
    int64_t cx0 = 0, cy0 = 0;
    if (!cellOf(px, ctx.xMin, res, ctx.columns, cx0) || !cellOf(py, ctx.yMin, res, ctx.rows, cy0)) {
        logSource().info("Slide window is too small! Please enlarge mapping area in config file!, %d", windowStep());
        return false;
    }

    // 9. Rays.
    // Each ray is planned one ray ahead of the walks: its chain of divisions
    // and conversions then runs beside the previous ray's walk instead of
    // waiting behind it.
    const WalkFn walk = pickWalk(!opt.updateAreas.empty() || opt.updateOnlyInAreas, opt.tuneforBetterMapping);
    RayPlan pending;
    for (const RayEnd& e : ends) {
        if (!e.walk)
            continue;
        int64_t tx = 0, ty = 0;
        if (!cellOf(e.x, ctx.xMin, res, ctx.columns, tx) || !cellOf(e.y, ctx.yMin, res, ctx.rows, ty)) {
            logSource().debug("Lidar observation out of the slide window. Please enlarge mapping area in config file: %d.",
                              windowStep());
            continue;
        }
        const RayPlan next = planRay(ctx, cx0, cy0, tx, ty, e.hit);
        walk(ctx, pending);
        pending = next;
    }
    walk(ctx, pending);

    // 10. The square around the sensor ends certainly free.
    if (freeRadius > 0) {
        const int64_t r0 = std::max<int64_t>(clampedCell(py - freeRadius, ctx.yMin, res, ctx.rows), 0);
        const int64_t r1 = clampedCell(py + freeRadius, ctx.yMin, res, ctx.rows);
        const int64_t c0 = std::max<int64_t>(clampedCell(px - freeRadius, ctx.xMin, res, ctx.columns), 0);
        const int64_t c1 = clampedCell(px + freeRadius, ctx.xMin, res, ctx.columns);
        for (int64_t cy = r0; cy < r1; ++cy)
            for (int64_t cx = c0; cx < c1; ++cx)
                storeCellAt(ctx.index(cx, cy), kCellFree);
    }
    return true;
}

} // namespace qz::varnelcore::mapping

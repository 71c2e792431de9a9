/*
 * Creates, replaces and reads one shared occupancy grid. resetGrid prepares a grid privately and
 * publishes it under _gridLock; the reading calls take a reference through grid() and look at the
 * window through a local GridSnapshot. readCells turns metres into cell indices, copies rows,
 * drops isolated occupied cells unless raw is set and converts to grey last, while
 * readCellsToVector runs it twice, for the size and then for the cells. Reads also leave the
 * bounds they saw in _bounds, behind a lock of its own, and getBounds answers from there.
 */
#include "mapping/handle/OccupancyMapImpl.h"

#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/grid/GridSnapshot.h"
#include "mapping/grid/LogOdds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace qz::varnelcore::mapping {

namespace {

// Cells needed to cover `extent` metres, or -1 when that is no valid count.
int64_t cellsFor(float extent, float resolution)
{
    // Rounds up so that a partly covered cell counts: 10.02 m at 0.05 m gives 200.4, hence 201
    // cells. The negated comparison also catches NaN, and an infinite quotient fails the upper
    // limit.
    const float n = std::ceil(extent / resolution);
    if (!(n >= 1.0f) || n > float(std::numeric_limits<int32_t>::max()))
        return -1;
    return static_cast<int64_t>(n);
}

// Float to int without undefined behaviour for NaN or huge values.
int clampToInt(double v)
{
    if (std::isnan(v))
        return 0;
    // Both int limits are exact in double, so the clamped value fits the cast, which then
    // truncates toward zero.
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(v, lo, hi));
}

// Copies grid row `gridRow`, columns [first, first + count) of the window
// whose first column is `windowFirst`, into `dst` (one window row).
void copySpan(const GridSnapshot& snap, int64_t gridRow, int64_t gridRows, int64_t first, int64_t end,
              int64_t windowFirst, int8_t* dst)
{
    // Rows outside the grid and empty spans leave dst untouched, so the caller must have zeroed it
    // for them to read as unknown.
    if (gridRow < 0 || gridRow >= gridRows || first >= end)
        return;
    // The offset keeps columns aligned when the window starts left of the grid: with windowFirst
    // -3 and first 0, copying starts at dst + 3.
    snap.copyRow(static_cast<int>(gridRow), static_cast<uint32_t>(first), static_cast<uint32_t>(end - first),
                 dst + (first - windowFirst));
}

constexpr int kNeighbourKeeps = 60;

// Grey level of every cell byte, indexed by the byte as unsigned.
const std::array<uint8_t, 256>& greyTable()
{
    // Built on the first call; C++ makes the initialisation of a local static thread-safe, so
    // concurrent readers can share it. A cell of -1 is found at index 255.
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[size_t(b)] = cellToGrey(static_cast<GridCell>(static_cast<uint8_t>(b)));
        return t;
    }();
    return table;
}  // a neighbour above this keeps an occupied cell

}  // namespace

OccupancyMapImpl::OccupancyMapImpl() = default;
OccupancyMapImpl::~OccupancyMapImpl() = default;

std::shared_ptr<COccupancyGridMap2D> OccupancyMapImpl::grid() const
{
    // The lock covers only the copy of the pointer. A method should call this once and keep the
    // result, since a second call may return a different grid after a reset.
    std::lock_guard<std::mutex> g(_gridLock);
    return _grid;
}

bool OccupancyMapImpl::resetGrid(float minX, float minY, float maxX, float maxY, float resolution,
                                 const std::atomic<bool>* keepRunning)
{
    {
        std::lock_guard<std::mutex> g(_gridLock);
        // Releasing the old grid before building the new one avoids holding two cell arrays at
        // once, unless a reader still has a reference.
        _grid.reset();
    }
    // Cleared here so that getBounds reports zeros, not the old area, when one of the checks below
    // fails.
    _rememberBounds(0, 0, 0, 0);
    // Written as a negated range so that a NaN resolution is refused too.
    if (!(resolution >= kMinResolution && resolution <= kMaxResolution))
        return false;
    const int64_t columns = cellsFor(maxX - minX, resolution);
    const int64_t rows = cellsFor(maxY - minY, resolution);
    // Each side is at most 2^31 here, so the 64-bit product cannot wrap before it is compared with
    // the limit.
    if (columns < 0 || rows < 0 || uint64_t(columns) * uint64_t(rows) > kMaxCellCount)
        return false;
    std::shared_ptr<COccupancyGridMap2D> created;
    try {
        // One cell first, then the size asked for, whose fill may be given up.
        created = std::make_shared<COccupancyGridMap2D>(0.0f, resolution, 0.0f, resolution, resolution);
        // setSize takes both x bounds before the y bounds, unlike this method's own parameters.
        if (!created->setSize(minX, maxX, minY, maxY, resolution, 0.5f, keepRunning))
            return false;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    if (created->cellCount() == 0)
        return false;
    // Options are set while the grid is still private, so no other thread can see it half
    // configured.
    created->insertionOptions.tuneforBetterMapping = true;
    created->insertionOptions.considerInvalidRangesAsFreeSpace = false;
    created->insertionOptions.lidarForceFreeRadius = 0.1f;
    // Takes the bounds from the grid, not from the arguments, because setSize snaps them to the
    // resolution. This call releases _boundsLock before _gridLock is taken, so the two locks are
    // never nested here.
    _rememberBounds(created->xMin(), created->xMax(), created->yMin(), created->yMax());
    std::lock_guard<std::mutex> g(_gridLock);
    _grid = std::move(created);
    return true;
}

void OccupancyMapImpl::_rememberBounds(float xMin, float xMax, float yMin, float yMax)
{
    std::lock_guard<std::mutex> g(_boundsLock);
    // MapArea lists the maxima first and y before x, so the arguments are reordered here.
    _bounds = MapArea{yMax, xMax, yMin, xMin};
}

float OccupancyMapImpl::getResolution()
{
    const auto g = grid();
    return g ? g->resolution() : 0.0f;
}

void OccupancyMapImpl::getObservedArea(MapArea& out)
{
    const auto g = grid();
    if (!g) {
        out = MapArea{};
        return;
    }
    GridSnapshot snap(*g);
    _rememberBounds(snap.xMin(), snap.xMax(), snap.yMin(), snap.yMax());
    const float twoCells = 2.0f * g->resolution();
    const ObservedArea obs = g->observedArea();
    // The two-cell margin must not leave the window: with the window ending at 10 m and 0.05 m
    // cells, an observed maximum of 9.95 grows to 10.05 and is cut to 10.
    out.maxY = std::min(snap.yMax(), obs.maxY + twoCells);
    out.maxX = std::min(snap.xMax(), obs.maxX + twoCells);
    out.minY = std::max(snap.yMin(), obs.minY - twoCells);
    out.minX = std::max(snap.xMin(), obs.minX - twoCells);
}

void OccupancyMapImpl::getBounds(MapArea& out)
{
    // Does not consult the grid, so a moved window shows up here only after getObservedArea or
    // readCells has run.
    std::lock_guard<std::mutex> g(_boundsLock);
    out = _bounds;
}

bool OccupancyMapImpl::readCells(float x, float y, float width, float height, float& originX, float& originY,
                                 int& columns, int& rows, uint8_t* buffer, uint64_t bufferSize, bool toGrey,
                                 bool raw)
{
    const auto g = grid();
    if (!g) {
        originX = originY = 0;
        columns = rows = 0;
        // An empty handle counts as a successful read of zero cells; readCellsToVector turns the
        // same case into false.
        return true;
    }
    const float res = g->resolution();
    const int64_t gridColumns = g->columnCount();
    const int64_t gridRows = g->rowCount();
    GridSnapshot snap(*g);

    // A window that moves while rows are copied would mix two states: read
    // again (a few times at most; the writer moves the window rarely).
    for (int attempt = 0;; ++attempt) {
        // Everything below depends on the window's position, so indices, origin and cells are
        // worked out afresh on each pass.
        if (attempt > 0)
            snap.refresh();
        const float minX = snap.xMin(), minY = snap.yMin();
        _rememberBounds(minX, snap.xMax(), minY, snap.yMax());
        // The size is rounded to the nearest whole cell, so 1.02 m at 0.05 m gives 20 columns.
        // Negative and NaN sizes become 0.
        columns = std::max(0, clampToInt(std::nearbyint(width / res)));
        rows = std::max(0, clampToInt(std::nearbyint(height / res)));
        // For a point inside the grid, the added half cell makes truncation pick the nearest cell
        // edge: with minX -10 and 0.05 m cells, x = 0.02 gives index 200 and origin 0, while x =
        // 0.03 gives 201 and origin 0.05.
        const int c0 = clampToInt((x + res / 2 - minX) / res);
        const int r0 = clampToInt((y + res / 2 - minY) / res);
        originX = c0 * res + minX;
        originY = r0 * res + minY;
        if (!buffer || bufferSize == 0)
            return true;
        const uint64_t n = uint64_t(columns) * uint64_t(rows);
        if (bufferSize < n)
            return false;
        if (n == 0)
            return false;  // no cell to read (and no scratch sized by one huge side)
        // Parts of the window outside the grid are not copied and must read as 0, unknown. On a
        // repeated pass this also wipes the cells of the previous one.
        std::memset(buffer, 0, n);
        auto* out = reinterpret_cast<int8_t*>(buffer);

        if (raw) {
            // Clips the columns to the grid: c0 = -3 with 10 columns on a wide grid copies grid
            // columns 0 to 6.
            const int64_t first = std::max<int64_t>(c0, 0);
            const int64_t end = std::min<int64_t>(gridColumns, int64_t(c0) + columns);
            if (first >= end)
                return false;
            for (int64_t r = 0; r < rows; ++r)
                copySpan(snap, r0 + r, gridRows, first, end, c0, out + r * columns);
        } else {
            // Reads a border of one extra cell on each side, so that a cell at the window's edge
            // is judged by its real neighbours. A 10 x 5 window needs a 12 x 7 scratch array.
            const int64_t pc = int64_t(columns) + 2, pr = int64_t(rows) + 2;
            const int64_t first = std::max<int64_t>(int64_t(c0) - 1, 0);
            const int64_t end = std::min<int64_t>(gridColumns, int64_t(c0) + columns + 1);
            if (first >= end)
                return false;
            std::vector<int8_t> seen(size_t(pc * pr), 0);
            for (int64_t r = 0; r < pr; ++r)
                copySpan(snap, int64_t(r0) - 1 + r, gridRows, first, end, int64_t(c0) - 1, seen.data() + r * pc);
            // Judge every cell on the cells as read, not on cells already cleared.
            for (int64_t r = 1; r <= rows; ++r) {
                const int8_t* above = seen.data() + (r - 1) * pc;
                const int8_t* here = seen.data() + r * pc;
                const int8_t* below = seen.data() + (r + 1) * pc;
                int8_t* dst = out + (r - 1) * columns;
                for (int64_t c = 1; c <= columns; ++c) {
                    int8_t v = here[c];
                    // Only occupied cells are tested. One whose highest neighbour is 60 becomes
                    // unknown; a single neighbour at 61 keeps it. Border cells outside the grid
                    // are 0 and so never keep one.
                    if (v < 0) {
                        const bool kept = above[c - 1] > kNeighbourKeeps || above[c] > kNeighbourKeeps ||
                                          above[c + 1] > kNeighbourKeeps || here[c - 1] > kNeighbourKeeps ||
                                          here[c + 1] > kNeighbourKeeps || below[c - 1] > kNeighbourKeeps ||
                                          below[c] > kNeighbourKeeps || below[c + 1] > kNeighbourKeeps;
                        if (!kept)
                            v = 0;
                    }
                    dst[c - 1] = v;
                }
            }
        }
        // Allows three repeats; the fourth pass is returned even if the window has moved again.
        if (!snap.stillCurrent() && attempt < 3)
            continue;
        // Converts in place, so it must run once, after the last pass and after the neighbour
        // test, which needs signed values.
        if (toGrey) {
            const auto& grey = greyTable();
            for (uint64_t i = 0; i < n; ++i)
                buffer[i] = grey[buffer[i]];
        }
        return true;
    }
}

bool OccupancyMapImpl::readCellsToVector(float x, float y, float width, float height, float& originX,
                                         float& originY, int& columns, int& rows, std::vector<uint8_t>& out,
                                         bool toGrey, bool raw)
{
    // Without a buffer this only fills in origin and size. Its result is not needed, as an empty
    // handle shows up as n == 0.
    readCells(x, y, width, height, originX, originY, columns, rows, nullptr, 0, toGrey, raw);
    const uint64_t n = uint64_t(std::max(columns, 0)) * uint64_t(std::max(rows, 0));
    if (n == 0)
        return false;
    try {
        out.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    // The grid may have been replaced since the first call, so this one works out the geometry
    // again and checks it against out.size().
    return readCells(x, y, width, height, originX, originY, columns, rows, out.data(), out.size(), toGrey, raw);
}

}  // namespace qz::varnelcore::mapping

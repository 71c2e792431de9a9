#include "mapping/grid/SlidingWindowGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qz::varnelcore::mapping {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// Stores of the fields the sequence counter guards. Release orders the odd
// counter value before them, so a reader that sees a new value (with an
// acquire load) also sees the counter changed. No fences: ThreadSanitizer
// understands this form.
constexpr auto kGuarded = std::memory_order_release;

// Round to nearest, ties to even, in single precision.
float roundEven(float v)
{
    return std::nearbyint(v);
}

// Whole cells covering a shift of `metres`, rounded away from zero to a
// multiple of the window step. Far-off targets are clamped so the integer
// conversion stays defined; any shift of a whole window resets all cells.
int64_t shiftInSteps(float metres, float resolution)
{
    constexpr float kLimit = 1.0e9f;
    constexpr int64_t step = SlidingWindowGrid::kWindowStep;
    float cells = metres / resolution;
    if (std::isnan(cells))
        return 0;
    cells = std::clamp(cells, -kLimit, kLimit);
    int64_t n = metres > 0 ? static_cast<int64_t>(std::ceil(cells)) + step - 1
                           : static_cast<int64_t>(std::floor(cells)) - step + 1;
    return n - (n % step);
}

// Shift along one axis for moveWindow; the side that overflows more wins.
float axisShift(float wantedMin, float wantedMax, float lo, float hi, float toHigh, float toLow,
                float margin)
{
    if (wantedMin <= lo || wantedMax >= hi)
        return (lo - wantedMin > wantedMax - hi) ? wantedMin - lo : wantedMax - hi;
    if (margin >= toHigh)
        return margin;
    if (margin >= toLow)
        return -margin;
    return 0.0f;
}

} // namespace

SlidingWindowGrid::SlidingWindowGrid(float xMin, float xMax, float yMin, float yMax, float resolution)
{
    setSize(xMin, xMax, yMin, yMax, resolution, 0.5f);
}

SlidingWindowGrid::SlidingWindowGrid(const SlidingWindowGrid& other)
{
    copyFrom(other);
}

SlidingWindowGrid& SlidingWindowGrid::operator=(const SlidingWindowGrid& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

SlidingWindowGrid::~SlidingWindowGrid() = default;

void SlidingWindowGrid::copyFrom(const SlidingWindowGrid& other)
{
    cells_ = other.cells_;
    columns_ = other.columns_;
    rows_ = other.rows_;
    resolution_ = other.resolution_;
    xMin_.store(other.xMin(), kGuarded);
    xMax_.store(other.xMax(), kGuarded);
    yMin_.store(other.yMin(), kGuarded);
    yMax_.store(other.yMax(), kGuarded);
    const RingOffsets ring = other.ringOffsets();
    ringStart_.store(ring.start, kGuarded);
    ringColumnOffset_.store(ring.columnOffset, kGuarded);
    ringRowOffset_.store(ring.rowOffset, kGuarded);
    updateSequence_.store(other.updateSequence_.load(kRelaxed), kRelaxed);
    setObservedArea(other.observedArea());
}

void SlidingWindowGrid::beginUpdate()
{
    updateSequence_.store(updateSequence_.load(kRelaxed) + 1, kRelaxed);
}

void SlidingWindowGrid::endUpdate()
{
    updateSequence_.store(updateSequence_.load(kRelaxed) + 1, std::memory_order_release);
}

RingOffsets SlidingWindowGrid::ringOffsets() const
{
    return {ringStart_.load(kRelaxed), ringColumnOffset_.load(kRelaxed), ringRowOffset_.load(kRelaxed)};
}

ObservedArea SlidingWindowGrid::observedArea() const
{
    return {obsMinX_.load(kRelaxed), obsMaxX_.load(kRelaxed), obsMinY_.load(kRelaxed), obsMaxY_.load(kRelaxed)};
}

void SlidingWindowGrid::setObservedArea(const ObservedArea& area)
{
    obsMinX_.store(area.minX, kRelaxed);
    obsMaxX_.store(area.maxX, kRelaxed);
    obsMinY_.store(area.minY, kRelaxed);
    obsMaxY_.store(area.maxY, kRelaxed);
}

bool SlidingWindowGrid::windowGeometry(float& xMin, float& xMax, float& yMin, float& yMax, float resolution,
                                       uint32_t& columns, uint32_t& rows)
{
    xMin = resolution * roundEven(xMin / resolution);
    xMax = resolution * roundEven(xMax / resolution);
    yMin = resolution * roundEven(yMin / resolution);
    yMax = resolution * roundEven(yMax / resolution);
    const float cols = roundEven((xMax - xMin) / resolution);
    const float rws = roundEven((yMax - yMin) / resolution);
    // Guard the float-to-integer conversions: garbage in gives no window.
    const bool valid = std::isfinite(resolution) && resolution > 0 && cols >= 1 && rws >= 1 &&
                       cols <= 4.0e9f && rws <= 4.0e9f;
    columns = valid ? static_cast<uint32_t>(cols) : 0;
    rows = valid ? static_cast<uint32_t>(rws) : 0;
    return valid;
}

bool SlidingWindowGrid::setSize(float xMin, float xMax, float yMin, float yMax, float resolution,
                                float defaultProbability, const std::atomic<bool>* keepRunning)
{
    freeMap();
    beginUpdate();
    uint32_t cols = 0, rows = 0;
    const bool valid = windowGeometry(xMin, xMax, yMin, yMax, resolution, cols, rows);
    resolution_ = resolution;
    xMin_.store(xMin, kGuarded);
    xMax_.store(xMax, kGuarded);
    yMin_.store(yMin, kGuarded);
    yMax_.store(yMax, kGuarded);
    bool filled = true;
    if (valid) {
        columns_ = cols;
        rows_ = rows;
        // A large window takes seconds to fill (its pages come as they are
        // first written): in slices, so that whoever gives it up waits for
        // one slice at most.
        const uint64_t n = cellCount();
        const GridCell value = probabilityToCell(defaultProbability);
        cells_.reserve(n);
        for (uint64_t first = 0; first < n && filled; first += kClearSlice) {
            filled = !(keepRunning && !keepRunning->load(std::memory_order_relaxed));
            if (filled)
                cells_.insert(cells_.end(), std::min(kClearSlice, n - first), value);
        }
        if (!filled) {
            cells_.clear();
            cells_.shrink_to_fit();
            columns_ = rows_ = 0;
        }
    }
    ringStart_.store(0, kGuarded);
    ringColumnOffset_.store(0, kGuarded);
    ringRowOffset_.store(0, kGuarded);
    endUpdate();
    onGeometryChanged();
    onCellsDiscarded();
    return filled;
}

void SlidingWindowGrid::clearMapData()
{
    clearMapData(nullptr);
}

bool SlidingWindowGrid::clearMapData(const std::atomic<bool>* keepRunning)
{
    // The fill runs outside the update: readers never wait for it (a large
    // window takes tens of milliseconds) and meanwhile see each cell old or
    // unknown, as they do while scans are inserted. Only the cheap reset of
    // the offsets is an update, so a reader copying during the fill learns
    // the window changed.
    const uint64_t n = cellCount();
    for (uint64_t first = 0; first < n; first += kClearSlice) {
        if (keepRunning && !keepRunning->load(std::memory_order_relaxed))
            return false;
        fillRange(first, std::min(kClearSlice, n - first), kCellUnknown);
    }
    beginUpdate();
    ringStart_.store(0, kGuarded);
    ringColumnOffset_.store(0, kGuarded);
    ringRowOffset_.store(0, kGuarded);
    endUpdate();
    onGeometryChanged();
    return true;
}

void SlidingWindowGrid::freeMap()
{
    beginUpdate();
    cells_.clear();
    cells_.shrink_to_fit();
    columns_ = rows_ = 0;
    ringStart_.store(0, kGuarded);
    ringColumnOffset_.store(0, kGuarded);
    ringRowOffset_.store(0, kGuarded);
    endUpdate();
    onGeometryChanged();
    onCellsDiscarded();
}

float SlidingWindowGrid::cellProbability(uint32_t cx, uint32_t cy) const
{
    if (cx >= columns_ || cy >= rows_)
        return 0.5f;
    return cellToProbability(cell(cx, cy));
}

GridCell SlidingWindowGrid::cell(uint32_t cx, uint32_t cy) const
{
    return loadCellAt(storageIndex(cx, cy));
}

void SlidingWindowGrid::setCell(uint32_t cx, uint32_t cy, GridCell value)
{
    storeCellAt(storageIndex(cx, cy), value);
}

void SlidingWindowGrid::fillRange(uint64_t start, uint64_t count, GridCell value)
{
    // Readers may be reading these bytes: whole-byte relaxed stores.
    const uint64_t n = cellCount();
    uint64_t i = start;
    for (uint64_t k = 0; k < count; ++k) {
        storeCellAt(i, value);
        if (++i == n)
            i = 0;
    }
}

void SlidingWindowGrid::moveWindow(float a, float b, float c, float d, double px, double py)
{
    const float res = resolution_;
    const float margin = static_cast<float>(kWindowStep) * res;
    const float x0 = xMin(), x1 = xMax(), y0 = yMin(), y1 = yMax();
    const float right = static_cast<float>(x1 - px);
    const float left = static_cast<float>(px - x0);
    const float top = static_cast<float>(y1 - py);
    const float bottom = static_cast<float>(py - y0);

    if (a >= x0 && c >= y0 && b <= x1 && d <= y1 && right > margin && left > margin && top > margin &&
        bottom > margin)
        return;
    onGeometryChanged();

    const int64_t n = shiftInSteps(axisShift(a, b, x0, x1, right, left, margin), res);
    const int64_t m = shiftInSteps(axisShift(c, d, y0, y1, top, bottom, margin), res);
    const RingOffsets ring = shiftWindowCells(n, m, 0.5f);

    beginUpdate();
    ringStart_.store(ring.start, kGuarded);
    ringColumnOffset_.store(ring.columnOffset, kGuarded);
    ringRowOffset_.store(ring.rowOffset, kGuarded);
    xMin_.store(x0 + static_cast<float>(n) * res, kGuarded);
    xMax_.store(x1 + static_cast<float>(n) * res, kGuarded);
    yMin_.store(y0 + static_cast<float>(m) * res, kGuarded);
    yMax_.store(y1 + static_cast<float>(m) * res, kGuarded);
    endUpdate();
    clampObservedArea();
}

RingOffsets SlidingWindowGrid::shiftWindowCells(int64_t dx, int64_t dy, float fillProbability)
{
    if (dx == 0 && dy == 0)
        return ringOffsets();
    onGeometryChanged();
    const uint64_t cols = columns_, rows = rows_, n = cellCount();
    const uint64_t adx = static_cast<uint64_t>(dx < 0 ? -dx : dx);
    const uint64_t ady = static_cast<uint64_t>(dy < 0 ? -dy : dy);
    if (n == 0 || adx >= cols || ady >= rows) {
        // Nothing of the old window survives.
        fillRange(0, n, probabilityToCell(0.5f));
        beginUpdate();
        ringStart_.store(0, kGuarded);
        ringColumnOffset_.store(0, kGuarded);
        ringRowOffset_.store(0, kGuarded);
        endUpdate();
        return {};
    }

    const uint64_t start = ringStart_.load(kRelaxed);
    // |dy| < rows and |dx| < columns: adding n keeps every term non-negative.
    const uint64_t rowShift = dy >= 0 ? ady * cols : n - ady * cols;
    const uint64_t colShift = dx >= 0 ? adx : n - adx;
    RingOffsets out;
    out.start = (start + rowShift + colShift) % n;
    out.columnOffset = out.start % cols;
    out.rowOffset = out.start / cols;

    // One walk: the rows that enter, then the entering columns of every
    // other row (their position in the ring works out for either sign).
    const GridCell fill = probabilityToCell(fillProbability);
    uint64_t pos = dy >= 0 ? start : (start + rowShift) % n;
    fillRange(pos, ady * cols, fill);
    pos = (pos + ady * cols) % n;
    if (adx > 0) {
        if (dx < 0)
            pos = (pos + cols - adx) % n;
        for (uint64_t r = 0; r < rows - ady; ++r) {
            fillRange(pos, adx, fill);
            pos = (pos + cols) % n;
        }
    }
    return out;
}

void SlidingWindowGrid::clampObservedArea()
{
    ObservedArea o = observedArea();
    o.minX = std::max(xMin(), o.minX);
    o.maxX = std::min(o.maxX, xMax());
    if (o.minX > o.maxX)
        o.maxX = o.minX;
    o.minY = std::max(yMin(), o.minY);
    o.maxY = std::min(o.maxY, yMax());
    if (o.minY > o.maxY)
        o.maxY = o.minY;
    setObservedArea(o);
}

void SlidingWindowGrid::putInPlainOrder()
{
    const uint64_t start = ringStart_.load(kRelaxed);
    if (start == 0)
        return;
    beginUpdate();
    std::rotate(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(start), cells_.end());
    ringStart_.store(0, kGuarded);
    ringColumnOffset_.store(0, kGuarded);
    ringRowOffset_.store(0, kGuarded);
    endUpdate();
}

} // namespace qz::varnelcore::mapping

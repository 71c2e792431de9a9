#pragma once
// A fixed-size window of log-odds cells that slides over the plane.
//
// The cell array is a circular buffer: logical cell (cx, cy) lives at
// (cy * columns + cx + ringStart) mod N. Moving the window only moves
// ringStart and resets the cells that enter; surviving cells are never
// copied. One writer thread per grid; readers on other threads take no lock
// and follow changes of bounds and offsets through the sequence counter (see
// GridSnapshot). Cell bytes are read and written whole (relaxed atomics), so
// a reader sees each cell's old or new value.
//
// Free of MRPT on purpose: the read side of the map reaches this header.
#include "mapping/grid/LogOdds.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace qz::varnelcore::mapping {

class GridSnapshot;

// Whole-byte relaxed atomic access to a cell shared with lock-free readers.
// The builtins (what std::atomic_ref wraps) compile to plain byte moves and,
// unlike atomic_ref's generic path, leave the hot loops as tight as plain
// code.
inline GridCell loadCellRelaxed(const GridCell* cell)
{
    return __atomic_load_n(cell, __ATOMIC_RELAXED);
}
inline void storeCellRelaxed(GridCell* cell, GridCell value)
{
    __atomic_store_n(cell, value, __ATOMIC_RELAXED);
}

// Smallest rectangle touched by insertions, in metres.
struct ObservedArea
{
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// New circular-buffer start and its decomposition.
struct RingOffsets
{
    uint64_t start = 0;
    uint64_t columnOffset = 0;
    uint64_t rowOffset = 0;
};

class SlidingWindowGrid
{
public:
    // Moves are whole multiples of this many cells.
    static constexpr int32_t kWindowStep = 32;

    SlidingWindowGrid(float xMin, float xMax, float yMin, float yMax, float resolution);
    SlidingWindowGrid(const SlidingWindowGrid& other);
    SlidingWindowGrid& operator=(const SlidingWindowGrid& other);
    virtual ~SlidingWindowGrid();

    // Re-creates the window: bounds snapped to the resolution, every cell set
    // to the log-odds of defaultProbability, buffer in plain order. The
    // observed area is kept. A non-positive or non-finite resolution, or
    // bounds giving no cell, leave an empty (0 x 0) window. The cells are
    // filled in slices of kClearSlice; between slices the fill stops (false,
    // an empty window) once *keepRunning is false. Null: never stops.
    bool setSize(float xMin, float xMax, float yMin, float yMax, float resolution,
                 float defaultProbability = 0.5f, const std::atomic<bool>* keepRunning = nullptr);
    // The snapped bounds and cell counts setSize would give; false when they
    // describe no cell (bad resolution or bounds).
    static bool windowGeometry(float& xMin, float& xMax, float& yMin, float& yMax, float resolution,
                               uint32_t& columns, uint32_t& rows);
    // All cells unknown, buffer in plain order; geometry and observed area kept.
    // Readers are not held up by the fill: until it ends they may see a mix of
    // old and unknown cells.
    void clearMapData();
    // The same, filled in slices of kClearSlice cells; between slices it
    // stops (false, cells partly cleared, offsets unchanged) once
    // *keepRunning is false. Null: never stops.
    bool clearMapData(const std::atomic<bool>* keepRunning);
    static constexpr uint64_t kClearSlice = uint64_t{1} << 22;
    // No cells, size 0.
    void freeMap();

    // Moves the window when the wanted area (a..b along x, c..d along y)
    // reaches outside it or the pose (px, py) comes within one window step
    // of an edge. At most one move per call, by multiples of kWindowStep.
    void moveWindow(float wantedXMin, float wantedXMax, float wantedYMin, float wantedYMax,
                    double px, double py);
    // Resets the cells that enter the window when it moves by (dx, dy) cells
    // and returns the new buffer offsets (the caller stores them). A shift of
    // a whole window or more resets every cell and returns plain order.
    RingOffsets shiftWindowCells(int64_t dx, int64_t dy, float fillProbability);
    // Clips the observed area to the window.
    void clampObservedArea();
    // Rotates the buffer into plain logical order (ringStart 0); the content
    // seen through the window mapping does not change. Writer only, and not
    // while readers read rows.
    void putInPlainOrder();

    // Cell access in logical coordinates (writer thread, or any thread for
    // reads that accept a cell's old or new value).
    float cellProbability(uint32_t cx, uint32_t cy) const;
    GridCell cell(uint32_t cx, uint32_t cy) const;
    void setCell(uint32_t cx, uint32_t cy, GridCell value);

    // Geometry. Size and resolution change only in setSize/freeMap, which
    // never run while readers read.
    uint32_t columnCount() const { return columns_; }
    uint32_t rowCount() const { return rows_; }
    uint64_t cellCount() const { return static_cast<uint64_t>(columns_) * rows_; }
    float resolution() const { return resolution_; }
    int32_t windowStep() const { return kWindowStep; }
    float xMin() const { return xMin_.load(std::memory_order_relaxed); }
    float xMax() const { return xMax_.load(std::memory_order_relaxed); }
    float yMin() const { return yMin_.load(std::memory_order_relaxed); }
    float yMax() const { return yMax_.load(std::memory_order_relaxed); }
    RingOffsets ringOffsets() const;
    // Odd while the writer changes bounds or offsets.
    uint64_t updateSequence() const { return updateSequence_.load(std::memory_order_acquire); }

    ObservedArea observedArea() const;
    void setObservedArea(const ObservedArea& area);

    // Storage index of a logical cell (64-bit: grids may hold up to 2^30 cells
    // and the sum below reaches twice that).
    uint64_t storageIndex(uint32_t cx, uint32_t cy) const
    {
        uint64_t i = static_cast<uint64_t>(cy) * columns_ + cx + ringStart_.load(std::memory_order_relaxed);
        const uint64_t n = cellCount();
        return i >= n ? i - n : i;
    }
    // Storage row and column of a logical cell.
    uint64_t storageRow(uint32_t cx, uint32_t cy) const { return storageIndex(cx, cy) / columns_; }
    uint64_t storageColumn(uint32_t cx, uint32_t cy) const { return storageIndex(cx, cy) % columns_; }

    GridCell loadCellAt(uint64_t index) const { return loadCellRelaxed(cells_.data() + index); }
    void storeCellAt(uint64_t index, GridCell value) { storeCellRelaxed(cells_.data() + index, value); }

protected:
    // The cell array for the writer's hot loops; every access must be a
    // whole-byte relaxed atomic (loadCellRelaxed/storeCellRelaxed), readers
    // may be reading.
    GridCell* mutableCells() { return cells_.data(); }

    // Called whenever cells or geometry change wholesale (likelihood caches
    // and the like in derived maps).
    virtual void onGeometryChanged() {}
    // Called when setSize or freeMap discards every cell.
    virtual void onCellsDiscarded() {}

private:
    friend class GridSnapshot;

    void beginUpdate();
    void endUpdate();
    void fillRange(uint64_t start, uint64_t count, GridCell value);
    void copyFrom(const SlidingWindowGrid& other);

    std::vector<GridCell> cells_;
    uint32_t columns_ = 0;
    uint32_t rows_ = 0;
    float resolution_ = 0;
    std::atomic<float> xMin_{0}, xMax_{0}, yMin_{0}, yMax_{0};
    std::atomic<uint64_t> ringStart_{0}, ringColumnOffset_{0}, ringRowOffset_{0};
    std::atomic<uint64_t> updateSequence_{0};
    std::atomic<float> obsMinX_{0}, obsMaxX_{0}, obsMinY_{0}, obsMaxY_{0};
};

} // namespace qz::varnelcore::mapping

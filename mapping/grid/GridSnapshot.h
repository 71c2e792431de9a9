#pragma once
// Lock-free reader of one sliding grid: a consistent copy of the window's
// bounds and buffer offsets, taken between two equal even readings of the
// grid's sequence counter, and row access in logical column order.
//
// Bound to one grid for life; must not outlive it. One snapshot per reader
// thread (the scratch row is not shared).
#include "mapping/grid/LogOdds.h"
#include "mapping/grid/SlidingWindowGrid.h"

#include <cstdint>
#include <vector>

namespace qz::varnelcore::mapping {

class GridSnapshot
{
public:
    explicit GridSnapshot(const SlidingWindowGrid& grid);

    // Takes a new consistent copy of bounds and offsets; spins (yielding)
    // while the writer is inside a change.
    void refresh();

    // columnCount() cells of logical row `row` in logical column order, or
    // null when the row is outside 0..rowCount()-1. Valid until the next
    // getRow/copyRow on this snapshot or the next geometry change. The bytes
    // may change under the caller while the writer inserts; copyRow reads
    // them race-free.
    const GridCell* getRow(int row);

    // Copies `count` cells of logical row `row` from column `firstColumn` on,
    // each byte read whole. False (nothing copied) when the row or the span
    // lies outside the window.
    bool copyRow(int row, uint32_t firstColumn, uint32_t count, GridCell* out) const;

    // True while the grid has not changed bounds or offsets since the last
    // refresh: rows copied with copyRow before this call then belong to this
    // snapshot's window (each cell unknown or as the writer left it there).
    bool stillCurrent() const;

    float xMin() const { return xMin_; }
    float xMax() const { return xMax_; }
    float yMin() const { return yMin_; }
    float yMax() const { return yMax_; }
    const RingOffsets& ring() const { return ring_; }
    // The counter value the copy belongs to (always even).
    uint64_t sequence() const { return sequence_; }
    const SlidingWindowGrid& grid() const { return grid_; }

private:
    uint64_t rowStart(int row) const;

    const SlidingWindowGrid& grid_;
    float xMin_ = 0, xMax_ = 0, yMin_ = 0, yMax_ = 0;
    RingOffsets ring_;
    uint64_t sequence_ = 0;
    std::vector<GridCell> scratch_;
};

} // namespace qz::varnelcore::mapping

#include "mapping/grid/GridSnapshot.h"

#include <thread>

namespace qz::varnelcore::mapping {

GridSnapshot::GridSnapshot(const SlidingWindowGrid& grid) : grid_(grid)
{
    refresh();
}

void GridSnapshot::refresh()
{
    // Acquire loads: none of the later reads of the counter can move above
    // them, and a value stored after the counter went odd shows up only
    // together with a changed counter.
    constexpr auto kAcquire = std::memory_order_acquire;
    for (;;) {
        const uint64_t before = grid_.updateSequence_.load(std::memory_order_acquire);
        if (before & 1u) {
            std::this_thread::yield();
            continue;
        }
        xMin_ = grid_.xMin_.load(kAcquire);
        xMax_ = grid_.xMax_.load(kAcquire);
        yMin_ = grid_.yMin_.load(kAcquire);
        yMax_ = grid_.yMax_.load(kAcquire);
        ring_.start = grid_.ringStart_.load(kAcquire);
        ring_.columnOffset = grid_.ringColumnOffset_.load(kAcquire);
        ring_.rowOffset = grid_.ringRowOffset_.load(kAcquire);
        if (grid_.updateSequence_.load(std::memory_order_relaxed) == before) {
            sequence_ = before;
            return;
        }
        std::this_thread::yield();
    }
}

bool GridSnapshot::stillCurrent() const
{
    // copyRow's acquire loads keep this read behind the cells it copied.
    return grid_.updateSequence_.load(std::memory_order_relaxed) == sequence_;
}

uint64_t GridSnapshot::rowStart(int row) const
{
    const uint64_t n = grid_.cellCount();
    // A start from before a resize (never while readers run) must not index
    // past the array.
    const uint64_t start = ring_.start < n ? ring_.start : 0;
    uint64_t p = static_cast<uint64_t>(row) * grid_.columnCount() + start;
    return p >= n ? p - n : p;
}

const GridCell* GridSnapshot::getRow(int row)
{
    if (row < 0 || static_cast<uint64_t>(row) >= grid_.rowCount())
        return nullptr;
    const uint64_t cols = grid_.columnCount();
    const uint64_t p = rowStart(row);
    if (p + cols <= grid_.cellCount())
        return grid_.cells_.data() + p;
    scratch_.resize(cols);
    copyRow(row, 0, static_cast<uint32_t>(cols), scratch_.data());
    return scratch_.data();
}

bool GridSnapshot::copyRow(int row, uint32_t firstColumn, uint32_t count, GridCell* out) const
{
    const uint64_t cols = grid_.columnCount();
    if (row < 0 || static_cast<uint64_t>(row) >= grid_.rowCount() ||
        static_cast<uint64_t>(firstColumn) + count > cols)
        return false;
    const uint64_t n = grid_.cellCount();
    uint64_t i = rowStart(row) + firstColumn;
    if (i >= n)
        i -= n;
    for (uint32_t k = 0; k < count; ++k) {
        out[k] = __atomic_load_n(grid_.cells_.data() + i, __ATOMIC_ACQUIRE);
        if (++i == n)
            i = 0;
    }
    return true;
}

} // namespace qz::varnelcore::mapping

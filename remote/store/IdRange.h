#pragma once
// Inclusive u64 id ranges and sorted, non-overlapping lists of them. Pending
// ids are kept this way so that a map of many ids costs a few entries.
#include <cstdint>
#include <vector>

namespace qz::varnelcore::tools::remote::datatype {

struct IdRange {
    uint64_t first = 0;
    uint64_t last = 0;
    bool operator==(const IdRange&) const = default;
};

// Sorted by first; ranges never overlap (touching ranges stay separate).
using IdRangeList = std::vector<IdRange>;

// Number of ids in a range, saturating at 2^64 - 1 ([0, 2^64 - 1] holds one more).
inline uint64_t idRangeSize(const IdRange& r) {
    if (r.last < r.first) return 0;
    const uint64_t span = r.last - r.first;
    return span == UINT64_MAX ? UINT64_MAX : span + 1;
}

// Sum of the range sizes, saturating.
uint64_t idRangeCount(const IdRangeList& list);

// Inserts [lo, hi], merging it with the ranges it overlaps. hi < lo adds nothing.
void idRangeAdd(IdRangeList& list, IdRange r);

// Appends an id not below any id of the list: joined to the last range when
// it repeats or continues it, else a range of its own. Ascending ids thus
// become as few ranges as they allow.
void idRangeAppend(IdRangeList& list, uint64_t id);

// Removes from a every id that b holds.
void idRangeSubtract(IdRangeList& a, const IdRangeList& b);

// Takes up to quota ids from the top of the list (highest ids first): whole
// ranges while they fit, then the top part of the first one that does not.
// The result is sorted ascending; returns the number of ids taken.
uint64_t idRangeTakeTop(const IdRangeList& list, uint64_t quota, IdRangeList& out);

// The ranges as a request names them: a single id that continues the
// previous entry is joined to it; longer ranges are kept as they are.
IdRangeList idRangesForRequest(const IdRangeList& list);

// Calls f(id) for every id of r in ascending order; stops early when f
// returns false. Safe at 2^64 - 1.
template <typename F>
void forEachIdInRange(const IdRange& r, F&& f) {
    if (r.last < r.first) return;
    for (uint64_t id = r.first;; ++id) {
        if (!f(id) || id == r.last) return;
    }
}

}  // namespace qz::varnelcore::tools::remote::datatype

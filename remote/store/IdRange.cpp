/*
 * Does set arithmetic on lists of inclusive id ranges, at a cost that depends on the number of
 * ranges and not of ids. The functions count on sorted lists without overlaps and keep them that
 * way; idRangeAppend also needs its ids in ascending order.
 */
#include "remote/store/IdRange.h"

#include <algorithm>

namespace qz::varnelcore::tools::remote::datatype {

uint64_t idRangeCount(const IdRangeList& list) {
    uint64_t total = 0;
    for (const auto& r : list) {
        if (__builtin_add_overflow(total, idRangeSize(r), &total)) return UINT64_MAX;
    }
    return total;
}

void idRangeAdd(IdRangeList& list, IdRange r) {
    if (r.last < r.first) return;
    for (auto it = list.begin(); it != list.end(); ++it) {
        // Adding [2, 9] to [1, 3], [5, 7], [9, 12] meets [1, 3] first and stretches it to [1, 9];
        // the loop below then swallows the other two, which leaves [1, 12].
        if (it->first <= r.last && r.first <= it->last) {
            it->first = std::min(it->first, r.first);
            it->last = std::max(it->last, r.last);
            auto next = it + 1;
            auto endMerge = next;
            while (endMerge != list.end() && endMerge->first <= it->last) {
                it->last = std::max(it->last, endMerge->last);
                ++endMerge;
            }
            list.erase(next, endMerge);
            return;
        }
        if (r.first < it->first) {
            list.insert(it, r);
            return;
        }
    }
    list.push_back(r);
}

void idRangeAppend(IdRangeList& list, uint64_t id) {
    if (!list.empty() && (list.back().last == id || list.back().last + 1 == id)) list.back().last = id;
    else list.push_back({id, id});
}

void idRangeSubtract(IdRangeList& a, const IdRangeList& b) {
    if (a.empty() || b.empty()) return;
    IdRangeList out;
    out.reserve(a.size() + b.size());
    size_t j = 0;
    for (IdRange cur : a) {
        bool alive = true;
        // Skip subtrahends entirely below the current range.
        while (j < b.size() && b[j].last < cur.first) ++j;
        // k runs ahead while j stays, because one subtrahend may reach into the next range of a as
        // well.
        size_t k = j;
        while (alive && k < b.size() && b[k].first <= cur.last) {
            const IdRange& s = b[k];
            // [1, 10] less [3, 4] and [8, 20] leaves [1, 2] and [5, 7]. Neither s.first - 1 nor
            // s.last + 1 can wrap, as each is computed only with an id of cur beyond it.
            if (s.first > cur.first) out.push_back({cur.first, s.first - 1});
            if (s.last >= cur.last) {
                alive = false;
            } else {
                cur.first = s.last + 1;
                ++k;
            }
        }
        if (alive) out.push_back(cur);
    }
    a.swap(out);
}

uint64_t idRangeTakeTop(const IdRangeList& list, uint64_t quota, IdRangeList& out) {
    out.clear();
    uint64_t taken = 0;
    for (auto it = list.rbegin(); it != list.rend() && quota > 0; ++it) {
        const uint64_t n = idRangeSize(*it);
        if (n == 0) continue;
        if (n <= quota) {
            out.push_back(*it);
            quota -= n;
            taken += n;
        } else {
            // With [1, 5], [10, 12] and a quota of 5, the upper range fits and leaves 2, so this
            // adds [4, 5].
            out.push_back({it->last - quota + 1, it->last});
            taken += quota;
            quota = 0;
        }
    }
    std::reverse(out.begin(), out.end());
    return taken;
}

IdRangeList idRangesForRequest(const IdRangeList& list) {
    IdRangeList out;
    out.reserve(list.size());
    for (const auto& r : list) {
        // [1, 5], [6, 6], [7, 9] becomes [1, 6], [7, 9]. The test against UINT64_MAX keeps last +
        // 1 from wrapping to 0.
        if (r.first == r.last && !out.empty() && out.back().last != UINT64_MAX && out.back().last + 1 == r.first) {
            out.back().last = r.first;
        } else {
            out.push_back(r);
        }
    }
    return out;
}

}  // namespace qz::varnelcore::tools::remote::datatype

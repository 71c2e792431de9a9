/*
 * Splits a scan into segments, runs of valid beams whose successive end points lie less than 0.3 m
 * apart, and invalidates the tiny isolated ones. apply() walks the beams once and keeps up to four
 * closed segments in a window, where a later segment starting close by can still clear their small
 * flag. A segment is judged for good when it leaves the window or when the scan ends.
 */
#include "mapping/builders/ScanSegmentFilter.h"

#include "mapping/grid/FastTrig.h"
#include "mapping/handle/AngleFunctions.h"

#include <cmath>
#include <deque>

namespace qz::varnelcore::mapping {

namespace {

constexpr float kTwoPi = 6.2831855f;

// True when the beams first..last sweep half a turn or more round the
// sensor: their ends then meet because the segment closes on itself (a room
// seen without gaps), not because it is small.
bool goesRound(const ScanBeams& beams, size_t first, size_t last)
{
    constexpr float kPi = 3.14159265f;
    float sweep = 0;
    size_t previous = first;
    for (size_t i = first + 1; i <= last; ++i) {
        if (!beams.valid[i])
            continue;
        // Each step is wrapped to half a turn either way, so crossing the 0/2π seam adds a small
        // angle and not almost a full turn. Steps back and forth cancel out.
        sweep += wrapToRange(-kPi, kPi, beams.angle[i] - beams.angle[previous]);
        previous = i;
    }
    return std::fabs(sweep) >= kPi;
}

struct Segment {
    size_t first = 0;
    size_t last = 0;
    bool small = false;
};

}  // namespace

float ScanSegmentFilter::beamDistanceSq(const ScanBeams& beams, size_t a, size_t b)
{
    // The fallback lies far above both squared limits, so a bad index neither joins segments nor
    // looks small.
    if (a >= beams.size() || b >= beams.size())
        return 1000000.0f;
    const float ra = beams.range[a], rb = beams.range[b];
    // Law of cosines on the two ranges and the angle between the beams, which needs no end point
    // coordinates.
    const float theta = wrapToRange(0.0f, kTwoPi, beams.angle[b] - beams.angle[a]);
    const float c = fastCos(theta);
    return rb * rb + ra * ra - 2.0f * ra * rb * c;
}

int ScanSegmentFilter::apply(ScanBeams& beams) const
{
    const size_t n = beams.size();
    // Scans of fewer than 9 beams are left untouched.
    if (n < size_t(2 * kWindow + 1))
        return 0;
    constexpr float joinSq = kJoinDistance * kJoinDistance;
    constexpr float smallSq = kSmallExtent * kSmallExtent;
    int removed = 0;
    std::deque<Segment> window;

    const auto remove = [&](const Segment& s) {
        for (size_t i = s.first; i <= s.last; ++i) {
            if (beams.valid[i] && beams.range[i] < kProtectedRange) {
                beams.valid[i] = 0;
                ++removed;
            }
        }
    };
    const auto flagSmall = [&](Segment& s) {
        const float extent = s.first == s.last ? 0.0f : beamDistanceSq(beams, s.last, s.first);
        s.small = extent < smallSq && !goesRound(beams, s.first, s.last);
    };
    const auto close = [&](Segment k) {
        flagSmall(k);
        // The newest remembered segment is left out: k was started because its first point lay 0.3
        // m or more from that segment's end.
        for (size_t i = 0; i + 1 < window.size(); ++i) {
            if (beamDistanceSq(beams, window[i].last, k.first) < joinSq)
                window[i].small = k.small = false;
        }
        // The oldest of four segments leaves before k enters, so its flag can no longer be cleared
        // and decides now.
        if (window.size() == size_t(kWindow)) {
            if (window.front().small)
                remove(window.front());
            window.pop_front();
        }
        window.push_back(k);
    };

    bool open = false;
    Segment current;
    for (size_t i = 0; i < n; ++i) {
        if (!beams.valid[i])
            continue;
        if (!open) {
            current = Segment{i, i, false};
            open = true;
        } else if (beamDistanceSq(beams, current.last, i) < joinSq) {
            current.last = i;
        } else {
            close(current);
            current = Segment{i, i, false};
        }
    }
    if (!open)
        return removed;

    // The last segment meets the start of the scan: nothing more to judge
    // when every point continues it.
    bool separate = false;
    // One valid point 0.3 m or more from the last segment's end is enough to go on.
    for (size_t i = 0; i < n && !separate; ++i)
        separate = beams.valid[i] && beamDistanceSq(beams, current.last, i) >= joinSq;
    if (!separate)
        return removed;
    flagSmall(current);
    // No further segment will come, so those still remembered are settled against the last one,
    // and being close clears both.
    for (Segment& s : window) {
        if (beamDistanceSq(beams, s.last, current.first) < joinSq)
            s.small = current.small = false;
        else if (s.small)
            remove(s);
    }
    if (current.small)
        remove(current);
    return removed;
}

}  // namespace qz::varnelcore::mapping

/*
 * Decides which frames and which scan items are passed on. acceptDepthFrame works on the time
 * stored in the caller's per-camera state; the other functions are stateless. The step from
 * depthScanThinningStep is meant for the thinning calls, which must get the same items in the same
 * order.
 */
#include "norg/features/system_resource/DepthScanThinning.h"

#include <climits>
#include <cmath>
#include <numbers>

namespace norg::features::system_resource {

namespace {

constexpr float kEpsilon = 0.0001f;

// Level camera: one item with a range per step; items without a range go
// out where a run of them starts or ends.
std::vector<FlattenedScanPoint> thinLevel(const std::vector<FlattenedScanPoint>& items, int step) {
    // With step 3 and a range everywhere, items 0, 3, 6 and so on are kept, plus the last. With
    // step 1 and ranges 1, 0, 0, 0, 1, items 0, 1, 3 and 4 are kept.
    std::vector<FlattenedScanPoint> out;
    bool skipping = false;
    int skipped = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const float range = items[i].distance;
        const bool last = i + 1 == items.size();
        // NAN makes each comparison with a neighbour that does not exist come out false.
        const float next = last ? NAN : items[i + 1].distance;
        if (skipping) {
            // Two items in a row without a range end the skipping early, so the start of a gap is
            // kept even in the middle of a step.
            if ((range < kEpsilon && next < kEpsilon) || last) {
                out.push_back(items[i]);
                skipping = false;
            } else if (++skipped >= step - 1) {
                skipping = false;
            }
            continue;
        }
        if (range >= kEpsilon) {
            out.push_back(items[i]);
            skipping = step > 1;
            skipped = 0;
        } else if (range < kEpsilon) {
            // This is the last item kept, not the neighbour in the input. That is how the inside
            // of a run is recognised, and why a single item without a range between two with one
            // is dropped.
            const float previous = out.empty() ? NAN : out.back().distance;
            if (out.empty() || last || (previous >= kEpsilon && next < kEpsilon) ||
                (previous < kEpsilon && next >= kEpsilon))
                out.push_back(items[i]);
        }
    }
    return out;
}

// Tilted camera: every item with a range, and the ends of runs without one.
std::vector<FlattenedScanPoint> thinTilted(const std::vector<FlattenedScanPoint>& items) {
    std::vector<FlattenedScanPoint> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const float range = items[i].distance;
        const bool last = i + 1 == items.size();
        const float next = last ? NAN : items[i + 1].distance;
        const float previous = out.empty() ? NAN : out.back().distance;
        if (range > kEpsilon ||
            (range <= kEpsilon && (out.empty() || last || (previous > kEpsilon && next <= kEpsilon) ||
                                   (previous < kEpsilon && next >= kEpsilon))))
            out.push_back(items[i]);
    }
    return out;
}

}  // namespace

bool acceptDepthFrame(DepthScanPublishState& state, std::uint64_t nowMs) {
    const std::uint64_t gap = nowMs - state.time;
    if (state.time == 0 || gap > 1000) {
        state.time = nowMs;
        return false;
    }
    // The stored time stays put on a refusal, so the gap grows from the last accepted frame. After
    // a start at 5000, a frame at 5033 is refused and one at 5066 passes.
    if (gap <= 65) return false;
    state.time = nowMs;
    return true;
}

int depthScanThinningStep(const std::vector<FlattenedScanPoint>& items) {
    if (items.size() < 2) return 1;
    const float degrees = float(((items[0].angle - items[1].angle) * 180.0f) / std::numbers::pi);
    const float perDegree = 1.0f / degrees;
    // The negated comparisons also catch NaN, and equal angles give infinity; both fall back to 1
    // before the cast to int could overflow. Angles that rise along the scan give a negative value
    // and 1 too. A spacing of 0.15 degrees gives 6.67, cut to 6.
    if (!(perDegree >= 1.0f) || !(perDegree < float(INT_MAX))) return 1;
    return int(perDegree);
}

std::vector<message::depth_camera::FlattenDepthCameraScanItem> thinDepthScanPairs(
    const std::vector<FlattenedScanPoint>& items, int step) {
    std::vector<message::depth_camera::FlattenDepthCameraScanItem> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].distance == 0) continue;
        out.push_back({items[i].distance, items[i].angle});
        // The loop adds the remaining one. Items without a range do not use up the step, so the
        // next item with a range is taken wherever it comes.
        i += std::size_t(std::max(step, 1) - 1);
    }
    return out;
}

std::vector<FlattenedScanPoint> thinDepthScan(const std::vector<FlattenedScanPoint>& items, int mode, int step) {
    return mode == 1 ? thinLevel(items, std::max(step, 1)) : thinTilted(items);
}

}  // namespace norg::features::system_resource

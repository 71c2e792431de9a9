// Which depth frames and which scan items go to the device: the per-camera
// rate limit, the items-per-degree step and the three thinning modes.
#include "norg/features/system_resource/DepthScanThinning.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace norg::features::system_resource;

namespace {

// Item i gets the angle 1 - i * spacing, so a positive spacing makes the angles fall and a
// negative one makes them grow. A range of 0 stands for an item without a measurement.
std::vector<FlattenedScanPoint> scan(const std::vector<float>& ranges, float spacing = 0.01f) {
    std::vector<FlattenedScanPoint> items;
    for (std::size_t i = 0; i < ranges.size(); ++i) items.push_back({ranges[i], 1.0f - float(i) * spacing, 0, 0});
    return items;
}

// Positions of the kept items in the input (angles are distinct).
std::vector<int> kept(const std::vector<FlattenedScanPoint>& out, float spacing = 0.01f) {
    std::vector<int> positions;
    // Inverts the angle formula of scan, so both need the same spacing: at 0.01, item 3 has the
    // angle 0.97 and (1 - 0.97) / 0.01 rounds back to 3. Plain truncation could turn a value just
    // under 3 into 2.
    for (const auto& item : out) positions.push_back(int(std::lround((1.0f - item.angle) / spacing)));
    return positions;
}

TEST(DepthScanThinning, RateLimitPerCamera) {
    // One state runs through the whole table, so each row depends on the rows before it and their
    // order matters.
    DepthScanPublishState state;
    struct Frame {
        std::uint64_t now;
        bool published;
    };
    const Frame frames[] = {
        {1000, false},                                                 // starts the clock
        {1033, false}, {1066, true}, {1099, false}, {1132, true},      // 33 ms frames: every second one
        {1197, false}, {1198, true},                                   // 65 ms is not enough
        {2500, false}, {2533, false}, {2566, true},                    // after a pause, the clock restarts
        {100, false},                                                  // clock went backwards: a long gap
    };
    for (const auto& f : frames) EXPECT_EQ(acceptDepthFrame(state, f.now), f.published) << f.now;
}

TEST(DepthScanThinning, StepPerDegree) {
    // The test divides a degree by 10.5 and 4.5 rather than by whole numbers, so float rounding
    // cannot tip the expected 10 or 4 over to a neighbouring step.
    const float degree = float(M_PI / 180);
    struct Case {
        const char* what;
        std::vector<FlattenedScanPoint> items;
        int step;
    };
    const Case cases[] = {
        {"a tenth of a degree and a bit less", scan({1, 1, 1}, degree / 10.5f), 10},
        {"a quarter of a degree and a bit less", scan({1, 1}, degree / 4.5f), 4},
        {"one degree", scan({1, 1}, degree), 1},
        {"two degrees", scan({1, 1}, 2 * degree), 1},
        {"angles growing", scan({1, 1}, -degree / 10.5f), 1},
        {"same angle", scan({1, 1}, 0), 1},
        {"one item", scan({1}), 1},
        {"no item", {}, 1},
        {"NaN angle", {{1, NAN, 0, 0}, {1, 0, 0, 0}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(depthScanThinningStep(c.items), c.step) << c.what;
}

TEST(DepthScanThinning, PairsMode) {
    const auto items = scan({1, 0, 2, 3, 0, 4});
    // Each group of two gives its first item with a range: (1, 0) gives 1, (2, 3) gives 2 and (0,
    // 4) gives 4. The kept item brings its own angle, here that of item 5, not the angle of its
    // group's start.
    const auto everySecond = thinDepthScanPairs(items, 2);
    ASSERT_EQ(everySecond.size(), 3u);
    EXPECT_EQ(everySecond[0].distance, 1);
    EXPECT_EQ(everySecond[1].distance, 2);
    EXPECT_EQ(everySecond[2].distance, 4);
    EXPECT_EQ(everySecond[2].angle, items[5].angle);
    EXPECT_EQ(thinDepthScanPairs(items, 1).size(), 4u);  // step 1: every item with a range
}

TEST(DepthScanThinning, WholeItemModes) {
    struct Case {
        const char* what;
        int mode, step;
        std::vector<float> ranges;
        std::vector<int> kept;
    };
    // In the expected positions a run of zeros shrinks to its first and last item: zeros at 0 to 2
    // leave 0 and 2, while a run of two stays whole. The tilted row with step 5 still keeps both
    // of its ranges, at 2 and 6.
    const Case cases[] = {
        {"level, step 2", 1, 2, {0, 0, 0, 1, 1, 1, 0, 0, 2}, {0, 2, 3, 5, 6, 7, 8}},
        {"level, step 1", 1, 1, {1, 1, 1, 0, 0, 0, 1}, {0, 1, 2, 3, 5, 6}},
        {"level, NaN passed over", 1, 1, {1, NAN, 1}, {0, 2}},
        {"level, last always", 1, 3, {1, 5, 5}, {0, 2}},
        {"tilted", 2, 5, {0, 0, 1, 0, 0, 0, 2, 0}, {0, 1, 2, 3, 5, 6, 7}},
        {"tilted, no ranges", 2, 1, {0, 0, 0, 0}, {0, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(kept(thinDepthScan(scan(c.ranges), c.mode, c.step)), c.kept) << c.what;
    EXPECT_TRUE(thinDepthScan({}, 1, 3).empty());
}

}  // namespace

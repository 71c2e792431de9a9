// Floor detection: histogram weights and bins, peaks and floor splits.
#include "mapping/floors/FloorDetector.h"
#include "tests/mapping/common/FilledStore.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::varnelcore::mapping;
using namespace qz::varnelcore::mapping::test;

namespace {

// Bin number -> weight of the published histogram.
std::map<int, float> binsOf(const FloorDetector& d)
{
    // Bins without weight are left out below, so the size of the result counts just the filled
    // ones.
    const FloorHeightHistogram h = d.histogram();
    std::map<int, float> out;
    // A bin is numbered by its centre, half a bin above its lower edge: with 0.5 m bins and a
    // lower edge of -0.25 m the first number is -0.5 + 0.5 = 0. Rounding absorbs the float error.
    const int first = int(std::lround(h.lowerEdge / h.binSize + 0.5f));
    for (size_t i = 0; i < h.bins.size(); ++i) {
        if (h.bins[i] != 0)
            out[first + int(i)] = h.bins[i];
    }
    return out;
}

}  // namespace

TEST(FloorDetector, SamplesFallIntoTheTwoBinsAroundTheirHeight)
{
    // Bins are 0.5 m apart and a sample adds its weight to both bins around its height: 10000 m
    // gives 20000 and 20001. In the third case the first pose moves 1 m on the level and counts 1,
    // the second climbs 10 cm and counts 0.1, hence 1.1 in each bin.
    struct Case {
        std::vector<Pose6> poses;
        std::map<int, float> bins;
        const char* what;
    } cases[] = {
        // After a reset the previous pose is the origin: a height change of
        // more than 5 cm makes the first sample count 0.1.
        {{{1, 0, 0.1, 0, 0, 0}}, {{0, 0.1f}, {1, 0.1f}}, "z = 0.1"},
        {{{1, 0, -0.1, 0, 0, 0}}, {{-1, 0.1f}, {0, 0.1f}}, "z = -0.1"},
        {{{1, 0, 0, 0, 0, 0}, {2, 0, 0.1, 0, 0, 0}}, {{0, 1.1f}, {1, 1.1f}}, "moved level, then up"},
        {{{1, 0, 25000, 0, 0, 0}}, {{20000, 0.1f}, {20001, 0.1f}}, "clamped to 10000 m"},
        {{{1, 0, NAN, 0, 0, 0}}, {}, "NaN height not counted"},
        // After a reset a key frame at (0.01, 0.01, 0) stands still against the origin.
        {{{0.01, 0.01, 0, 0, 0, 0}}, {{0, 0.1f}, {1, 0.1f}}, "still against the zero pose"},
    };
    for (const Case& c : cases) {
        FloorDetector d;
        for (const Pose6& p : c.poses)
            d.addHeightSample(p);
        d.recomputeFloors();
        const auto got = binsOf(d);
        // The loop below looks up the expected bins only, so this size check is what catches extra
        // ones; for the NaN case it is the whole test.
        ASSERT_EQ(got.size(), c.bins.size()) << c.what;
        for (const auto& [k, w] : c.bins) {
            ASSERT_TRUE(got.count(k)) << c.what << " bin " << k;
            EXPECT_NEAR(got.at(k), w, 1e-5) << c.what << " bin " << k;
        }
    }

    // Ten key frames standing still: 1.0 for the first, 0.1 for each other.
    FloorDetector d;
    for (int i = 0; i < 10; ++i)
        d.addHeightSample({1, 0, 0, 0, 0, 0});
    d.recomputeFloors();
    EXPECT_NEAR(binsOf(d)[0], 1.9f, 1e-5);
    std::vector<FloorInfo> floors;
    int32_t current = -1;
    floors = d.floors(current);
    ASSERT_EQ(floors.size(), 1u);  // smoothed peak below 8: one floor
    EXPECT_EQ(floors[0].id, 0);
    EXPECT_EQ(floors[0].lowerHeight, 0.0f);
    EXPECT_EQ(floors[0].upperHeight, 0.0f);
    EXPECT_EQ(floors[0].weight, 1.0f);
}

TEST(FloorDetector, TwoFloorsOfAWalk)
{
    FilledStore data;
    data.addMap(1);
    data.setActive(1, {1});
    // Level steps of 1 m count 1 each, the first measured from the origin, so bins 0 and 1 get 40.
    for (int i = 1; i <= 40; ++i)
        data.addKeyFrame(1, uint64_t(i), i, {float(i), 0, 0});
    // Key frame 41 climbs 3 m and counts 0.1, the other 39 count 1: 39.1 in bins 6 and 7.
    for (int i = 41; i <= 80; ++i)
        data.addKeyFrame(1, uint64_t(i), i, {float(i), 0, 3});

    FloorDetector d;
    d.rebuild(data.store);
    const auto bins = binsOf(d);
    EXPECT_NEAR(bins.at(0), 40.0f, 1e-3);
    EXPECT_NEAR(bins.at(1), 40.0f, 1e-3);
    EXPECT_NEAR(bins.at(6), 39.1f, 1e-3);
    EXPECT_NEAR(bins.at(7), 39.1f, 1e-3);
    EXPECT_EQ(d.histogram().totalWeight, 158u);

    int32_t current = -1;
    const std::vector<FloorInfo> floors = d.floors(current);
    ASSERT_EQ(floors.size(), 2u);
    EXPECT_EQ(floors[0].id, 0);
    EXPECT_NEAR(floors[0].middleHeight, 0.0f, 1e-5);
    EXPECT_NEAR(floors[0].lowerHeight, -0.25f, 1e-5);
    EXPECT_NEAR(floors[0].upperHeight, 1.25f, 1e-5);
    // The 40 cancels: 1 - 0.2042079 / 0.8544468 = 0.761.
    EXPECT_NEAR(floors[0].weight, 1.0f - (0.2042079f * 40) / ((0.2042079f + 0.44603103f + 0.2042079f) * 40), 1e-4);
    EXPECT_NEAR(floors[0].weight, 0.76f, 0.01f);
    // Ids are not list positions: the second floor is 7, and `current` below holds that id, not
    // index 1.
    EXPECT_EQ(floors[1].id, 7);
    EXPECT_NEAR(floors[1].middleHeight, 3.0f, 1e-5);
    EXPECT_NEAR(floors[1].lowerHeight, 1.25f, 1e-5);
    EXPECT_NEAR(floors[1].upperHeight, 3.75f, 1e-5);
    EXPECT_NEAR(floors[1].weight, 1.0f, 1e-6);
    EXPECT_EQ(current, 7);
    FloorInfo f;
    EXPECT_TRUE(d.findCurrentFloor(f));
    EXPECT_EQ(f.id, 7);

    // Walking back down: update adds only the new key frames and follows.
    for (int i = 81; i <= 90; ++i)
        data.addKeyFrame(1, uint64_t(i), i, {float(i), 0, 0});
    d.update(data.store);
    EXPECT_TRUE(d.findCurrentFloor(f));
    EXPECT_EQ(f.id, 0);
    // The step down from 3 m counts 0.1 and the nine level ones 1 each, which adds 9.1; counting
    // the old key frames again would give more.
    EXPECT_NEAR(binsOf(d).at(0), 40.0f + 9.1f, 1e-3);
}

TEST(FloorDetector, PeaksPlateausAndEdges)
{
    using V = std::vector<float>;
    // A plateau gives one peak, at its middle index rounded down: (1 + 2) / 2 = 1, (1 + 3) / 2 =
    // 2. An end bin has only one neighbour to beat.
    struct Case {
        V s;
        std::vector<int> peaks;
        const char* what;
    } cases[] = {
        {{0, 10, 10, 5}, {1}, "plateau of two: lower index"},
        {{0, 10, 10, 10, 5}, {2}, "plateau of three: middle"},
        {{10, 5, 9}, {0, 2}, "first and last bins"},
        {{0, 7.9f, 0}, {}, "below 8"},
        {{0, 8, 0}, {1}, "exactly 8"},
        {{0, 10, 10, 12, 0}, {3}, "rising plateau is no peak"},
        {{0, 10, NAN, 5}, {}, "NaN ends the plateau"},
        {{}, {}, "empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloorDetector::detectFloorPeaks(c.s), c.peaks) << c.what;
}

TEST(FloorDetector, CurrentFloorAfterReset)
{
    FloorDetector d;
    FloorInfo f;
    // A leftover value shows that the output is reset even though the call returns false.
    f.id = 5;
    EXPECT_FALSE(d.findCurrentFloor(f));
    EXPECT_EQ(f.id, 0);
    EXPECT_EQ(f.lowerHeight, 0.0f);
    EXPECT_EQ(f.upperHeight, 0.0f);
    EXPECT_EQ(f.middleHeight, 0.0f);
    EXPECT_EQ(f.weight, 1.0f);
}

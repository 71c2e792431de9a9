// The pose jump filter and the scan segment filter.
#include "mapping/builders/PoseJumpFilter.h"
#include "mapping/builders/ScanSegmentFilter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::varnelcore::mapping;

namespace {

std::vector<bool> runJumpFilter(const std::vector<double>& xs)
{
    PoseJumpFilter f;
    std::vector<bool> out;
    for (double x : xs)
        out.push_back(f.accept(Pose6{x, 0, 0, 0, 0, 0}));
    return out;
}

// 360 beams in a ring at 3 m (neighbours about 5 cm apart), with some beams
// replaced by the given ranges.
ScanBeams ringWith(const std::vector<std::pair<size_t, float>>& replaced)
{
    ScanBeams b;
    for (int i = 0; i < 360; ++i) {
        b.range.push_back(3.0f);
        b.angle.push_back(float(-M_PI + i * M_PI / 180.0));
        b.valid.push_back(1);
    }
    for (auto [i, r] : replaced)
        b.range[i] = r;
    return b;
}

}  // namespace

TEST(PoseJumpFilter, ShortConfirmedJumpIsAcceptedOnConfirmation)
{
    EXPECT_EQ(runJumpFilter({0, 6, 6.5, 6.6}), (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(runJumpFilter({0, 1, 2, 4.9}), (std::vector<bool>{true, true, true, true}));
}

TEST(PoseJumpFilter, SteadyFarMovesAreAcceptedAfterTenRejections)
{
    std::vector<double> xs{0};
    for (int i = 2; i <= 14; ++i)
        xs.push_back(3.0 * i);  // 6, 9, ... 42
    const std::vector<bool> got = runJumpFilter(xs);
    EXPECT_TRUE(got[0]);
    for (int i = 1; i <= 10; ++i)
        EXPECT_FALSE(got[i]) << xs[i];
    EXPECT_TRUE(got[11]) << xs[11];  // x = 36
    EXPECT_TRUE(got[12]);
    EXPECT_TRUE(got[13]);
}

TEST(ScanSegmentFilter, LoneCloseBeamsGoFarOnesStay)
{
    const ScanSegmentFilter f;
    struct Case {
        std::vector<std::pair<size_t, float>> replaced;
        std::vector<size_t> removed;
        const char* what;
    } cases[] = {
        {{{100, 5.0f}}, {100}, "lone beam at 5 m"},
        {{{100, 35.0f}}, {}, "lone beam beyond the protected range"},
        {{}, {}, "a closed ring"},
        // Two single beams 0.17 m apart keep each other across the beam
        // between them; that one (8 m) is alone and goes.
        {{{100, 5.0f}, {101, 8.0f}, {102, 5.0f}}, {101}, "pair across a segment"},
        {{{100, 5.0f}, {101, 8.0f}, {102, 6.0f}}, {100, 101, 102}, "three lone beams"},
    };
    for (const Case& c : cases) {
        ScanBeams b = ringWith(c.replaced);
        const int n = f.apply(b);
        EXPECT_EQ(n, int(c.removed.size())) << c.what;
        for (size_t i = 0; i < b.size(); ++i) {
            const bool expectRemoved = std::find(c.removed.begin(), c.removed.end(), i) != c.removed.end();
            EXPECT_EQ(b.valid[i] == 0, expectRemoved) << c.what << " beam " << i;
        }
    }
}

TEST(ScanSegmentFilter, ShortScansAndDistances)
{
    ScanBeams b;
    for (int i = 0; i < 8; ++i) {
        b.range.push_back(i % 2 ? 1.0f : 9.0f);
        b.angle.push_back(i * 0.7f);
        b.valid.push_back(1);
    }
    EXPECT_EQ(ScanSegmentFilter().apply(b), 0);
    EXPECT_EQ(std::count(b.valid.begin(), b.valid.end(), 1), 8);
    EXPECT_EQ(ScanSegmentFilter::beamDistanceSq(b, 8, 0), 1000000.0f);
    // Beams 1 m and 9 m on the same bearing: 64 m² apart (fixed-point cosine
    // of 0 is 4095/4096).
    b.angle[1] = b.angle[0];
    EXPECT_NEAR(ScanSegmentFilter::beamDistanceSq(b, 0, 1), 64.0f, 0.01f);
}

/*
 * Tests the operations on lists of id ranges whose two ends are both included. Lists stay sorted
 * and free of overlaps, yet ranges that merely touch remain separate entries. Several cases reach
 * the largest 64-bit id, where adding one would wrap.
 */
#include "remote/store/IdRange.h"

#include <gtest/gtest.h>

using namespace qz::varnelcore::tools::remote::datatype;

namespace {

constexpr uint64_t kMax = ~uint64_t(0);

TEST(IdRange, AddMergesOverlapsButKeepsTouchingRangesApart) {
    IdRangeList l{{1, 5}};
    idRangeAdd(l, {6, 9});
    EXPECT_EQ(l, (IdRangeList{{1, 5}, {6, 9}}));
    idRangeAdd(l, {4, 7});
    EXPECT_EQ(l, (IdRangeList{{1, 9}}));
    idRangeAdd(l, {20, 10});  // inverted: nothing
    EXPECT_EQ(l, (IdRangeList{{1, 9}}));
    idRangeAdd(l, {30, 40});
    idRangeAdd(l, {15, 16});
    idRangeAdd(l, {0, 0});
    EXPECT_EQ(l, (IdRangeList{{0, 0}, {1, 9}, {15, 16}, {30, 40}}));
    // Overlaps {1, 9}, {15, 16} and {30, 40}, so all three become {1, 40}. {0, 0} only touches the
    // result and stays apart.
    idRangeAdd(l, {8, 35});  // swallows several
    EXPECT_EQ(l, (IdRangeList{{0, 0}, {1, 40}}));
    idRangeAdd(l, {100, kMax});
    EXPECT_EQ(l.back(), (IdRange{100, kMax}));
}

TEST(IdRange, Subtract) {
    struct Case {
        IdRangeList a, b, expected;
    };
    const Case cases[] = {
        {{{1, 9}}, {{3, 4}}, {{1, 2}, {5, 9}}},
        {{{1, 9}}, {{1, 3}}, {{4, 9}}},
        {{{1, 9}}, {{7, 12}}, {{1, 6}}},
        {{{1, 9}}, {{0, 20}}, {}},
        {{{1, 3}, {5, 9}, {12, 14}}, {{2, 6}, {8, 8}, {13, 13}}, {{1, 1}, {7, 7}, {9, 9}, {12, 12}, {14, 14}}},
        {{{0, kMax}}, {{0, 0}, {kMax, kMax}}, {{1, kMax - 1}}},
        {{{5, 6}}, {}, {{5, 6}}},
    };
    for (const auto& c : cases) {
        // Subtraction works in place, so it needs a copy of the constant case.
        IdRangeList a = c.a;
        idRangeSubtract(a, c.b);
        EXPECT_EQ(a, c.expected);
    }
}

TEST(IdRange, CountsSaturateAndTopTakesHighestFirst) {
    EXPECT_EQ(idRangeSize({0, kMax}), kMax);
    EXPECT_EQ(idRangeSize({5, 4}), 0u);
    // The true count is 2^64, which would wrap to 0; it stops at the largest value instead.
    EXPECT_EQ(idRangeCount({{0, kMax - 1}, {kMax, kMax}}), kMax);
    EXPECT_EQ(idRangeCount({{1, 100}, {201, 1000}}), 900u);

    IdRangeList out;
    EXPECT_EQ(idRangeTakeTop({{1, 100}, {201, 1000}}, 500, out), 500u);
    EXPECT_EQ(out, (IdRangeList{{501, 1000}}));
    // Counting from the top: 10 + 800 leaves 40 ids to take from {1, 100}, namely 61 to 100. The
    // result is still in ascending order.
    EXPECT_EQ(idRangeTakeTop({{1, 100}, {201, 1000}, {2000, 2009}}, 850, out), 850u);
    EXPECT_EQ(out, (IdRangeList{{61, 100}, {201, 1000}, {2000, 2009}}));
    EXPECT_EQ(idRangeTakeTop({{0, kMax}}, 3, out), 3u);
    EXPECT_EQ(out, (IdRangeList{{kMax - 2, kMax}}));
    EXPECT_EQ(idRangeTakeTop({{1, 5}}, 0, out), 0u);
    EXPECT_TRUE(out.empty());

    std::vector<uint64_t> seen;
    forEachIdInRange({kMax - 1, kMax}, [&](uint64_t id) {
        seen.push_back(id);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<uint64_t>{kMax - 1, kMax}));
}

TEST(IdRange, RequestJoinsSingleIdsThatContinueThePreviousEntry) {
    // 6 and 7 extend {1, 5}. {10, 12} also continues the entry before it, but it is not a single
    // id and stays separate.
    EXPECT_EQ(idRangesForRequest({{1, 5}, {6, 6}, {7, 7}, {9, 9}, {10, 12}}), (IdRangeList{{1, 7}, {9, 9}, {10, 12}}));
    EXPECT_EQ(idRangesForRequest({{3, 3}, {4, 4}}), (IdRangeList{{3, 4}}));
    EXPECT_TRUE(idRangesForRequest({}).empty());
}

}  // namespace

// Grid-cell areas: boundaries inside, empty boxes, capsules of degenerate
// segments and radii, and NaN points.
#include "norg/features/algorithm/GridCellHelper.h"

#include "norg/core/log/LogSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace norg::algorithm::GridCellHelper;

namespace {

// Every ordered comparison with NaN is false. A test that asks whether a point is inside therefore
// rejects it, while one that only looks for a reason to call it outside would let it in.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(GridCellHelper, BoxContainsAndIntersects) {
    const AABB2D box(0, 0, 2, 1);
    struct Case {
        Point2f p;
        bool inside;
    };
    const Case points[] = {{{0, 0}, true},     {{2, 1}, true},   {{1, 0.5f}, true}, {{2.001f, 0.5f}, false},
                           {{kNaN, 0.5f}, false}, {{1, kNaN}, false}};
    for (const auto& c : points) EXPECT_EQ(box.contains(c.p), c.inside) << c.p.transpose();

    EXPECT_TRUE(box.intersects(AABB2D(2, 1, 3, 3)));  // touching corner
    EXPECT_FALSE(box.intersects(AABB2D(2.1f, 0, 3, 1)));
    // A box without width intersects nothing, whichever side asks, although it lies within the
    // other box. It still contains the points on its line, so contains must not depend on the box
    // having an area.
    const AABB2D zeroWidth(1, 0, 1, 1);
    EXPECT_FALSE(box.intersects(zeroWidth));
    EXPECT_FALSE(zeroWidth.intersects(box));
    EXPECT_TRUE(zeroWidth.contains({1, 0.5f}));
    EXPECT_TRUE(AABB2D().isEmpty());
    EXPECT_FALSE(AABB2D().intersects(box));
}

TEST(GridCellHelper, OwnsItsLogSource) {
    EXPECT_EQ(logSource().name(), "qz.algorithm.motion.gridcellhelper");
}

TEST(GridCellHelper, BoxMerge) {
    AABB2D box(0, 0, 1, 1);
    box.merge(AABB2D());
    EXPECT_EQ(box.minX, 0);
    EXPECT_EQ(box.maxX, 1);
    // Merging a box with itself must leave it as it was, even though source and target are the
    // same object.
    box.merge(box);
    EXPECT_EQ(box.maxY, 1);
    box.merge(AABB2D(-1, 0.5f, 0.5f, 3));
    EXPECT_EQ(box.minX, -1);
    EXPECT_EQ(box.minY, 0);
    EXPECT_EQ(box.maxX, 1);
    EXPECT_EQ(box.maxY, 3);
    // An empty box adds nothing to a merge and takes over the other box's bounds when it is the
    // target: minX becomes 2 and is not held down by its earlier value.
    AABB2D empty;
    empty.merge(AABB2D(2, 3, 4, 5));
    EXPECT_EQ(empty.minX, 2);
    EXPECT_EQ(empty.maxY, 5);
}

TEST(GridCellHelper, CircleContainsAndIntersects) {
    const BoundingCircle circle({0, 0}, 1);
    EXPECT_TRUE(circle.contains({1, 0}));
    EXPECT_TRUE(circle.contains({0, -1}));
    // The squared distance is 0.5625 + 0.5625 = 1.125, above 1, although the point is within the
    // circle's bounding square.
    EXPECT_FALSE(circle.contains({0.75f, 0.75f}));
    EXPECT_FALSE(circle.contains({kNaN, 0}));
    EXPECT_FALSE(circle.intersects(AABB2D(0.8f, 0.8f, 2, 2)));  // nearest corner at sqrt(1.28)
    EXPECT_TRUE(circle.intersects(AABB2D(0.5f, 0.5f, 2, 2)));
    EXPECT_TRUE(circle.intersects(AABB2D(0.5f, -5, 2, 5)));     // spans the centre's row
    EXPECT_FALSE(circle.intersects(AABB2D(1.01f, -5, 2, 5)));
    EXPECT_FALSE(circle.intersects(AABB2D()));
}

TEST(GridCellHelper, OrientedBox) {
    OBB2D body;
    body.build({0, 0}, {2, 2}, 0.5f);  // diagonal, half width 0.5
    EXPECT_TRUE(body.contains({1, 1}));
    EXPECT_TRUE(body.contains({0.1f, 0.1f}));
    EXPECT_FALSE(body.contains({2, 0}));
    EXPECT_FALSE(body.contains({-0.2f, -0.2f}));  // beyond the segment's start
    // The local frame has its origin at the middle of the segment and x along it, so the end (2,
    // 2) lands at half the length, about 1.414, with y 0.
    const Point2f local = body.toLocal(Point2f(2, 2));
    EXPECT_NEAR(local.x(), std::sqrt(8.0f) / 2, 1e-5f);
    EXPECT_NEAR(local.y(), 0, 1e-5f);
    // The bounding boxes overlap, the boxes themselves do not.
    EXPECT_FALSE(body.intersects(AABB2D(1.8f, -0.5f, 2.5f, 0.2f)));
    // This box lies wholly inside the body and no edges cross, so a test of edge crossings alone
    // would miss it.
    EXPECT_TRUE(body.intersects(AABB2D(0.9f, 0.9f, 1.1f, 1.1f)));
    OBB2D across;
    across.build({0, 2}, {2, 0}, 0.1f);
    EXPECT_TRUE(body.intersects(across));
    OBB2D apart;
    // Along the body's length the two still overlap. They part only across its width, where the
    // body ends at 0.5 and this box starts near 2.12 less its own end.
    apart.build({3, 0}, {4, -1}, 0.1f);
    EXPECT_FALSE(body.intersects(apart));
    EXPECT_TRUE(OBB2D().getBoundingBox().isEmpty());
}

TEST(GridCellHelper, Capsule) {
    const OrientedCircleEndsBoundingArea capsule({0, 0}, {4, 0}, 1);
    struct Case {
        Point2f p;
        bool inside;
    };
    // The ends are round: (-0.8, 0.8) is about 1.13 from the start and outside, while (4.6, 0.6)
    // is about 0.85 from the end and inside.
    const Case cases[] = {{{-1, 0}, true},  {{5, 0}, true},        {{2, 1}, true},    {{2, -1}, true},
                          {{2, 1.01f}, false}, {{-0.8f, 0.8f}, false}, {{4.6f, 0.6f}, true}, {{kNaN, 0}, false}};
    for (const auto& c : cases) EXPECT_EQ(capsule.contains(c.p), c.inside) << c.p.transpose();
    EXPECT_EQ(capsule.getBoundingBox().minX, -1);
    EXPECT_EQ(capsule.getBoundingBox().maxX, 5);
    EXPECT_TRUE(capsule.intersects(AABB2D(1.5f, 0.9f, 2.5f, 3)));
    EXPECT_FALSE(capsule.intersects(AABB2D(1.5f, 1.1f, 2.5f, 3)));

    // A zero-length segment is its circle.
    const OrientedCircleEndsBoundingArea dot({1, 1}, {1, 1}, 0.5f);
    EXPECT_TRUE(dot.contains({1.5f, 1}));
    // The offset of 0.4 on both axes is a distance of about 0.57, beyond the radius of 0.5.
    EXPECT_FALSE(dot.contains({1.4f, 1.4f}));
    EXPECT_TRUE(dot.intersects(AABB2D(1.2f, 1.2f, 2, 2)));

    // A negative radius contains nothing, not even the segment itself.
    const OrientedCircleEndsBoundingArea negative({0, 0}, {4, 0}, -1);
    // Comparing squared distances alone would accept all four points, because the square of -1 is
    // 1. The sign of the radius has to count as well.
    for (const Point2f& p : {Point2f(0, 0), Point2f(2, 0), Point2f(4, 0), Point2f(2, 0.5f)})
        EXPECT_FALSE(negative.contains(p)) << p.transpose();
}

}  // namespace

/*
 * Checks that the bounding box of a thick segment follows from its end points and half width, and
 * that a RectangleArea derives the box afresh when it is copied, assigned or moved.
 */
#include "norg/core/OrientedRectangle.h"
#include "norg/features/artifact_provider/RectangleArea.h"

#include <gtest/gtest.h>

using norg::core::OrientedRectangleF;
using norg::features::artifact_provider::ArtifactUsage;
using norg::features::artifact_provider::RectangleArea;

TEST(OrientedRectangle, BoundingBoxCoversBothSidesOfTheSegment)
{
    struct Case {
        const char* name;
        float sx, sy, ex, ey, hw;
        float x, y, w, h;
    };
    // The half width spreads across the segment, not past its ends: from (1,1) to (1,4) with 0.5,
    // x runs from 0.5 to 1.5 while y stays 1 to 4. A zero-length segment has no direction and is
    // spread in y, so (3,3) with 2 gives y from 1 to 5 and no width.
    const Case cases[] = {
        {"horizontal", 0, 0, 2, 0, 1, 0, -1, 2, 2},
        {"vertical", 1, 1, 1, 4, 0.5f, 0.5f, 1, 1, 3},
        {"zero length is a vertical bar", 3, 3, 3, 3, 2, 3, 1, 0, 4},
        {"reversed segment", 2, 0, 0, 0, 1, 0, -1, 2, 2},
        {"default is all zero", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrientedRectangleF r(c.sx, c.sy, c.ex, c.ey, c.hw);
        EXPECT_NEAR(r.boundingBox.x, c.x, 1e-6);
        EXPECT_NEAR(r.boundingBox.y, c.y, 1e-6);
        EXPECT_NEAR(r.boundingBox.width, c.w, 1e-6);
        EXPECT_NEAR(r.boundingBox.height, c.h, 1e-6);
    }
    // A diagonal band: the box reaches halfwidth*sin45 beyond each end.
    const OrientedRectangleF d(0, 0, 1, 1, 1);
    EXPECT_NEAR(d.boundingBox.x, -0.70710678f, 1e-6);
    EXPECT_NEAR(d.boundingBox.width, 1 + 2 * 0.70710678f, 1e-5);
}

TEST(RectangleArea, DefaultAndCopiesRecomputeTheStaleBox)
{
    const RectangleArea def;
    EXPECT_EQ(def.id, 0u);
    EXPECT_EQ(def.usage, ArtifactUsage::MaintenanceArea);
    EXPECT_TRUE(def.metadata.empty());

    RectangleArea a;
    a.shape.ex = 2;
    a.shape.halfwidth = 1; // box left stale on purpose
    const RectangleArea copy(a);
    EXPECT_FLOAT_EQ(copy.shape.boundingBox.height, 2);
    RectangleArea assigned;
    assigned = a;
    EXPECT_FLOAT_EQ(assigned.shape.boundingBox.width, 2);
    // The move comes last because a is the source of the copy and the assignment above.
    RectangleArea moved(std::move(a));
    EXPECT_FLOAT_EQ(moved.shape.boundingBox.y, -1);
    EXPECT_EQ(moved, assigned);
}

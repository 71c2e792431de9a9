// Sanity check against MRPT's own occupancy grid on the same scans: the
// fixed-point trigonometry and the sliding window must not change the map.
#include "GridTestUtil.h"
#include "SyntheticScene.h"

#include <mrpt/maps/COccupancyGridMap2D.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::varnelcore::mapping;
using namespace qz::varnelcore::mapping::test;

TEST(MrptComparisonTest, SameScansGiveOverlappingMaps)
{
    // Walls mid-cell: a wall on a cell boundary flips rows on rounding noise.
    const SyntheticRoom room(14.02, 9.03);
    const float res = 0.05f;
    mrpt::maps::COccupancyGridMap2D theirs(-18, 18, -13, 13, res);
    COccupancyGridMap2D ours(-18, 18, -13, 13, res);

    const size_t rays = 541;
    const float aperture = 4.712389f;
    for (const ScenePose& p : room.trajectory(150)) {
        mrpt::obs::CObservation2DRangeScan plain;
        plain.aperture = aperture;
        plain.rightToLeft = true;
        plain.resizeScan(rays);
        AngledRangeScan angled;
        angled.resizeScan(rays);
        angled.useRayAngles = true;
        for (size_t i = 0; i < rays; ++i) {
            // MRPT's rays start at -aperture/2 and step by aperture / N.
            const float a = -aperture / 2 + aperture * static_cast<float>(i) / static_cast<float>(rays);
            const float r = static_cast<float>(room.cast(p.x, p.y, p.yaw + a));
            const bool valid = r < 25.0f;
            plain.setScanRange(i, valid ? r : 0.0f);
            plain.setScanRangeValidity(i, valid);
            angled.setScanRange(i, valid ? r : 0.0f);
            angled.setScanRangeValidity(i, valid);
            angled.rayAngles.push_back(a);
        }
        const mrpt::poses::CPose3D pose(p.x, p.y, 0, p.yaw, 0, 0);
        ASSERT_TRUE(theirs.insertObservation(plain, pose));
        ASSERT_TRUE(ours.insertObservation(angled, pose));
    }
    ASSERT_EQ(theirs.getSizeX(), ours.columnCount());
    ASSERT_EQ(theirs.getSizeY(), ours.rowCount());
    ASSERT_NEAR(theirs.getXMin(), ours.xMin(), 1e-4);

    // Intersection over union of the occupied and of the free cells.
    size_t occBoth = 0, occAny = 0, freeBoth = 0, freeAny = 0;
    for (uint32_t cy = 0; cy < ours.rowCount(); ++cy)
        for (uint32_t cx = 0; cx < ours.columnCount(); ++cx) {
            const float pt = theirs.getCell(cx, cy);
            const GridCell v = ours.cell(cx, cy);
            const bool occT = pt < 0.5f, occO = v < 0, freeT = pt > 0.5f, freeO = v > 0;
            occBoth += occT && occO;
            occAny += occT || occO;
            freeBoth += freeT && freeO;
            freeAny += freeT || freeO;
        }
    ASSERT_GT(occAny, 1000u);
    ASSERT_GT(freeAny, 50000u);
    const double occOverlap = static_cast<double>(occBoth) / occAny;
    const double freeOverlap = static_cast<double>(freeBoth) / freeAny;
    RecordProperty("occupied_overlap", std::to_string(occOverlap));
    RecordProperty("free_overlap", std::to_string(freeOverlap));
    std::printf("occupied overlap %.4f (%zu cells), free overlap %.4f (%zu cells)\n", occOverlap, occAny,
                freeOverlap, freeAny);
    EXPECT_GE(occOverlap, 0.75);
    EXPECT_GE(freeOverlap, 0.97);
}

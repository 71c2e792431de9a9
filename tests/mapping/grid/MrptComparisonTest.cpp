// Sanity check against MRPT's own occupancy grid on the same scans: the
// fixed-point trigonometry and the sliding window must not change the map.
#include "GridTestUtil.h"
#include "SyntheticScene.h"

#include <mrpt/maps/COccupancyGridMap2D.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace qz::varnelcore::mapping;
using namespace qz::varnelcore::mapping::test;

namespace {

struct Overlap {
    double occupied = 0, free = 0;
    size_t occupiedCells = 0, freeCells = 0;
};

// Inserts the same walk through a room into MRPT's grid and ours; `tune`
// sets up ours as the system does.
Overlap overlapAfterWalk(const std::function<void(COccupancyGridMap2D&, mrpt::maps::COccupancyGridMap2D&)>& tune)
{
    // Walls mid-cell: a wall on a cell boundary flips rows on rounding noise.
    const SyntheticRoom room(14.02, 9.03);
    const float res = 0.05f;
    mrpt::maps::COccupancyGridMap2D theirs(-18, 18, -13, 13, res);
    COccupancyGridMap2D ours(-18, 18, -13, 13, res);
    tune(ours, theirs);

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
        EXPECT_TRUE(theirs.insertObservation(plain, pose));
        EXPECT_TRUE(ours.insertObservation(angled, pose));
    }
    EXPECT_EQ(theirs.getSizeX(), ours.columnCount());
    EXPECT_EQ(theirs.getSizeY(), ours.rowCount());
    EXPECT_NEAR(theirs.getXMin(), ours.xMin(), 1e-4);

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
    Overlap o;
    o.occupiedCells = occAny;
    o.freeCells = freeAny;
    o.occupied = occAny ? static_cast<double>(occBoth) / occAny : 0;
    o.free = freeAny ? static_cast<double>(freeBoth) / freeAny : 0;
    return o;
}

} // namespace

TEST(MrptComparisonTest, SameScansGiveOverlappingMaps)
{
    const Overlap o = overlapAfterWalk([](COccupancyGridMap2D&, mrpt::maps::COccupancyGridMap2D&) {});
    ASSERT_GT(o.occupiedCells, 1000u);
    ASSERT_GT(o.freeCells, 50000u);
    RecordProperty("occupied_overlap", std::to_string(o.occupied));
    RecordProperty("free_overlap", std::to_string(o.free));
    std::printf("occupied overlap %.4f (%zu cells), free overlap %.4f (%zu cells)\n", o.occupied, o.occupiedCells,
                o.free, o.freeCells);
    EXPECT_GE(o.occupied, 0.97);  // 0.9845 today
    EXPECT_GE(o.free, 0.999);     // 0.9998 today
}

TEST(MrptComparisonTest, SystemInsertionOptionsStayCloseToMrpt)
{
    // The options the map handle sets: tuned update, invalid rays not free,
    // the forced-free square. MRPT has neither of the first and last; its
    // invalid rays are not free either. The bounds are today's figures less
    // a small margin: a fault in the ray walk moves them well beyond it.
    const Overlap o = overlapAfterWalk([](COccupancyGridMap2D& ours, mrpt::maps::COccupancyGridMap2D& theirs) {
        ours.insertionOptions.tuneforBetterMapping = true;
        ours.insertionOptions.considerInvalidRangesAsFreeSpace = false;
        ours.insertionOptions.lidarForceFreeRadius = 0.1f;
        theirs.insertionOptions.considerInvalidRangesAsFreeSpace = false;
    });
    ASSERT_GT(o.occupiedCells, 1000u);
    ASSERT_GT(o.freeCells, 50000u);
    RecordProperty("occupied_overlap", std::to_string(o.occupied));
    RecordProperty("free_overlap", std::to_string(o.free));
    std::printf("system options: occupied overlap %.4f (%zu cells), free overlap %.4f (%zu cells)\n", o.occupied,
                o.occupiedCells, o.free, o.freeCells);
    EXPECT_GE(o.occupied, 0.94);  // 0.952 today
    EXPECT_GE(o.free, 0.998);     // 0.9989 today
}

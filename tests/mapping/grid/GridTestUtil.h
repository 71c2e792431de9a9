#pragma once
// Small helpers shared by the grid tests.
#include "mapping/grid/AngledRangeScan.h"
#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/grid/GridSnapshot.h"

#include <mrpt/poses/CPose3D.h>

#include <cmath>
#include <vector>

namespace qz::varnelcore::mapping::test {

// A scan with explicit per-ray angles (radians), every range valid unless
// listed in `invalid`.
inline AngledRangeScan makeScan(const std::vector<float>& ranges, const std::vector<float>& angles,
                                const std::vector<size_t>& invalid = {})
{
    AngledRangeScan scan;
    scan.resizeScan(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
        scan.setScanRange(i, ranges[i]);
        scan.setScanRangeValidity(i, true);
    }
    for (size_t i : invalid)
        scan.setScanRangeValidity(i, false);
    scan.rayAngles = angles;
    scan.useRayAngles = true;
    scan.aperture = 6.2831855f;
    return scan;
}

inline bool insertAt(COccupancyGridMap2D& grid, const mrpt::obs::CObservation& scan, double x, double y,
                     double yaw = 0.0)
{
    return grid.insertObservation(scan, mrpt::poses::CPose3D(x, y, 0, yaw, 0, 0));
}

// Logical cell of a point (floor), as the insertion computes it.
inline int cellX(const SlidingWindowGrid& g, float x)
{
    return static_cast<int>(std::floor((x - g.xMin()) / g.resolution()));
}
inline int cellY(const SlidingWindowGrid& g, float y)
{
    return static_cast<int>(std::floor((y - g.yMin()) / g.resolution()));
}

// All cells in logical order, read through a snapshot.
inline std::vector<GridCell> readAll(const SlidingWindowGrid& g)
{
    GridSnapshot snap(g);
    std::vector<GridCell> out;
    for (uint32_t r = 0; r < g.rowCount(); ++r) {
        const GridCell* row = snap.getRow(static_cast<int>(r));
        out.insert(out.end(), row, row + g.columnCount());
    }
    return out;
}

} // namespace qz::varnelcore::mapping::test

#pragma once
// Cell by cell comparison of two 2D maps of the same geometry.
#include "mapping/handle/OccupancyGrid2DRef.h"

#include <cstdint>
#include <vector>

namespace qz::varnelcore::mapping::test {

// Cells of two maps of the same geometry in the square of side `extent`
// centred on the origin.
struct CellComparison {
    uint64_t differing = 0;  // raw log-odds differ
    uint64_t known = 0;      // known in either map
    bool comparable = false; // both read, same geometry
};

inline CellComparison compareCells(OccupancyGrid2DRef& a, OccupancyGrid2DRef& b, float extent)
{
    CellComparison out;
    float ax, ay, bx, by;
    int ac, ar, bc, br;
    std::vector<uint8_t> ca, cb;
    const float h = extent / 2;
    if (!a.readCellsToVector(-h, -h, extent, extent, ax, ay, ac, ar, ca, false, true) ||
        !b.readCellsToVector(-h, -h, extent, extent, bx, by, bc, br, cb, false, true))
        return out;
    if (ax != bx || ay != by || ac != bc || ar != br || ca.size() != cb.size())
        return out;
    out.comparable = true;
    for (size_t i = 0; i < ca.size(); ++i) {
        out.differing += ca[i] != cb[i];
        out.known += ca[i] != 0 || cb[i] != 0;
    }
    return out;
}

}  // namespace qz::varnelcore::mapping::test

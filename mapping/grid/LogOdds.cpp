#include "mapping/grid/LogOdds.h"

#include <vector>  // the MRPT header below relies on it

#include <mrpt/maps/CLogOddsGridMapLUT.h>

#include <cmath>

namespace qz::varnelcore::mapping {

namespace {

// MRPT's tables match ours exactly (entry i + 127 for l2p, 128 entries for
// p2l); one instance, built on first use and shared by every grid.
const mrpt::maps::CLogOddsGridMapLUT<int8_t>& tables()
{
    static const mrpt::maps::CLogOddsGridMapLUT<int8_t> lut;
    return lut;
}

int tableIndex(GridCell cell)
{
    return cell < -127 ? 0 : cell + 127;
}

} // namespace

float cellToProbability(GridCell cell)
{
    return tables().logoddsTable[tableIndex(cell)];
}

uint8_t cellToGrey(GridCell cell)
{
    return tables().logoddsTable_255[tableIndex(cell)];
}

GridCell probabilityToCell(float p)
{
    if (std::isnan(p))
        p = 0.5f;
    p = p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
    const auto& t = tables().p2lTable;
    return t[static_cast<unsigned>(p * 127.0f)];
}

} // namespace qz::varnelcore::mapping

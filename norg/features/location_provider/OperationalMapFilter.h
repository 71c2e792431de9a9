#pragma once
// The operational map: the device's bitmap map cleaned near its virtual
// tracks. Cells within the expand radius of a track take the window-filtered
// value; cells within the force-purge radius of that same track become 127;
// all other cells keep their value. Cells are compared as signed bytes.
#include "norg/core/CoreTypes.h"
#include "norg/features/algorithm/GridCellHelper.h"
#include "norg/features/location_provider/Map.h"

#include <cstdint>
#include <vector>

namespace norg::features::location_provider {

struct OperationalMapFilterParameters {
    // Half width of the square window in cells; only odd values filter.
    std::int32_t windowSize = 1;
    float expandRadius = 0.8f;
    // 0 or less switches the forcing to 127 off.
    float forcePurgeRadius = -1.0f;
    // 0 median, 1 minimum then maximum, anything else fill filter.
    std::int32_t mode = 2;
};

// Filters a bitmap map in place (the map's timestamp becomes 0). True when
// processed or when there are no tracks; false, with the map untouched, when
// the map is not a bitmap map or its cells do not match its dimension.
bool filterOperationalMap(const std::vector<core::Line>& tracks, Map& map,
                          const OperationalMapFilterParameters& parameters);

std::vector<algorithm::GridCellHelper::OrientedCircleEndsBoundingArea> buildLineCapsules(
    const std::vector<core::Line>& lines, float radius);

// Window filters over rows x columns cells with half width c. Each leaves the
// cells unchanged unless their count is rows x columns and c is odd and the
// window fits the map.
void applyMedianFilter(std::int32_t rows, std::int32_t columns, std::int32_t c, std::vector<std::uint8_t>& cells);
void applyMinFilter(std::int32_t rows, std::int32_t columns, std::int32_t c, std::vector<std::uint8_t>& cells);
void applyMaxFilter(std::int32_t rows, std::int32_t columns, std::int32_t c, std::vector<std::uint8_t>& cells);
void applyFillFilter(std::int32_t rows, std::int32_t columns, std::int32_t c, std::vector<std::uint8_t>& cells);

}  // namespace norg::features::location_provider

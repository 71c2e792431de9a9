#include "mapping/comap/ComapOptions.h"

#include <cmath>

namespace qz::varnelcore::tools::remote {

namespace {

// Cells along one extent; 0 when the extent gives none (NaN, <= 0, absurd).
uint64_t cellsAlong(float extent, float resolution)
{
    const double n = std::ceil(double(extent / resolution));
    if (!(n >= 1.0) || n > double(kComapMaxCellCount))
        return 0;
    return uint64_t(n);
}

}  // namespace

bool validateGeneratingOptions(const LIDAR2DComapGeneratingOptions& o)
{
    if (!(o.resolution >= 0.01f && o.resolution <= 0.5f))
        return false;
    if (o.heightRangePresent &&
        (std::isnan(o.lowerHeight) || std::isnan(o.upperHeight) || o.lowerHeight > o.upperHeight))
        return false;
    const uint64_t columns = cellsAlong(o.extentX, o.resolution);
    const uint64_t rows = cellsAlong(o.extentY, o.resolution);
    if (columns == 0 || rows == 0)
        return false;
    return columns * rows <= kComapMaxCellCount;
}

}  // namespace qz::varnelcore::tools::remote

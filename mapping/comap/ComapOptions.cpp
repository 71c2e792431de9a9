#include "mapping/comap/ComapOptions.h"

#include <cmath>

namespace qz::varnelcore::tools::remote {

namespace {

// Cells along one extent, in double: NaN or below 1 when the extent gives none.
double cellsAlong(float extent, float resolution)
{
    return std::ceil(double(extent / resolution));
}

}  // namespace

ComapOptionsFault generatingOptionsFault(const LIDAR2DComapGeneratingOptions& o)
{
    if (!(o.resolution >= 0.01f && o.resolution <= 0.5f))
        return ComapOptionsFault::Resolution;
    if (o.heightRangePresent &&
        (std::isnan(o.lowerHeight) || std::isnan(o.upperHeight) || o.lowerHeight > o.upperHeight))
        return ComapOptionsFault::HeightRange;
    const double columns = cellsAlong(o.extentX, o.resolution);
    const double rows = cellsAlong(o.extentY, o.resolution);
    if (!(columns >= 1.0) || !(rows >= 1.0))
        return ComapOptionsFault::Size;
    // Each at most 2^30 before the product: the product then is exact in 64 bits.
    const double most = double(kComapMaxCellCount);
    if (columns > most || rows > most || uint64_t(columns) * uint64_t(rows) > kComapMaxCellCount)
        return ComapOptionsFault::TooManyCells;
    return ComapOptionsFault::None;
}

bool validateGeneratingOptions(const LIDAR2DComapGeneratingOptions& o)
{
    return generatingOptionsFault(o) == ComapOptionsFault::None;
}

}  // namespace qz::varnelcore::tools::remote

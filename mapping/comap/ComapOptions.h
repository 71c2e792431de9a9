#pragma once
// The options of one 2D map ("comap"), as the GUI fills them.
#include <cstdint>

namespace qz::varnelcore::tools::remote {

// Metres; the map is centred on the origin and spans extent / 2 each side.
struct LIDAR2DComapGeneratingOptions {
    float resolution = 0.05f;  // metres per cell, 0.01 .. 0.5
    float upperHeight = 0.0f;
    float lowerHeight = 0.0f;
    bool heightRangePresent = false;
    float extentY = 300.0f;
    float extentX = 300.0f;
    bool activeMapOnly = true;
};

// Largest number of cells a comap may have.
inline constexpr uint64_t kComapMaxCellCount = 0x40000000;

// True when the options describe a map that can be built: resolution in
// 0.01..0.5, a height range (if present) with lower <= upper and no NaN, and
// extents giving between 1 and kComapMaxCellCount cells (counted in 64 bits).
bool validateGeneratingOptions(const LIDAR2DComapGeneratingOptions& options);

// The first option that keeps the options from making a map, so that a
// refusal can name it; None when they can make one.
enum class ComapOptionsFault {
    None,
    Resolution,    // outside 0.01..0.5, or not a number
    HeightRange,   // present, with lower above upper or a bound not a number
    Size,          // an extent that gives no cell (not above 0, not a number)
    TooManyCells,  // more than kComapMaxCellCount cells at this resolution
};
ComapOptionsFault generatingOptionsFault(const LIDAR2DComapGeneratingOptions& options);

}  // namespace qz::varnelcore::tools::remote

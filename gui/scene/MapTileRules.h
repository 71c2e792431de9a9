#pragma once
// Rules of the 2D map tiles that need no engine: which tiles a rectangle
// touches, which texels and cells of one tile a block write covers, the grey
// level to texel colour mapping and the split of a large dirty area into
// squares read one at a time.

#include <cstdint>
#include <vector>

#include "norg/core/Rectangle.h"

namespace qz::varnelcore::mapping {
struct MapArea;
}

namespace qz::varnelcore::tools::remote::gui {

using norg::core::RectangleF;

// Each tile is a 128 x 128 texture; one texel per cell.
constexpr int kTileTexels = 128;

// Tile (tx, ty) packed in 64 bits: tx in the low half, ty in the high half.
constexpr std::uint64_t packTileKey(std::int32_t tx, std::int32_t ty) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(tx)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(ty)) << 32;
}
struct TileKeyHash {
  std::size_t operator()(std::uint64_t key) const {
    return static_cast<std::uint32_t>(key) + static_cast<std::uint32_t>(key >> 32);
  }
};

// All four values finite, width and height not negative.
bool usableRect(const RectangleF& r);
// The observed area of a map as a rectangle (min x, min y, extent).
RectangleF rectOfArea(const mapping::MapArea& area);

// Inclusive tile index range a rectangle touches. Tiles are centred on
// multiples of the tile size, so tile 0 spans -size / 2 .. size / 2.
struct TileRange {
  std::int32_t tx0 = 0, tx1 = -1, ty0 = 0, ty1 = -1;
};
// False (nothing to touch) when the rectangle or the tile size is unusable
// or an index does not fit in 32 bits.
bool tileRange(const RectangleF& clip, float tileW, float tileH, TileRange& out);
// Lower-left corner and extent of tile (tx, ty).
RectangleF tileRect(std::int32_t tx, std::int32_t ty, float tileW, float tileH);

// The part of one tile a block write covers: first texel row and column,
// first block row and column, and how many rows and columns to copy. The
// counts never reach past the 128 x 128 texture nor past the block.
struct TileWrite {
  int r0 = 0, c0 = 0;  // texel row (along +y) and column
  int t0 = 0, s0 = 0;  // block row and column
  int nr = 0, nc = 0;
};
// False when the tile and the clip do not overlap or the overlap starts
// outside the texture or the block.
bool planTileWrite(const RectangleF& tile, const RectangleF& block, const RectangleF& clip, int columns, int rows,
                   TileWrite& out);

// Grey level (0 occupied, 127 unknown, 254 free) to a shade and an alpha.
// 3D display: occupied cells opaque and in contrast to the background (bright
// over a dark one, dark over a light one), unknown and unsure cells
// (127..200) transparent, clearly free cells faint. 2D display: every level
// in its own shade, only unknown transparent.
struct TexelShade {
  std::uint8_t value = 0, alpha = 0;
};
TexelShade greyToShade(std::uint8_t grey, bool threeD, bool lightBackground = false);
// True when the ARGB colour is light (walls are then drawn dark over it).
bool isLightColour(std::uint32_t argb);

enum class TexelFormat { A1R5G5B5, R5G6B5, A8R8G8B8 };
// The texel in the texture's colour format (the 16-bit formats ignore alpha).
std::uint32_t packTexel(TexelShade shade, TexelFormat format);

// A dirty area of more cells than this is read in squares.
constexpr std::uint64_t kSingleReadMaxCells = 0x10000000;
constexpr int kReadSquareCells = 16384;
// Cells in a rectangle at resolution r (0 for an unusable one).
std::uint64_t cellCount(const RectangleF& rect, float resolution);
// Squares of 16384 r metres from the rectangle's lower-left corner, x
// varying fastest, each clipped to the rectangle; empty clips are left out.
std::vector<RectangleF> readSquares(const RectangleF& rect, float resolution);

// True when the tile rectangle overlaps the area (touching edges do not).
bool tileOverlaps(const RectangleF& tile, const RectangleF& area);

}  // namespace qz::varnelcore::tools::remote::gui

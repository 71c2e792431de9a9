/*
 * Plain arithmetic for putting an occupancy grid on tiled textures. tileRange turns a clip
 * rectangle into tile indices, tileRect turns an index back into a rectangle, and planTileWrite
 * takes that rectangle with the block and the clip and works out which cells go to which texels.
 * Each grey cell then becomes a colour through greyToShade and packTexel, while cellCount and
 * readSquares size and split large reads. No state is kept between calls, and the functions that
 * return false leave their output argument untouched.
 */
#include "gui/scene/MapTileRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mapping/handle/OccupancyGrid2DRef.h"

namespace qz::varnelcore::tools::remote::gui {

namespace {

constexpr float kEpsilon = std::numeric_limits<float>::epsilon();

// Float to int only when the value is finite and fits: the plain conversion
// of an out-of-range float is undefined.
bool toInt32(float v, std::int32_t& out) {
  // The upper test uses >= because 2147483647 has no exact float: the nearest one is 2147483648,
  // which no longer fits.
  if (!std::isfinite(v) || v < -2147483648.0f || v >= 2147483648.0f) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// A start or count: truncated, not negative.
bool toIndex(float v, int& out) {
  std::int32_t i = 0;
  // Truncation goes towards zero, so -0.9 still counts as index 0 and only -1 or less is refused.
  if (!toInt32(std::trunc(v), i) || i < 0) return false;
  out = i;
  return true;
}

}  // namespace

bool usableRect(const RectangleF& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
         r.width >= 0 && r.height >= 0;
}

// An area whose max lies below its min gets a negative extent, which usableRect refuses.
RectangleF rectOfArea(const mapping::MapArea& a) { return {a.minX, a.minY, a.maxX - a.minX, a.maxY - a.minY}; }

bool tileRange(const RectangleF& clip, float tileW, float tileH, TileRange& out) {
  if (!usableRect(clip) || !std::isfinite(tileW) || !std::isfinite(tileH) || tileW <= 0 || tileH <= 0) return false;
  TileRange r;
  // The 0.5 shifts for centred tiles. With 6.4 wide tiles, x = -3.2 gives tile 0 and x = 3.2 gives
  // tile 1, so a clip that ends exactly at 3.2 also lists tile 1, although it only touches it.
  if (!toInt32(std::floor(clip.x / tileW + 0.5f), r.tx0) ||
      !toInt32(std::floor((clip.x + clip.width) / tileW + 0.5f), r.tx1) ||
      !toInt32(std::floor(clip.y / tileH + 0.5f), r.ty0) ||
      !toInt32(std::floor((clip.y + clip.height) / tileH + 0.5f), r.ty1))
    return false;
  out = r;
  return true;
}

RectangleF tileRect(std::int32_t tx, std::int32_t ty, float tileW, float tileH) {
  // The centre in single precision, the half size subtracted in double.
  const float x = static_cast<float>(static_cast<double>(static_cast<float>(tx) * tileW) - tileW / 2.0);
  const float y = static_cast<float>(static_cast<double>(static_cast<float>(ty) * tileH) - tileH / 2.0);
  return {x, y, tileW, tileH};
}

bool planTileWrite(const RectangleF& tile, const RectangleF& block, const RectangleF& clip, int columns, int rows,
                   TileWrite& out) {
  // Written as !(x > 0) so that NaN is refused too.
  if (columns <= 0 || rows <= 0 || !(block.width > 0) || !(block.height > 0) || !(tile.width > 0) ||
      !(tile.height > 0))
    return false;
  const float left = std::max(tile.x, clip.x);
  const float right = std::min(tile.x + tile.width, clip.x + clip.width);
  const float bottom = std::max(tile.y, clip.y);
  const float top = std::min(tile.y + tile.height, clip.y + clip.height);
  if (!(left < right) || !(bottom < top)) return false;  // also false for NaN
  const float w = right - left, h = top - bottom;
  if (w <= kEpsilon && h <= kEpsilon) return false;

  TileWrite p;
  const float texels = static_cast<float>(kTileTexels);
  // Adding 0.4 before truncating absorbs float error just under a whole number: 63.9999 becomes
  // 64, not 63. A tile starting at -3.2, 6.4 wide, with the overlap starting at 0 gives 3.2 * 128
  // / 6.4 = 64 as first column.
  if (!toIndex((left - tile.x) * texels / tile.width + 0.4f, p.c0) ||
      !toIndex((bottom - tile.y) * texels / tile.height + 0.4f, p.r0) ||
      !toIndex((left - block.x) * static_cast<float>(columns) / block.width + 0.4f, p.s0) ||
      !toIndex((bottom - block.y) * static_cast<float>(rows) / block.height + 0.4f, p.t0) ||
      !toIndex(static_cast<float>(columns) * w / block.width + 0.4f, p.nc) ||
      !toIndex(static_cast<float>(rows) * h / block.height + 0.4f, p.nr))
    return false;
  if (p.c0 >= kTileTexels || p.r0 >= kTileTexels || p.s0 >= columns || p.t0 >= rows) return false;
  // Rounding at both ends, or a block whose cells differ in size from the
  // tile's texels, can ask for more than is left of either buffer.
  p.nc = std::min({p.nc, kTileTexels - p.c0, columns - p.s0});
  p.nr = std::min({p.nr, kTileTexels - p.r0, rows - p.t0});
  // An overlap narrower than 0.6 of a cell rounds to a count of 0 and writes nothing.
  if (p.nc <= 0 || p.nr <= 0) return false;
  out = p;
  return true;
}

TexelShade greyToShade(std::uint8_t g, bool threeD, bool lightBackground) {
  if (!threeD) return {g, static_cast<std::uint8_t>(g == 127 ? 0 : 255)};
  // Over a dark background 0 becomes 255 and 126 becomes 129, so the shade stays above middle
  // grey.
  if (g < 127) return {static_cast<std::uint8_t>(lightBackground ? g : 255 - g), 255};
  if (g <= 200) return {g, 0};
  return {g, 60};
}

bool isLightColour(std::uint32_t argb) {
  const double r = (argb >> 16) & 0xffu, g = (argb >> 8) & 0xffu, b = argb & 0xffu;
  // The weights sum to 1, so the result stays within 0..255. Pure green gives about 150 and is
  // light, pure red about 76 and is dark; the alpha byte is ignored.
  return 0.299 * r + 0.587 * g + 0.114 * b >= 128.0;
}

std::uint32_t packTexel(TexelShade s, TexelFormat format) {
  const std::uint32_t v = s.value;
  switch (format) {
    // The top bit is the one-bit alpha, set for every shade.
    case TexelFormat::A1R5G5B5: return 0x8000u | (v >> 3) << 10 | (v >> 3) << 5 | (v >> 3);
    case TexelFormat::R5G6B5: return (v >> 3) << 11 | (v >> 2) << 5 | (v >> 3);
    case TexelFormat::A8R8G8B8: return static_cast<std::uint32_t>(s.alpha) << 24 | v << 16 | v << 8 | v;
  }
  return 0;
}

std::uint64_t cellCount(const RectangleF& rect, float resolution) {
  if (!usableRect(rect) || !std::isfinite(resolution) || resolution <= 0) return 0;
  const double r = resolution;
  const double cells = static_cast<double>(rect.height) * rect.width / r / r;
  if (!(cells >= 0)) return 0;
  // As a double this limit is 2^64, so whatever would overflow the cast saturates instead.
  if (cells >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(cells);
}

std::vector<RectangleF> readSquares(const RectangleF& rect, float resolution) {
  std::vector<RectangleF> out;
  if (!usableRect(rect) || !std::isfinite(resolution) || resolution <= 0) return out;
  const double side = static_cast<double>(kReadSquareCells) * resolution;
  // At 0.05 m a square is 819.2 m wide, so a 2000 x 1000 m rectangle needs 3 x 2 squares, with the
  // last column clipped to 361.6 m.
  const double nx = std::ceil(rect.width / side), ny = std::ceil(rect.height / side);
  if (!(nx * ny < 1e7)) return out;  // far beyond any grid the manager accepts
  for (double j = 0; j < ny; ++j)
    for (double i = 0; i < nx; ++i) {
      RectangleF square(static_cast<float>(rect.x + i * side), static_cast<float>(rect.y + j * side),
                        static_cast<float>(side), static_cast<float>(side));
      square.intersect(rect);
      if (!square.empty()) out.push_back(square);
    }
  return out;
}

bool tileOverlaps(const RectangleF& t, const RectangleF& a) {
  if (t.width <= kEpsilon && t.height <= kEpsilon) return false;
  // Separation along one axis is enough to rule out an overlap.
  return !(t.x >= a.x + a.width || a.x >= t.x + t.width || t.y >= a.y + a.height || a.y >= t.y + t.height);
}

}  // namespace qz::varnelcore::tools::remote::gui

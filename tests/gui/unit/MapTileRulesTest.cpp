// The 2D map tile rules: tile range, the texel and cell spans of one tile
// write (never past either buffer), grey to texel colours, the split of a
// large dirty area and the observed-area overlap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gui/scene/MapTileRules.h"

using namespace qz::varnelcore::tools::remote::gui;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// With 6.4 m tiles, tile 0 is centred on the origin and covers -3.2 to 3.2, so a coordinate x
// falls in tile floor((x + 3.2) / 6.4). A clip from x = -4 to 8 gives floor(-0.125) = -1 and
// floor(1.75) = 1.
TEST(MapTileRules, TileRangeAndCorners) {
  struct Case {
    const char* name;
    RectangleF clip;
    // The initialisers give both x bounds first, then both y bounds, and all four are inclusive. A
    // rectangle of zero height still yields a range.
    TileRange want;
  };
  const Case cases[] = {
      {"one cell at the origin", {0, 0, 0.05f, 0.05f}, {0, 0, 0, 0}},
      {"ends on the boundary 3.2", {0, 0, 3.2f, 1}, {0, 1, 0, 0}},
      {"negative side", {-3.4f, -10, 0.1f, 0.1f}, {-1, -1, -2, -2}},
      {"spans three tiles", {-4, 2, 12, 0}, {-1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileRange r;
    ASSERT_TRUE(tileRange(c.clip, 6.4f, 6.4f, r));
    EXPECT_EQ(r.tx0, c.want.tx0);
    EXPECT_EQ(r.tx1, c.want.tx1);
    EXPECT_EQ(r.ty0, c.want.ty0);
    EXPECT_EQ(r.ty1, c.want.ty1);
  }
  const RectangleF t0 = tileRect(0, 0, 6.4f, 6.4f);
  EXPECT_FLOAT_EQ(t0.x, -3.2f);
  EXPECT_FLOAT_EQ(t0.y, -3.2f);
  const RectangleF t = tileRect(-2, 3, 12.8f, 12.8f);
  EXPECT_FLOAT_EQ(t.x, -32.0f);
  EXPECT_FLOAT_EQ(t.y, 32.0f);
  // The x index fills the low 32 bits as unsigned, so -1 becomes FFFFFFFF and must not spill into
  // the y index above it. The hash is pinned to an exact value, so another hash function fails
  // here.
  EXPECT_EQ(packTileKey(-1, 2), 0x00000002FFFFFFFFull);
  EXPECT_EQ(TileKeyHash{}(packTileKey(-1, 2)), 1u);
}

TEST(MapTileRules, UnusableRectanglesTouchNoTile) {
  // Besides NaN, infinity and a negative width, a finite position can be too far out: 3e10 / 6.4
  // is about 4.7e9, which no 32-bit tile index can hold.
  const RectangleF bad[] = {{kNaN, 0, 1, 1}, {0, kInf, 1, 1}, {0, 0, -1, 1}, {3e10f, 0, 1, 1}, {0, -3e10f, 1, 1}};
  for (const RectangleF& b : bad) {
    TileRange r;
    EXPECT_FALSE(tileRange(b, 6.4f, 6.4f, r)) << b.x << " " << b.y << " " << b.width;
  }
  TileRange r;
  EXPECT_FALSE(tileRange({0, 0, 1, 1}, 0, 6.4f, r));
  EXPECT_FALSE(tileRange({0, 0, 1, 1}, 6.4f, kNaN, r));
}

TEST(MapTileRules, OneCellLandsOnTexel64Of64AndTheBoundaryTileStaysUnwritten) {
  const RectangleF cell(0, 0, 0.05f, 0.05f);
  TileWrite w;
  // The tile starts at -3.2 and a texel is 6.4 / 128 = 0.05 m, so the origin lies 3.2 / 0.05 = 64
  // texels in. The source side starts at cell 0 because clip and block are the same rectangle.
  ASSERT_TRUE(planTileWrite(tileRect(0, 0, 6.4f, 6.4f), cell, cell, 1, 1, w));
  EXPECT_EQ(w.r0, 64);
  EXPECT_EQ(w.c0, 64);
  EXPECT_EQ(w.t0, 0);
  EXPECT_EQ(w.s0, 0);
  EXPECT_EQ(w.nr, 1);
  EXPECT_EQ(w.nc, 1);
  // A block ending at x = 3.2 touches tile 1 along its edge only.
  const RectangleF block(0, 0, 3.2f, 0.05f);
  // tileRange does list tile 1 for this block, so a false plan for a tile inside the range is
  // normal and callers have to skip it.
  EXPECT_FALSE(planTileWrite(tileRect(1, 0, 6.4f, 6.4f), block, block, 64, 1, w));
}

// Every plan, whatever the geometry, stays inside the 128 x 128 texture
// and the block.
TEST(MapTileRules, WritesNeverReachPastTheTextureOrTheBlock) {
  struct Case {
    const char* name;
    float tileSize;
    RectangleF block;
    int columns, rows;
  };
  // The cases strain different limits. A 12.8 m tile has 0.1 m texels over 0.05 m cells, so the
  // texture fills first; 0.1 m cells under 0.05 m texels run out of block first. The 6.46 m block
  // overhangs tile 0 by 0.03 m on each side, less than one texel, so its outer tiles are where
  // rounding could step over an end.
  const Case cases[] = {
      {"0.05 m block into 0.1 m tiles", 12.8f, {-7.0f, -7.0f, 20.0f, 20.0f}, 400, 400},
      {"block of coarser cells than the tile's", 6.4f, {-5.0f, -5.0f, 10.0f, 10.0f}, 100, 100},
      {"rounding at both ends", 6.4f, {-3.23f, -3.23f, 6.46f, 6.46f}, 130, 130},
      {"one short row", 6.4f, {-3.2f, -3.2f, 6.4f, 0.05f}, 128, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileRange range;
    ASSERT_TRUE(tileRange(c.block, c.tileSize, c.tileSize, range));
    int planned = 0;
    for (int ty = range.ty0; ty <= range.ty1; ++ty)
      for (int tx = range.tx0; tx <= range.tx1; ++tx) {
        TileWrite w;
        if (!planTileWrite(tileRect(tx, ty, c.tileSize, c.tileSize), c.block, c.block, c.columns, c.rows, w))
          continue;
        ++planned;
        EXPECT_GE(w.r0, 0);
        EXPECT_GE(w.c0, 0);
        // One row count and one column count serve both sides of the copy, so each must fit the
        // texture from its texel start and the block from its cell start.
        EXPECT_LE(w.r0 + w.nr, kTileTexels);
        EXPECT_LE(w.c0 + w.nc, kTileTexels);
        EXPECT_LE(w.t0 + w.nr, c.rows);
        EXPECT_LE(w.s0 + w.nc, c.columns);
      }
    // Without this, a planner that refused every tile would pass, since the checks above run only
    // for accepted plans.
    EXPECT_GT(planned, 0);
  }
  // A clip reaching outside the block starts outside it: nothing planned.
  TileWrite w;
  // The clip is refused outright, not trimmed to the block, so callers must intersect the two
  // beforehand. The last two calls cover a NaN clip and a block of zero width, which has no cell
  // size.
  EXPECT_FALSE(planTileWrite(tileRect(0, 0, 6.4f, 6.4f), {1, 1, 1, 1}, {-3, -3, 5, 5}, 20, 20, w));
  EXPECT_FALSE(planTileWrite(tileRect(0, 0, 6.4f, 6.4f), {1, 1, 1, 1}, {kNaN, 0, 1, 1}, 20, 20, w));
  EXPECT_FALSE(planTileWrite(tileRect(0, 0, 6.4f, 6.4f), {1, 1, 0, 1}, {1, 1, 1, 1}, 20, 20, w));
}

TEST(MapTileRules, GreyLevelsToShadeAndAlpha) {
  struct Case {
    int grey;
    bool threeD;
    int value, alpha;
  };
  // In 3D the samples below 127 are inverted and opaque (100 gives 255 - 100 = 155), 127 and 200
  // are clear, and from 201 a faint alpha of 60 appears. The pairs 126/127 and 200/201 pin both
  // thresholds.
  const Case cases[] = {
      {0, true, 255, 255},   {100, true, 155, 255}, {126, true, 129, 255}, {127, true, 127, 0},
      {200, true, 200, 0},   {201, true, 201, 60},  {254, true, 254, 60},  {0, false, 0, 255},
      {127, false, 127, 0},  {126, false, 126, 255}, {128, false, 128, 255}, {254, false, 254, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "grey " << c.grey << (c.threeD ? " 3D" : " 2D"));
    const TexelShade s = greyToShade(static_cast<std::uint8_t>(c.grey), c.threeD);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(s.alpha, c.alpha);
  }
  // Every 2D level but unknown is opaque in its own shade.
  for (int g = 0; g < 256; ++g) {
    const TexelShade s = greyToShade(static_cast<std::uint8_t>(g), false);
    EXPECT_EQ(s.value, g);
    EXPECT_EQ(s.alpha, g == 127 ? 0 : 255);
  }
}

TEST(MapTileRules, TexelFormats) {
  EXPECT_EQ(packTexel({255, 60}, TexelFormat::A8R8G8B8), 0x3CFFFFFFu);
  EXPECT_EQ(packTexel({0x80, 0}, TexelFormat::A8R8G8B8), 0x00808080u);
  // The single alpha bit is set for alpha 0 here and for alpha 255 in the next check, so this
  // format does not carry the shade's alpha.
  EXPECT_EQ(packTexel({255, 0}, TexelFormat::A1R5G5B5), 0xFFFFu);
  EXPECT_EQ(packTexel({0, 255}, TexelFormat::A1R5G5B5), 0x8000u);
  EXPECT_EQ(packTexel({255, 0}, TexelFormat::R5G6B5), 0xFFFFu);
  // 0x84 is 132: five bits keep 132 >> 3 = 0x10 and six bits keep 132 >> 2 = 0x21.
  EXPECT_EQ(packTexel({0x84, 0}, TexelFormat::R5G6B5), (0x10u << 11) | (0x21u << 5) | 0x10u);
}

TEST(MapTileRules, LargeAreasAreReadInSquaresXFastest) {
  EXPECT_NEAR(static_cast<double>(cellCount({0, 0, 20, 20}, 0.05f)), 160000.0, 1.0);
  EXPECT_EQ(cellCount({0, 0, kNaN, 1}, 0.05f), 0u);
  EXPECT_EQ(cellCount({0, 0, 1, 1}, 0.0f), 0u);
  // 0x10000001 cells and more are split; at 0.01 m a square is 163.84 m.
  const float r = 0.01f;
  const RectangleF big(-10, 5, 200, 170);
  // 200 m by 170 m at 0.01 m is 20000 * 17000 = 340 million cells. A square side of 163.84 m is
  // 16384 cells, and 16384 squared is 0x10000000, the largest area read in one piece.
  EXPECT_GT(cellCount(big, r), kSingleReadMaxCells);
  const auto squares = readSquares(big, r);
  ASSERT_EQ(squares.size(), 4u);
  EXPECT_FLOAT_EQ(squares[0].x, -10);
  EXPECT_FLOAT_EQ(squares[0].width, 163.84f);
  EXPECT_FLOAT_EQ(squares[1].x, 153.84f);
  // The last square of a row or column is cut to the remainder: 200 - 163.84 = 36.16 wide and 170
  // - 163.84 = 6.16 high. The subtraction loses float digits, hence the tolerance.
  EXPECT_NEAR(squares[1].width, 36.16f, 1e-3);
  EXPECT_FLOAT_EQ(squares[1].y, 5);
  EXPECT_FLOAT_EQ(squares[2].y, 168.84f);
  EXPECT_NEAR(squares[3].height, 6.16f, 1e-3);
  double area = 0;
  for (const auto& s : squares) area += double(s.width) * s.height;
  EXPECT_NEAR(area, 200.0 * 170.0, 0.5);
  EXPECT_TRUE(readSquares({0, 0, kInf, 1}, r).empty());
}

TEST(MapTileRules, TouchingAnEdgeIsNotOverlapping) {
  const RectangleF tile = tileRect(0, 0, 8, 8);  // -4 .. 4
  // Overlap is strict, unlike the inclusive tileRange: starting at 4 or ending at -4 does not
  // count, while a height of 6.5 from -10 ends at -3.5 and does.
  EXPECT_TRUE(tileOverlaps(tile, {3.5f, 0, 1, 1}));
  EXPECT_FALSE(tileOverlaps(tile, {4, 0, 1, 1}));
  EXPECT_FALSE(tileOverlaps(tile, {-6, -4, 2, 8}));
  EXPECT_FALSE(tileOverlaps(tile, {0, -10, 1, 6}));
  EXPECT_TRUE(tileOverlaps(tile, {0, -10, 1, 6.5f}));
  EXPECT_FALSE(tileOverlaps({1, 1, 0, 0}, {0, 0, 5, 5}));  // degenerate tile
  EXPECT_FALSE(usableRect({0, 0, kNaN, 1}));
}

}  // namespace

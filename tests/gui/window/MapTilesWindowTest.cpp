// The 2D map tiles object over a real OpenGL driver: cells written into
// lazily made tiles and read back from the locked textures texel by texel,
// tiles dropped by the observed area and by a clear.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/objects/BitmapPanelSceneNode.h"
#include "gui/objects/BitmapPannel3DObject.h"
#include "gui/objects/SLAMMap3DObject.h"
#include "remote/app/AppOptions.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/support/PrivateDisplay.h"

namespace {

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace obj = norg::robot_platforms::tarnwell::gui::obj;

class MapTilesWindow : public ::testing::Test {
 protected:
  // One window for all cases: opening one takes seconds under Xvfb.
  static void SetUpTestSuite() {
    if (!varnel::test::usePrivateDisplay() || !varnel::test::holdDisplayConnection()) return;
    options_.localeAutoDetect = false;
    frontEnd_ = std::make_unique<IrrVisualFrontEndImpl>(&options_);
    frontEnd_->setTestHooks(TestHooks{});
    if (!frontEnd_->init(320, 240, false)) frontEnd_.reset();
  }
  static void TearDownTestSuite() {
    if (frontEnd_) frontEnd_->shutdown();
    frontEnd_.reset();
  }
  void SetUp() override {
    if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
    ASSERT_NE(frontEnd_, nullptr);
    map_ = std::make_shared<obj::SLAMMap3DObject>(frontEnd_.get());
  }
  void TearDown() override { map_.reset(); }

  // The texels of tile (tx, ty) as A8R8G8B8, row 0 at the lowest y.
  std::vector<std::uint32_t> texels(int tx, int ty) {
    std::vector<std::uint32_t> out;
    obj::BitmapPannel3DObject* t = map_->tile(tx, ty);
    if (!t) return out;
    irr::video::ITexture* tex = t->panel()->getTexture();
    EXPECT_EQ(tex->getColorFormat(), irr::video::ECF_A8R8G8B8);
    auto* base = static_cast<const unsigned char*>(tex->lock(irr::video::ETLM_READ_ONLY));
    if (!base) return out;
    for (int r = 0; r < 128; ++r) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(base + static_cast<std::size_t>(r) * tex->getPitch());
      out.insert(out.end(), row, row + 128);
    }
    tex->unlock();
    return out;
  }

  static inline AppOptions options_;
  static inline std::unique_ptr<IrrVisualFrontEndImpl> frontEnd_;
  std::shared_ptr<obj::SLAMMap3DObject> map_;
};

// Three columns, two rows of 0.05 m cells from the origin, lowest row first.
const unsigned char kCells[] = {0, 127, 201, 200, 254, 100};
const RectangleF kBlock(0, 0, 0.15f, 0.1f);

TEST_F(MapTilesWindow, WrittenCellsReadBackInBothDisplayModes) {
  struct Case {
    const char* name;
    bool threeD;
    std::uint32_t want[6];
  };
  const Case cases[] = {
      {"3D", true, {0xFFFFFFFFu, 0x007F7F7Fu, 0x3CC9C9C9u, 0x00C8C8C8u, 0x3CFEFEFEu, 0xFF9B9B9Bu}},
      {"2D", false, {0xFF000000u, 0x007F7F7Fu, 0xFFC9C9C9u, 0xFFC8C8C8u, 0xFFFEFEFEu, 0xFF646464u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map_->clearTiles();
    map_->display3D = c.threeD;
    map_->writeCells(kBlock, kBlock, {3, 2}, kCells);
    ASSERT_EQ(map_->tileCount(), 1u);
    const auto t = texels(0, 0);
    ASSERT_EQ(t.size(), 128u * 128u);
    for (int k = 0; k < 2; ++k)
      for (int m = 0; m < 3; ++m) EXPECT_EQ(t[(64 + k) * 128 + 64 + m], c.want[k * 3 + m]) << k << "," << m;
    int untouched = 0;
    for (std::uint32_t v : t) untouched += v == 0;
    EXPECT_EQ(untouched, 128 * 128 - 6) << "only the written texels change";
  }
}

TEST_F(MapTilesWindow, ABlockEndingOnATileEdgeMakesTheNextTileTransparent) {
  std::vector<unsigned char> row(64, 0);  // 64 occupied cells from x 0 to 3.2
  const RectangleF block(0, 0, 3.2f, 0.05f);
  map_->writeCells(block, block, {64, 1}, row.data());
  ASSERT_EQ(map_->tileCount(), 2u);
  ASSERT_NE(map_->tile(1, 0), nullptr);
  for (std::uint32_t v : texels(1, 0)) ASSERT_EQ(v, 0u);
  const auto t = texels(0, 0);
  EXPECT_EQ(t[64 * 128 + 64], 0xFFFFFFFFu);
  EXPECT_EQ(t[64 * 128 + 127], 0xFFFFFFFFu);
  EXPECT_EQ(t[65 * 128 + 64], 0u);
}

// 0.05 m cells into 0.1 m tiles: each tile takes at most 128 of the block's
// columns and rows; nothing is read or written past either buffer (the
// address-sanitizer build checks the exact-size heap block).
TEST_F(MapTilesWindow, FinerBlockThanTilesStaysInsideBothBuffers) {
  map_->cellWidth = map_->cellHeight = 0.1f;
  map_->tileWidth = map_->tileHeight = 12.8f;
  const int n = 400;  // 20 m of 0.05 m cells
  auto cells = std::make_unique<unsigned char[]>(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n * n; ++i) cells[static_cast<std::size_t>(i)] = 0;
  const RectangleF block(-7.0f, -7.0f, 20.0f, 20.0f);
  map_->writeCells(block, block, {n, n}, cells.get());
  EXPECT_EQ(map_->tileCount(), 9u);  // tiles -1..1 in x and y
  // The middle tile (-6.4 .. 6.4) lies inside the block: every texel written.
  for (std::uint32_t v : texels(0, 0)) ASSERT_EQ(v, 0xFFFFFFFFu);
}

TEST_F(MapTilesWindow, ObservedAreaAndClearLeaveTheExpectedTilesAndBox) {
  const unsigned char cell = 0;
  for (int tx = -1; tx <= 2; ++tx) {
    const RectangleF c(tx * 6.4f, 0, 0.05f, 0.05f);
    map_->writeCells(c, c, {1, 1}, &cell);
  }
  ASSERT_EQ(map_->tileCount(), 4u);  // -9.6 .. 16.0 in x, -3.2 .. 3.2 in y
  irr::core::aabbox3df box = map_->getSceneNode()->getBoundingBox();
  EXPECT_NEAR(box.MinEdge.X, -9.6f, 1e-4);
  EXPECT_NEAR(box.MaxEdge.X, 16.0f, 1e-4);

  // Touching tile 2 (9.6 ..) along its left edge only drops it; tile -1 lies outside.
  map_->setObservedArea({-3.0f, -1.0f, 12.6f, 2.0f});
  EXPECT_EQ(map_->tileCount(), 2u);
  EXPECT_NE(map_->tile(0, 0), nullptr);
  EXPECT_NE(map_->tile(1, 0), nullptr);
  box = map_->getSceneNode()->getBoundingBox();
  EXPECT_NEAR(box.MinEdge.X, -3.2f, 1e-4);
  EXPECT_NEAR(box.MaxEdge.X, 9.6f, 1e-4);
  EXPECT_NEAR(box.MinEdge.Z, -3.2f, 1e-4);
  EXPECT_NEAR(box.MaxEdge.Z, 3.2f, 1e-4);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  map_->setObservedArea({nan, 0, 1, 1});  // ignored
  EXPECT_EQ(map_->tileCount(), 2u);

  map_->clearTiles();
  EXPECT_EQ(map_->tileCount(), 0u);
  EXPECT_EQ(map_->getChildCount(), 0u);
  EXPECT_TRUE(map_->getSceneNode()->getBoundingBox().isEmpty());
}

}  // namespace

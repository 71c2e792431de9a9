// The main scene's map pass over a preview whose map, resolution and dirty
// rectangle the test sets: passes without a usable map or rectangle write
// nothing, a dirty rectangle makes its tiles, an options change rewrites
// the whole observed area, a new resolution rebuilds the tiles at its size,
// and Show CoMap off clears them once. Walls stand out from the background
// of either theme.
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/objects/BitmapPanelSceneNode.h"
#include "gui/objects/BitmapPannel3DObject.h"
#include "gui/objects/SLAMMap3DObject.h"
#include "gui/scene/MainScene.h"
#include "mapping/comap/NullComapManager.h"
#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/handle/OccupancyMapImpl.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClient.h"
#include "remote/provider/DataProviderInner.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/support/IdleController.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace mp = qz::varnelcore::mapping;

class FakePreview : public NullComapManager {
 public:
  void getPreviewUpdate(norg::core::RectangleF& d, bool& full) override {
    d = dirty;
    full = fullRefresh;
    dirty = {};
    fullRefresh = false;
  }
  OccupancyGrid2DRef* getPreviewMap() override { return withMap ? &map : nullptr; }
  // Every cell observed, walls along x = 0.
  void fill(float half, float resolution) {
    ASSERT_TRUE(map.resetGrid(-half, -half, half, half, resolution));
    auto g = map.grid();
    for (std::uint32_t y = 0; y < g->rowCount(); ++y)
      for (std::uint32_t x = 0; x < g->columnCount(); ++x)
        g->setCell(x, y, static_cast<mp::GridCell>(x == g->columnCount() / 2 ? -100 : 100));
    g->setObservedArea({g->xMin(), g->xMax(), g->yMin(), g->yMax()});
  }

  mp::OccupancyMapImpl map;
  bool withMap = true;
  norg::core::RectangleF dirty;
  bool fullRefresh = false;
};

class FakeRemote : public VarnelRemoteClient {
 public:
  Controller* getController() override { return &controller; }
  DataProvider* getDataProvider() override { return &provider; }
  VarnelRemoteClientListener* getListener() override { return nullptr; }
  varnel::test::IdleController controller;
  FakePreview* preview = nullptr;
  DataProviderInner provider{nullptr, [this](DataProvider&) {
                               auto p = std::make_unique<FakePreview>();
                               preview = p.get();
                               return std::unique_ptr<LIDAR2DComapManager>(std::move(p));
                             }};
};

class MapTilesScene : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
    ASSERT_TRUE(varnel::test::holdDisplayConnection());
    std::filesystem::current_path(varnel::test::sourceDir());  // media/ is read below the working directory
    options_.localeAutoDetect = false;
    frontEnd_ = std::make_unique<IrrVisualFrontEndImpl>(&options_);
    frontEnd_->setTestHooks(TestHooks{});
    ASSERT_TRUE(frontEnd_->init(400, 300, false));
    frontEnd_->setSceneFactory([this](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
      auto s = std::make_shared<MainScene>(client, &fe, &remote_);
      scene_ = s.get();
      return s;
    });
    frontEnd_->attachClient(nullptr);
    ASSERT_NE(scene_, nullptr);
    ASSERT_TRUE(frontEnd_->runFrame());  // applies the start options
  }
  void TearDown() override {
    if (frontEnd_) frontEnd_->shutdown();
  }
  norg::robot_platforms::tarnwell::gui::obj::SLAMMap3DObject& map() { return *scene_->slamMap(); }

  AppOptions options_;
  FakeRemote remote_;
  std::unique_ptr<IrrVisualFrontEndImpl> frontEnd_;
  MainScene* scene_ = nullptr;
};

TEST_F(MapTilesScene, PassesWithoutAUsableMapOrRectangleWriteNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    bool withMap, filled;
    norg::core::RectangleF dirty;
    bool optionsChanged;
  };
  const Case cases[] = {
      {"no map yet", false, false, {0, 0, 1, 1}, true},
      {"map without grid (resolution 0)", true, false, {0, 0, 1, 1}, true},
      {"dirty not finite", true, true, {nan, 0, 1, 1}, false},
      {"dirty infinite", true, true, {0, 0, std::numeric_limits<float>::infinity(), 1}, false},
      {"empty dirty, options unchanged", true, true, {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePreview& p = *remote_.preview;
    p.withMap = c.withMap;
    if (c.filled) p.fill(10, 0.05f);
    p.dirty = c.dirty;
    scene_->updateMap(c.optionsChanged);
    EXPECT_EQ(map().tileCount(), 0u);
  }
}

TEST_F(MapTilesScene, DirtyAreaOptionsChangeResolutionAndShowComap) {
  FakePreview& p = *remote_.preview;
  p.fill(10, 0.05f);  // -10 .. 10 m
  p.dirty = {0.1f, 0.1f, 0.5f, 0.5f};
  scene_->updateMap(false);
  EXPECT_EQ(map().tileCount(), 1u);
  EXPECT_NE(map().tile(0, 0), nullptr);

  scene_->updateMap(true);  // the whole observed area: tiles -2 .. 2 each way
  EXPECT_EQ(map().tileCount(), 25u);

  p.fill(10, 0.1f);
  p.fullRefresh = true;
  p.dirty = {-10, -10, 20, 20};
  scene_->updateMap(false);
  EXPECT_FLOAT_EQ(map().cellWidth, 0.1f);
  EXPECT_FLOAT_EQ(map().tileWidth, 12.8f);
  EXPECT_EQ(map().tileCount(), 9u);  // tiles -1 .. 1 of 12.8 m

  scene_->options().showComap = 0;
  RenderingOptions::markChanged(scene_->options());
  ASSERT_TRUE(frontEnd_->runFrame());
  EXPECT_EQ(map().tileCount(), 0u);
  p.dirty = {0.1f, 0.1f, 0.5f, 0.5f};
  ASSERT_TRUE(frontEnd_->runFrame());
  EXPECT_EQ(map().tileCount(), 0u) << "no tiles while Show CoMap is off";
  scene_->options().showComap = 1;
  RenderingOptions::markChanged(scene_->options());
  ASSERT_TRUE(frontEnd_->runFrame());
  EXPECT_EQ(map().tileCount(), 9u);
}

double luminance(std::uint32_t argb) {
  return 0.299 * ((argb >> 16) & 0xffu) + 0.587 * ((argb >> 8) & 0xffu) + 0.114 * (argb & 0xffu);
}

// In the 3D view a wall is drawn bright over the dark theme's black and dark
// over the light theme's light grey, so it never fades into the background.
TEST_F(MapTilesScene, WallsStandOutFromTheBackgroundOfEitherTheme) {
  remote_.preview->fill(10, 0.05f);  // a wall along x = 0
  for (const char* theme : {"dark", "light", "dark"}) {
    SCOPED_TRACE(theme);
    applyTheme(scene_->options(), theme);
    ASSERT_TRUE(frontEnd_->runFrame());  // the scene takes the theme's background
    scene_->updateMap(true);             // and rewrites every tile
    int walls = 0;
    for (int tx = -2; tx <= 2; ++tx)
      for (int ty = -2; ty <= 2; ++ty) {
        auto* tile = map().tile(tx, ty);
        if (!tile) continue;
        irr::video::ITexture* tex = tile->panel()->getTexture();
        ASSERT_EQ(tex->getColorFormat(), irr::video::ECF_A8R8G8B8);
        const auto* base = static_cast<const unsigned char*>(tex->lock(irr::video::ETLM_READ_ONLY));
        ASSERT_NE(base, nullptr);
        for (int r = 0; r < 128; ++r)
          for (int c = 0; c < 128; ++c) {
            std::uint32_t texel = 0;
            std::memcpy(&texel, base + static_cast<std::size_t>(r) * tex->getPitch() + c * 4u, 4);
            if (texel >> 24 != 0xFFu) continue;  // only walls are opaque in the 3D view
            ++walls;
            EXPECT_GT(std::abs(luminance(texel) - luminance(frontEnd_->clearColor())), 150.0)
                << std::hex << "wall " << texel << " over background " << frontEnd_->clearColor();
            if (HasFailure()) break;
          }
        tex->unlock();
      }
    EXPECT_GT(walls, 0);
  }
}

}  // namespace

// The pose pyramid, key frame, map point and LIDAR objects over Irrlicht's
// null device, fed from an in-process data provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <limits>
#include <numbers>

#include "gui/frontend/Theme.h"
#include "gui/irr/Irrlicht.h"
#include "gui/objects/AxisSwap.h"
#include "gui/objects/CameraPose3DObject.h"
#include "gui/objects/KeyFrameObject.h"
#include "gui/objects/LaserFrame3DObject.h"
#include "gui/objects/MapPointListObject.h"
#include "gui/objects/Object3DManager.h"
#include "gui/objects/PointColours.h"
#include "tests/gui/unit/SceneDataFill.h"

using namespace norg::robot_platforms::tarnwell::gui::obj;
using namespace varnel::scenetest;
using qz::varnelcore::tools::remote::DataProviderInner;
using qz::varnelcore::tools::remote::gui::RenderingOptions;
using qz::varnelcore::tools::remote::gui::findTheme;
using qz::varnelcore::tools::remote::gui::applyTheme;
using namespace irr;

namespace {

class ObjectsOnNullDevice : public ::testing::Test, public Object3DManager {
 protected:
  void SetUp() override {
    device_ = createDevice(video::EDT_NULL);
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override { device_->drop(); }
  scene::ISceneManager* getSceneManager() override { return device_->getSceneManager(); }

  IrrlichtDevice* device_ = nullptr;
  DataProviderInner provider_;
  RenderingOptions options_;
};

// Engine direction of a device-frame vector under a node's rotation.
core::vector3df deviceDirection(scene::ISceneNode* node, core::vector3df engineLocal) {
  node->updateAbsolutePosition();
  node->getAbsoluteTransformation().rotateVect(engineLocal);
  return engineToDevice(engineLocal);
}

}  // namespace

TEST_F(ObjectsOnNullDevice, PosePyramidIsRedSolidAndLooksAlongTheBodyX) {
  CameraPose3DObject pose(this, 0.1f);
  auto* node = static_cast<scene::IMeshSceneNode*>(pose.getSceneNode());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->getParent(), nullptr);  // only a container attaches it
  scene::IMeshBuffer* b = node->getMesh()->getMeshBuffer(0);
  ASSERT_EQ(b->getVertexCount(), 18u);
  const core::aabbox3df box = b->getBoundingBox();
  EXPECT_NEAR(box.getExtent().X, 0.2f, 1e-6);
  EXPECT_NEAR(box.getExtent().Z, 0.15f, 1e-6);  // optical y, engine z
  EXPECT_NEAR(box.getExtent().Y, 0.06f, 1e-6);  // optical z (depth), engine y
  EXPECT_EQ(static_cast<video::S3DVertex*>(b->getVertices())[0].Color.color, 0xFFFF0000u);
  // Every face is front-facing from outside (the engine culls back faces).
  const auto* v = static_cast<video::S3DVertex*>(b->getVertices());
  const core::vector3df centre = box.getCenter();
  for (int t = 0; t < 6; ++t) {
    const core::triangle3df tri(v[3 * t].Pos, v[3 * t + 1].Pos, v[3 * t + 2].Pos);
    const core::vector3df outward = (tri.pointA + tri.pointB + tri.pointC) / 3.0f - centre;
    EXPECT_TRUE(tri.isFrontFacing(-outward)) << "triangle " << t;
    EXPECT_GT(v[3 * t].Normal.dotProduct(outward), 0.0f) << "triangle " << t;
  }

  // The optical axis (engine-local y, the depth) ends up along device +x, and
  // with yaw = pi/2 along device +y.
  pose.setPose(DevicePose{1, 2, 3, 0, 0, 0});
  auto d = deviceDirection(node, core::vector3df(0, 1, 0));
  EXPECT_NEAR(d.X, 1, 1e-5);
  EXPECT_NEAR(d.Y, 0, 1e-5);
  EXPECT_EQ(node->getPosition(), core::vector3df(1, 3, 2));
  pose.setPose(DevicePose{0, 0, 0, std::numbers::pi / 2, 0, 0});
  d = deviceDirection(node, core::vector3df(0, 1, 0));
  EXPECT_NEAR(d.X, 0, 1e-5);
  EXPECT_NEAR(d.Y, 1, 1e-5);
  // Optical y (down, engine-local z) points to device -z.
  d = deviceDirection(node, core::vector3df(0, 0, 1));
  EXPECT_NEAR(d.Z, -1, 1e-5);
}

TEST_F(ObjectsOnNullDevice, KeyFrameFrustaAndLines) {
  KeyFrameObject kfo(this, &provider_, &options_);
  MutliCameraObject* node = kfo.node();
  ASSERT_NE(node, nullptr);
  node->rebuildFromStore();
  EXPECT_TRUE(node->frames().empty());  // empty store
  EXPECT_TRUE(node->lines().empty());

  auto& store = *provider_.getMapObjectStore();
  addMap(store, 1);
  setActiveMap(store, 1, {1});
  addKeyFrame(store, 1, 10, 0, 0, 0);
  node->rebuildFromStore();
  ASSERT_EQ(node->frames().size(), 1u);
  EXPECT_TRUE(node->frames()[0].isRoot);
  EXPECT_TRUE(node->lines().empty());  // one key frame: no trajectory line

  // 11 and 12 list each other (one line, from 11); 12 lists itself (zero
  // length); 12 has a loop edge to 10.
  addKeyFrame(store, 1, 11, 1, 0, 0, 10, {12});
  addKeyFrame(store, 1, 12, 2, 0, 0, 11, {11, 12}, {10});
  options_.showFrameConnections = 1;
  node->rebuildFromStore();
  ASSERT_EQ(node->frames().size(), 3u);
  EXPECT_FALSE(node->frames()[1].isRoot);
  const auto& th = options_.selectedTheme;
  int trajectory = 0, connections = 0, loops = 0, zeroLength = 0;
  for (const auto& l : node->lines()) {
    if (l.colour == swapRedBlue(th.trajectory) && l.width == th.trajectoryWidth) ++trajectory;
    if (l.colour == swapRedBlue(th.connectionLine1) && l.width == th.connectionWidth1) ++connections;
    if (l.colour == swapRedBlue(th.connectionLine2) && l.width == th.connectionWidth2) ++loops;
    if (l.start == l.end) ++zeroLength;
  }
  EXPECT_EQ(trajectory, 2);
  // 11->12 once, 12->12, and the parent lines 11->10, 12->11.
  EXPECT_EQ(connections, 4);
  EXPECT_EQ(loops, 1);
  EXPECT_EQ(zeroLength, 1);
  // The first connection line starts at key frame 11 (engine x = 1).
  bool from11 = false;
  for (const auto& l : node->lines())
    if (l.colour == swapRedBlue(th.connectionLine1) && l.start.X == 1.0f && l.end.X == 2.0f) from11 = true;
  EXPECT_TRUE(from11);
  // Drawn in a few calls: lines of width 1, then 5, then 1 again (trajectory,
  // loop edge and connections interleave by key frame), root and plain frames.
  EXPECT_LE(node->drawBatchCount(), node->lines().size() + 2);
  EXPECT_GE(node->drawBatchCount(), 3u);

  options_.showKeyFrames = options_.showTrajectory = options_.showFrameConnections = 0;
  node->rebuildFromStore();
  EXPECT_TRUE(node->frames().empty());
  EXPECT_TRUE(node->lines().empty());
}

TEST_F(ObjectsOnNullDevice, TrajectoryNeverJoinsMapsAndTheActiveMapComesFirst) {
  auto& store = *provider_.getMapObjectStore();
  addMap(store, 1);
  addMap(store, 2);
  setActiveMap(store, 2, {1, 2});
  addKeyFrame(store, 1, 1, 0, 0, 0);
  addKeyFrame(store, 1, 2, 1, 0, 0, 1);
  addKeyFrame(store, 2, 3, 5, 5, 0);
  addKeyFrame(store, 2, 4, 6, 5, 0, 3);
  KeyFrameObject kfo(this, &provider_, &options_);
  kfo.node()->rebuildFromStore();
  ASSERT_EQ(kfo.node()->frames().size(), 4u);
  // Active map 2 first: its first frame sits at device (5, 5).
  EXPECT_FLOAT_EQ(kfo.node()->frames()[0].transform.getTranslation().X, 5.0f);
  ASSERT_EQ(kfo.node()->lines().size(), 2u);
  for (const auto& l : kfo.node()->lines()) {
    const bool inMap1 = l.start.Z == 0 && l.end.Z == 0;
    const bool inMap2 = l.start.Z == 5 && l.end.Z == 5;
    EXPECT_TRUE(inMap1 || inMap2);
  }
}

TEST_F(ObjectsOnNullDevice, MapPointsByHeightThemeColourAndSwitches) {
  auto& store = *provider_.getMapObjectStore();
  MapPointListObject mpo(this, &store, &options_);
  MapPointsObject* node = mpo.node();
  node->rebuildFromStore();
  EXPECT_TRUE(node->vertices().empty());  // no active map

  addMap(store, 1);
  addMap(store, 2);
  setActiveMap(store, 1, {1, 2});
  addMapPoint(store, 1, 1, 1, 2, 9);
  addMapPoint(store, 1, 2, 0, 0, -5);
  addMapPoint(store, 2, 3, 0, 0, 0);
  node->rebuildFromStore();
  ASSERT_EQ(node->vertices().size(), 2u);
  EXPECT_EQ(node->indices(), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(node->vertices()[0].Pos, core::vector3df(1, 9, 2));
  const auto& th = options_.selectedTheme;
  EXPECT_EQ(node->vertices()[0].Color.color,
            0xC0000000u | hsvToRgb(0.2638889f, th.heightColoring1, th.heightColoring2));
  EXPECT_EQ(node->vertices()[1].Color.color, 0xC0000000u | hsvToRgb(0.5f, th.heightColoring1, th.heightColoring2));
  EXPECT_EQ(node->material().MaterialType, video::EMT_TRANSPARENT_VERTEX_ALPHA);
  EXPECT_TRUE(node->material().PointCloud);

  options_.showInactiveMapPoints = 1;
  options_.colorMapPointsByHeight = 0;
  applyTheme(options_, "light");
  node->rebuildFromStore();
  ASSERT_EQ(node->vertices().size(), 3u);
  for (const auto& v : node->vertices()) EXPECT_EQ(v.Color.color, 0xC0043D64u);

  options_.showMapPoints = 0;
  node->rebuildFromStore();
  EXPECT_TRUE(node->vertices().empty());

  // On a display scaled to 144 DPI the points are half as large again.
  ::setenv("VARNEL_DPI_SCALE", "1.5", 1);
  MapPointListObject scaled(this, &store, &options_);
  ::unsetenv("VARNEL_DPI_SCALE");
  options_.showMapPoints = 1;
  scaled.node()->rebuildFromStore();
  EXPECT_FLOAT_EQ(scaled.node()->material().Thickness, 18.0f);

  // Hiding the object passes straight to the node without marking it dirty.
  mpo.setVisible(false);
  EXPECT_FALSE(node->isVisible());
  EXPECT_FALSE(mpo.isDirty());
}

TEST_F(ObjectsOnNullDevice, MapPointsDrawnWithoutGpuBuffersAreNotLeftPending) {
  // A driver without GPU buffers draws the list from client memory: once a
  // frame has drawn it, nothing is pending.
  auto& store = *provider_.getMapObjectStore();
  addMap(store, 1);
  setActiveMap(store, 1, {1});
  addMapPoint(store, 1, 1, 1, 2, 3);
  MapPointListObject mpo(this, &store, &options_);
  MapPointsObject* node = mpo.node();
  node->rebuildFromStore();
  ASSERT_EQ(node->vertices().size(), 1u);
  EXPECT_TRUE(node->rebuildPending());  // not drawn yet
  node->render();
  EXPECT_FALSE(node->gpuBuffer().usesGpuBuffer());
  EXPECT_FALSE(node->rebuildPending());
}

TEST_F(ObjectsOnNullDevice, ARefillThatOnlyAddsKeepsTheShownPointsFirstAnyOtherIsLaidOutInIdOrder) {
  // Points 10, 20, 30 shown; each case changes the store, refills, and
  // lists the x (= the first id a point had) in drawing order.
  struct Case {
    const char* name;
    void (*change)(qz::varnelcore::tools::remote::MapObjectStore&);
    std::vector<float> drawn;
  };
  using Store = qz::varnelcore::tools::remote::MapObjectStore;
  const Case cases[] = {
      {"nothing changed", [](Store&) {}, {10, 20, 30}},
      {"points added before, between and after", [](Store& s) {
         addMapPoint(s, 1, 5, 5, 0, 0);
         addMapPoint(s, 1, 25, 25, 0, 0);
         addMapPoint(s, 1, 40, 40, 0, 0);
       }, {10, 20, 30, 5, 25, 40}},
      {"a shown point moved", [](Store& s) {
         addMapPoint(s, 1, 5, 5, 0, 0);
         addMapPoint(s, 1, 20, 20, 0, 1);
       }, {5, 10, 20, 30}},
      {"a shown point went", [](Store& s) {
         addMapPoint(s, 1, 5, 5, 0, 0);
         s.removeMapPoint(20);
       }, {5, 10, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& store = *provider_.getMapObjectStore();
    store.clear();
    addMap(store, 1);
    setActiveMap(store, 1, {1});
    for (float id : {30.0f, 10.0f, 20.0f}) addMapPoint(store, 1, static_cast<std::uint64_t>(id), id, 0, 0);
    MapPointListObject mpo(this, &store, &options_);
    MapPointsObject* node = mpo.node();
    node->rebuildFromStore();
    c.change(store);
    node->requestRebuild();  // the worker's refill arranges the same way
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!node->collectRebuild() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<float> drawn;
    for (const auto& v : node->vertices()) drawn.push_back(v.Pos.X);
    EXPECT_EQ(drawn, c.drawn);
    ASSERT_EQ(node->indices().size(), drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(node->indices()[i], i);
  }
}

TEST_F(ObjectsOnNullDevice, LidarFanVerticesTrianglesAndByteColours) {
  LaserFrame3DObject lfo(this, &options_);
  LaserFrameSceneNode* node = lfo.node();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->color(), 0x00FF00FFu);

  auto one = makeScan(1, 1, 2.0f);
  node->setScan(one);
  scene::IMeshBuffer* b = node->getMesh()->getMeshBuffer(0);
  EXPECT_EQ(b->getVertexCount(), 2u);
  EXPECT_EQ(b->getIndexCount(), 0u);
  EXPECT_EQ(b->getIndexType(), video::EIT_32BIT);

  auto scan = std::make_shared<qz::varnelcore::tools::remote::datatype::SingleLayerLidarScanInfo>();
  scan->points = {{1.0f, 0.0f}, {2.0f, static_cast<float>(std::numbers::pi / 2)}, {1.0f, 3.0f}};
  scan->pointBytes = std::vector<std::uint8_t>{5, 50, 200};
  node->setScan(scan);
  b = node->getMesh()->getMeshBuffer(0);
  ASSERT_EQ(b->getVertexCount(), 4u);
  ASSERT_EQ(b->getIndexCount(), 6u);
  const auto* idx = reinterpret_cast<const std::uint32_t*>(b->getIndices());
  EXPECT_EQ((std::vector<std::uint32_t>(idx, idx + 6)), (std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2}));
  EXPECT_NEAR(b->getPosition(2).Z, 2.0f, 1e-6);  // device y is engine z
  EXPECT_NEAR(b->getPosition(2).X, 0.0f, 1e-6);
  EXPECT_EQ(static_cast<video::S3DVertex*>(b->getVertices())[1].Color.getAlpha(), 0x20u);
  EXPECT_EQ(node->squareColour(1, 4), 0x400000FFu);  // 5 treated as 20: blue
  EXPECT_EQ(node->squareColour(3, 4), 0x40FF0000u);  // 200 treated as 80: red

  // A scan without bytes keeps the old ones; with another point count they
  // no longer apply.
  node->setScan(makeScan(2, 5, 1.0f));
  EXPECT_EQ(node->pointBytes().size(), 3u);
  EXPECT_EQ(node->squareColour(1, 6), 0x40FF00FFu);

  // Points that are not finite numbers fold back to the sensor.
  auto bad = std::make_shared<qz::varnelcore::tools::remote::datatype::SingleLayerLidarScanInfo>();
  bad->points = {{1.0f, 0.0f}, {std::numeric_limits<float>::infinity(), 0.5f},
                 {2.0f, std::numeric_limits<float>::quiet_NaN()}, {1.0f, 1.0f}};
  node->setScan(bad);
  b = node->getMesh()->getMeshBuffer(0);
  ASSERT_EQ(b->getVertexCount(), 5u);
  EXPECT_EQ(b->getPosition(2), core::vector3df(0, 0, 0));
  EXPECT_EQ(b->getPosition(3), core::vector3df(0, 0, 0));
  const auto extent = node->getBoundingBox().getExtent();
  EXPECT_TRUE(std::isfinite(extent.X) && std::isfinite(extent.Z));
  EXPECT_LE(extent.X, 1.0f + 1e-6f);

  node->setScan(nullptr);
  EXPECT_EQ(node->getMesh()->getMeshBufferCount(), 0u);
}

TEST_F(ObjectsOnNullDevice, MapPointsBuiltOnTheWorkerWhileTheStoreGrowsAreWhole) {
  // Even ids first, then a writer adds the odd ones (before and after the
  // build's position) while builds run; each point sits at x = its id.
  auto& store = *provider_.getMapObjectStore();
  addMap(store, 1);
  setActiveMap(store, 1, {1});
  constexpr std::uint64_t kIds = 80'000;
  for (std::uint64_t id = 2; id <= kIds; id += 2) addMapPoint(store, 1, id, static_cast<float>(id), 0, 0);
  MapPointListObject mpo(this, &store, &options_);
  MapPointsObject* node = mpo.node();

  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (std::uint64_t k = 0; k < kIds / 2; ++k) {
      const std::uint64_t id = kIds - 1 - 2 * k;
      addMapPoint(store, 1, id, static_cast<float>(id), 0, 0);
    }
    written = true;
  });
  // Each point once (a refill puts new points behind the shown ones).
  auto sortedX = [&] {
    std::vector<float> x;
    for (const auto& v : node->vertices()) x.push_back(v.Pos.X);
    std::sort(x.begin(), x.end());
    return x;
  };
  auto checkWhole = [&](std::size_t atLeast) {
    const std::vector<float> x = sortedX();
    ASSERT_GE(x.size(), atLeast);
    ASSERT_LE(x.size(), kIds);
    for (std::size_t i = 1; i < x.size(); ++i) ASSERT_LT(x[i - 1], x[i]) << "at " << i;
  };
  int builds = 0;
  bool last = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!last && std::chrono::steady_clock::now() < until) {
    last = written.load();  // a build requested after the writer ended sees every point
    node->requestRebuild();
    while (!node->collectRebuild() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++builds;
    checkWhole(kIds / 2);
  }
  writer.join();
  EXPECT_TRUE(last);
  ASSERT_EQ(node->vertices().size(), kIds);
  const std::vector<float> x = sortedX();
  EXPECT_EQ(x.front(), 1.0f);
  EXPECT_EQ(x.back(), static_cast<float>(kIds));
  EXPECT_GE(builds, 1);
}

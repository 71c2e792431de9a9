// Per-frame cost of the main scene with a large map (10000 key frames,
// 1000000 map points) beside an empty scene in the same run, and the cost of
// rebuilding the map point and key frame buffers. Needs an X display (the
// bench script runs it under Xvfb; rendering is llvmpipe there).
//
// Figures: the scene update (the per-frame pull from the data provider,
// without drawing) and the UI thread's CPU time of a whole frame (update,
// draw submission and what the software renderer does on that thread), as
// the median over the measured frames.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/objects/KeyFrameObject.h"
#include "gui/objects/MapPointListObject.h"
#include "gui/objects/SLAMMap3DObject.h"
#include "gui/scene/MainScene.h"
#include "mapping/comap/NullComapManager.h"
#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/handle/OccupancyMapImpl.h"
#include "remote/provider/DataProviderInner.h"
#include "tests/support/IdleController.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "tests/gui/unit/SceneDataFill.h"
#include "tools/devicesim/DeviceSim.h"

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;

namespace {

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times the scene's own update inside the front end's frame.
class TimedMainScene : public MainScene {
 public:
  using MainScene::MainScene;
  void update(const Viewport& v) override {
    const double t0 = threadCpuMs();
    MainScene::update(v);
    updateMs.push_back(threadCpuMs() - t0);
  }
  std::vector<double> updateMs;
};

struct FrameFigures {
  double updateMs = 0;
  double frameCpuMs = 0;
  double pointRebuildMs = 0;
  double pointUploadFrameMs = 0;
  double keyFrameRebuildMs = 0;
  bool fromDevice = false;
};

// Fetches the simulated device's map (a pre-built map of that size, the
// device standing still) over loopback; false when it did not all arrive.
bool fetchFromDevice(VarnelRemoteClientImpl& remote, int keyFrames, std::uint64_t mapPoints, double& seconds) {
  namespace sim = qz::varnelcore::tools::devicesim;
  sim::DeviceSimOptions o;
  o.port = 0;
  o.walking = false;
  o.images = false;
  o.prebuiltMaps = 1;
  o.prebuiltKeyFrames = static_cast<std::uint64_t>(keyFrames);
  o.prebuiltMapPoints = mapPoints;
  std::string error;
  auto device = sim::DeviceSim::start(o, &error);
  if (!device) {
    std::fprintf(stderr, "simulated device: %s\n", error.c_str());
    return false;
  }
  const auto t0 = std::chrono::steady_clock::now();
  Controller* c = remote.getController();
  c->enableMapFetch();
  if (!c->connect({ServerEndpoint{"tcp", "127.0.0.1", device->port()}})) return false;
  auto& store = *remote.getDataProvider()->getMapObjectStore();
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(180)) {
    const auto stats = store.getStatistics();
    if (stats.keyFramesHeld >= static_cast<std::uint64_t>(keyFrames) && stats.mapPointsHeld >= mapPoints) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto stats = store.getStatistics();
  // The map stays in the store; the device goes (no more updates arrive).
  c->disableMapFetch();
  c->disconnect();
  return stats.keyFramesHeld >= static_cast<std::uint64_t>(keyFrames) && stats.mapPointsHeld >= mapPoints;
}

FrameFigures run(int keyFrames, std::uint64_t mapPoints, int frames, bool fromDevice) {
  FrameFigures f;
  AppOptions options;
  options.localeAutoDetect = false;
  VarnelRemoteClientImpl remote;
  auto* inner = dynamic_cast<DataProviderInner*>(remote.getDataProvider());
  auto& store = *inner->getMapObjectStore();
  double fetchSeconds = 0;
  if (fromDevice && fetchFromDevice(remote, keyFrames, mapPoints, fetchSeconds)) {
    std::printf("fetched %d key frames and %llu map points from the simulated device in %.1f s\n", keyFrames,
                static_cast<unsigned long long>(mapPoints), fetchSeconds);
    f.fromDevice = true;
  } else {
    if (fromDevice) std::printf("the simulated device's map did not arrive; filling the store in-process\n");
    store.clear();
    varnel::scenetest::addMap(store, 1);
    varnel::scenetest::setActiveMap(store, 1, {1});
    if (keyFrames > 0 || mapPoints > 0) varnel::scenetest::fillRing(store, 1, keyFrames, mapPoints, 40.0f);
  }
  varnel::scenetest::setDevicePose(*inner, 1'000'000'000, 40, 0, 0, 1.57f);

  IrrVisualFrontEndImpl frontEnd(&options);
  frontEnd.setTestHooks(TestHooks{});
  if (!frontEnd.init(1200, 750, false)) {
    std::fprintf(stderr, "front end init failed (no X display?)\n");
    std::exit(1);
  }
  TimedMainScene* scene = nullptr;
  frontEnd.setSceneFactory([&](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
    auto s = std::make_shared<TimedMainScene>(client, &fe, &remote);
    scene = s.get();
    return s;
  });
  frontEnd.attachClient(nullptr);

  // Warm-up: the first frames build both buffers and upload the points.
  for (int i = 0; i < 20; ++i) frontEnd.runFrame();
  scene->updateMs.clear();
  std::vector<double> frameCpu;
  for (int i = 0; i < frames; ++i) {
    const double t0 = threadCpuMs();
    frontEnd.runFrame();
    frameCpu.push_back(threadCpuMs() - t0);
  }
  f.updateMs = median(scene->updateMs);
  f.frameCpuMs = median(frameCpu);

  // Rebuilds as a store change would trigger them (best of five).
  f.pointRebuildMs = f.keyFrameRebuildMs = f.pointUploadFrameMs = 1e9;
  for (int i = 0; i < 5; ++i) {
    // Thread CPU time: the rebuild runs on this thread alone, and the figure
    // should not count time the machine gave to other processes.
    double t0 = threadCpuMs();
    scene->mapPoints()->node()->rebuildFromStore();
    f.pointRebuildMs = std::min(f.pointRebuildMs, threadCpuMs() - t0);
    t0 = threadCpuMs();
    frontEnd.runFrame();  // uploads the new buffer
    f.pointUploadFrameMs = std::min(f.pointUploadFrameMs, threadCpuMs() - t0);
    t0 = threadCpuMs();
    scene->keyFrames()->node()->rebuildFromStore();
    f.keyFrameRebuildMs = std::min(f.keyFrameRebuildMs, threadCpuMs() - t0);
  }
  frontEnd.shutdown();
  return f;
}

// A preview of 100 m x 100 m at 0.05 m (4 M cells), every cell observed,
// whose dirty rectangle the bench sets before each pass.
class BenchComap : public NullComapManager {
 public:
  BenchComap() {
    map.resetGrid(-50, -50, 50, 50, 0.05f);
    auto grid = map.grid();
    for (std::uint32_t y = 0; y < grid->rowCount(); ++y)
      for (std::uint32_t x = 0; x < grid->columnCount(); ++x)
        grid->setCell(x, y, static_cast<qz::varnelcore::mapping::GridCell>((x * 7 + y * 13) % 41 == 0 ? -100 : 90));
    grid->setObservedArea({grid->xMin(), grid->xMax(), grid->yMin(), grid->yMax()});
  }
  void getPreviewUpdate(norg::core::RectangleF& d, bool& full) override {
    d = dirty;
    full = false;
    dirty = {};
  }
  OccupancyGrid2DRef* getPreviewMap() override { return &map; }

  qz::varnelcore::mapping::OccupancyMapImpl map;
  norg::core::RectangleF dirty;
};

class BenchRemote : public VarnelRemoteClient {
 public:
  Controller* getController() override { return &controller; }
  DataProvider* getDataProvider() override { return &provider; }
  VarnelRemoteClientListener* getListener() override { return nullptr; }
  varnel::test::IdleController controller;
  BenchComap* comap = nullptr;
  DataProviderInner provider{nullptr, [this](DataProvider&) {
                               auto m = std::make_unique<BenchComap>();
                               comap = m.get();
                               return std::unique_ptr<LIDAR2DComapManager>(std::move(m));
                             }};
};

struct TileFigures {
  double dirtyMs = 0;        // one pass over a 20 m x 20 m dirty rectangle
  double fullRewriteMs = 0;  // an options change over the whole 100 m x 100 m map
  std::size_t tiles = 0;
};

// Times MainScene::updateMap alone (best of the passes: the figure is the
// scene's own work, not time given to other processes).
TileFigures runTiles() {
  TileFigures f;
  AppOptions options;
  options.localeAutoDetect = false;
  BenchRemote remote;
  IrrVisualFrontEndImpl frontEnd(&options);
  frontEnd.setTestHooks(TestHooks{});
  if (!frontEnd.init(800, 600, false)) std::exit(1);
  MainScene* scene = nullptr;
  frontEnd.setSceneFactory([&](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
    auto s = std::make_shared<MainScene>(client, &fe, &remote);
    scene = s.get();
    return s;
  });
  frontEnd.attachClient(nullptr);
  frontEnd.runFrame();
  f.dirtyMs = f.fullRewriteMs = 1e9;
  for (int i = 0; i < 5; ++i) {
    double t0 = threadCpuMs();
    scene->updateMap(true);
    f.fullRewriteMs = std::min(f.fullRewriteMs, threadCpuMs() - t0);
    f.tiles = scene->slamMap()->tileCount();
    for (int k = 0; k < 4; ++k) {
      const float x = -30.0f + 10.0f * static_cast<float>(k);
      remote.comap->dirty = {x, x, 20.0f, 20.0f};
      t0 = threadCpuMs();
      scene->updateMap(false);
      f.dirtyMs = std::min(f.dirtyMs, threadCpuMs() - t0);
    }
    frontEnd.runFrame();
  }
  frontEnd.shutdown();
  return f;
}

}  // namespace

int main() {
  ::setenv("VARNEL_SCOUTING", "off", 1);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X display: run under xvfb-run\n");
    return 1;
  }
  if (const char* root = std::getenv("VARNEL_SOURCE_DIR")) std::filesystem::current_path(root);
  const FrameFigures empty = run(0, 0, 100, false);
  const FrameFigures large = run(10000, 1000000, 60, true);
  std::printf("empty scene: update %.3f ms, frame CPU %.2f ms\n", empty.updateMs, empty.frameCpuMs);
  std::printf("10000 key frames, 1000000 map points (%s): update %.3f ms, frame CPU %.2f ms, "
              "point rebuild %.1f ms, frame with point upload %.1f ms, key frame rebuild %.1f ms\n",
              large.fromDevice ? "from the simulated device" : "filled in-process", large.updateMs, large.frameCpuMs, large.pointRebuildMs, large.pointUploadFrameMs,
              large.keyFrameRebuildMs);
  const TileFigures tiles = runTiles();
  std::printf("map tiles: %zu tiles of 128 x 128 cells for 100 m x 100 m at 0.05 m\n", tiles.tiles);
  std::printf("BENCH gui_scene_update_10k_kf_1m_mp %.3f ms target < 8\n", large.updateMs);
  std::printf("BENCH gui_scene_update_empty %.3f ms target < 8\n", empty.updateMs);
  std::printf("BENCH gui_scene_frame_cpu_10k_kf_1m_mp %.2f ms target < 100\n", large.frameCpuMs);
  std::printf("BENCH gui_scene_frame_cpu_empty %.2f ms target < 100\n", empty.frameCpuMs);
  std::printf("BENCH gui_scene_map_point_rebuild_1m %.1f ms target < 100\n", large.pointRebuildMs);
  std::printf("BENCH gui_scene_key_frame_rebuild_10k %.1f ms target < 100\n", large.keyFrameRebuildMs);
  std::printf("BENCH gui_scene_tiles_dirty_20m %.2f ms target < 8\n", tiles.dirtyMs);
  std::printf("BENCH gui_scene_tiles_full_rewrite %.1f ms target < 100\n", tiles.fullRewriteMs);
  return 0;
}

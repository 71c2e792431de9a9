// Per-frame cost of the main scene with a large map (10000 key frames,
// 1000000 map points) beside an empty scene in the same run, and the cost of
// rebuilding the map point and key frame buffers. Needs an X display (the
// bench script runs it under Xvfb; rendering is llvmpipe there).
//
// Figures: the scene update (the per-frame pull from the data provider,
// without drawing; the camera and IMU previews open and fed as a streaming
// device feeds them, the info overlay shown) and the UI thread's CPU time of a whole frame (update,
// draw submission and what the software renderer does on that thread), as
// the median over the measured frames.
//
// A second run starts the front end on an empty store and lets the fetcher
// pull the simulated device's 10000 key frames and 1000000 map points at its
// normal pace while frames run: the 99th percentile and the worst frame's
// UI-thread CPU time while the map grows, and afterwards the wall time from
// a store change to its points uploaded and drawn. The camera stays where
// the scene puts it (after its start-up glide), as a user watching the map
// arrive would leave it; how many frames drew the map points in full, only
// the new ones, or from the kept layer is printed beside the figures.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "bench/gui_scene/SceneBenchSupport.h"
#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/objects/KeyFrameObject.h"
#include "gui/objects/MapPointListObject.h"
#include "gui/objects/SLAMMap3DObject.h"
#include "gui/scene/MainScene.h"
#include "gui/windows/UIWindow.h"
#include "mapping/comap/NullComapManager.h"
#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/handle/OccupancyMapImpl.h"
#include "remote/provider/DataProviderInner.h"
#include "tests/support/IdleController.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/store/MapObjectStore.h"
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

// What a streaming device gives the previews: a new tracked frame with both
// camera images (320 x 240 grey) and 120 feature points per image every
// frame, and IMU samples at 200 Hz (the history starts full).
class PreviewFeed {
 public:
  explicit PreviewFeed(DataProviderInner& provider) : provider_(provider) {
    image_ = cv::Mat(240, 320, CV_8UC1);
    cv::randu(image_, 0, 255);
    for (int i = 0; i < 120; ++i)
      // Row first, column second, as the device sends them (KeyPointAxes.h).
      points_.push_back({static_cast<std::uint8_t>(i % 3), 8.0f + static_cast<float>((i * 53) % 220),
                         8.0f + static_cast<float>((i * 37) % 300)});
    for (std::size_t i = 0; i < DataProviderInner::kImuHistory; ++i) pushImu();
  }
  void next() {
    // The device pose of the last frame stays.
    const auto last = provider_.getTrackingFrame();
    auto frame = last ? std::make_shared<datatype::TrackingFrameInfo>(*last)
                      : std::make_shared<datatype::TrackingFrameInfo>();
    frame->timestamp += 33'000'000;
    frame->leftImage = image_;
    frame->rightImage = image_;
    frame->imagesPresent = true;
    frame->keyPoints[0] = frame->keyPoints[1] = points_;
    provider_.commitTrackingFrame(frame);
    for (int i = 0; i < 4; ++i) pushImu();
  }

 private:
  void pushImu() {
    datatype::ImuHistoryRecord r{};
    imuTime_ += 5'000'000;
    r.header.timestamp = imuTime_;
    r.header.type = qz::varnelcore::slam::event::remote::RemoteRawIMUMsgPayload::kType;
    r.body.acc[2] = 65536;
    r.body.gyro[2] = static_cast<std::int32_t>(imuTime_ / 1'000'000 % 65536);
    provider_.pushRawImu(r);
  }

  DataProviderInner& provider_;
  cv::Mat image_;
  std::vector<datatype::KeyPoint2D> points_;
  std::uint64_t imuTime_ = 1'000'000'000;
};

struct FrameFigures {
  double updateMs = 0;
  double frameCpuMs = 0;
  double pointRebuildMs = 0;
  double pointUploadFrameMs = 0;
  double keyFrameRebuildMs = 0;
  double frameCpuWithoutPointsMs = 0;  // the map points' node hidden
  double frameCpuWithoutKeyFramesMs = 0;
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
  PreviewFeed feed(*inner);
  scene->windows().camPreview->setVisible(true);
  scene->windows().imuPreview->setVisible(true);

  // Warm-up: the first frames have both objects built (on their workers) and
  // the points uploaded; the figures are taken with all of it drawn.
  for (int i = 0; i < 20; ++i) {
    feed.next();
    frontEnd.runFrame();
  }
  const auto warmUntil = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((scene->mapPoints()->node()->rebuildPending() || scene->keyFrames()->node()->rebuildPending()) &&
         std::chrono::steady_clock::now() < warmUntil)
    frontEnd.runFrame();
  scene->updateMs.clear();
  std::vector<double> frameCpu;
  for (int i = 0; i < frames; ++i) {
    feed.next();
    const double t0 = threadCpuMs();
    frontEnd.runFrame();
    frameCpu.push_back(threadCpuMs() - t0);
  }
  f.updateMs = median(scene->updateMs);
  f.frameCpuMs = median(frameCpu);
  // What drawing each of the two large objects costs the frame.
  auto medianFrameWithout = [&](irr::scene::ISceneNode* hidden) {
    hidden->setVisible(false);
    std::vector<double> ms;
    for (int i = 0; i < 30; ++i) {
      const double t0 = threadCpuMs();
      frontEnd.runFrame();
      ms.push_back(threadCpuMs() - t0);
    }
    hidden->setVisible(true);
    return median(ms);
  };
  f.frameCpuWithoutPointsMs = medianFrameWithout(scene->mapPoints()->node());
  f.frameCpuWithoutKeyFramesMs = medianFrameWithout(scene->keyFrames()->node());

  // Rebuilds as a store change would trigger them (best of five).
  f.pointRebuildMs = f.keyFrameRebuildMs = f.pointUploadFrameMs = 1e9;
  for (int i = 0; i < 5; ++i) {
    // Thread CPU time: the rebuild runs on this thread alone, and the figure
    // should not count time the machine gave to other processes.
    double t0 = threadCpuMs();
    scene->mapPoints()->node()->rebuildFromStore();
    f.pointRebuildMs = std::min(f.pointRebuildMs, threadCpuMs() - t0);
    // The new buffer goes up in slices, one per frame: the worst of those.
    double worst = 0;
    for (int frame = 0; frame < 100; ++frame) {
      t0 = threadCpuMs();
      frontEnd.runFrame();
      worst = std::max(worst, threadCpuMs() - t0);
      if (!scene->mapPoints()->node()->gpuBuffer().uploading()) break;
    }
    f.pointUploadFrameMs = std::min(f.pointUploadFrameMs, worst);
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
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct GrowingFigures {
  bool complete = false;
  std::size_t frames = 0;
  double seconds = 0;
  double frameMedianMs = 0, frameP99Ms = 0, frameMaxMs = 0;
  double changeToScreenMedianMs = 0, changeToScreenMaxMs = 0;
  // How the map points' frames were drawn (their kept layer).
  std::uint64_t layerFull = 0, layerCoarse = 0, layerAppended = 0, layerReused = 0, layerRefining = 0,
                layerRefined = 0;
};

// Frames of the real front end while the store fills from the simulated
// device, then store changes timed until their points are on screen.
GrowingFigures runGrowing(int keyFrames, std::uint64_t mapPoints) {
  namespace sim = qz::varnelcore::tools::devicesim;
  GrowingFigures g;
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
    return g;
  }
  AppOptions options;
  options.localeAutoDetect = false;
  VarnelRemoteClientImpl remote;
  auto& store = *remote.getDataProvider()->getMapObjectStore();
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
  for (int i = 0; i < 10; ++i) frontEnd.runFrame();
  // The one-time swap to the full font atlas after start-up (its own figure
  // in the first-frame benchmark) is not a frame of the growing map.
  for (int i = 0; i < 100000 && !frontEnd.fullGlyphs(); ++i) frontEnd.runFrame();

  Controller* c = remote.getController();
  c->enableMapFetch();
  const auto t0 = std::chrono::steady_clock::now();
  if (!c->connect({ServerEndpoint{"tcp", "127.0.0.1", device->port()}})) {
    std::fprintf(stderr, "could not connect to the simulated device\n");
    frontEnd.shutdown();
    return g;
  }
  auto* points = scene->mapPoints()->node();
  auto* frames = scene->keyFrames()->node();
  std::vector<double> frameCpu;
  // Until the whole map is held and shown, then one more second of frames.
  std::optional<std::chrono::steady_clock::time_point> settled;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(240)) {
    const double c0 = threadCpuMs();
    frontEnd.runFrame();
    frameCpu.push_back(threadCpuMs() - c0);
    const auto stats = store.getStatistics();
    const bool held = stats.keyFramesHeld >= static_cast<std::uint64_t>(keyFrames) && stats.mapPointsHeld >= mapPoints;
    const bool shown = held && points->vertices().size() >= mapPoints && !points->rebuildPending() &&
                       frames->frames().size() >= static_cast<std::size_t>(keyFrames) && !frames->rebuildPending();
    if (shown && !settled) settled = std::chrono::steady_clock::now();
    if (settled && std::chrono::steady_clock::now() - *settled > std::chrono::seconds(1)) break;
  }
  g.complete = settled.has_value();
  g.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  g.frames = frameCpu.size();
  g.frameMedianMs = median(frameCpu);
  g.frameP99Ms = percentile(frameCpu, 0.99);
  g.frameMaxMs = frameCpu.empty() ? 0 : *std::max_element(frameCpu.begin(), frameCpu.end());
  const auto& layer = points->gpuBuffer().layer().counts();
  g.layerFull = layer.full;
  g.layerCoarse = layer.coarse;
  g.layerRefining = layer.refining;
  g.layerRefined = layer.refined;
  g.layerAppended = layer.appended;
  g.layerReused = layer.reused;
  c->disableMapFetch();
  c->disconnect();

  // One new point per change, as the fetcher adds them: wall time until the
  // scene shows it (refresh gate, worker build and sliced upload included).
  std::vector<double> latency;
  auto active = store.getActiveMap();
  for (int i = 0; active && i < 5; ++i) {
    const std::size_t before = points->vertices().size();
    {
      auto extra = std::make_shared<MapPointObject>(900'000'000 + static_cast<std::uint64_t>(i));
      extra->position = {0, 0, 1};
      std::lock_guard<std::recursive_mutex> lock(active->lock);
      active->mapPoints.insert(extra);
    }
    const auto changed = std::chrono::steady_clock::now();
    store.touchMapPointStamp();
    while (std::chrono::steady_clock::now() - changed < std::chrono::seconds(10)) {
      frontEnd.runFrame();
      if (points->vertices().size() > before && !points->rebuildPending()) break;
    }
    latency.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - changed).count());
  }
  g.changeToScreenMedianMs = median(latency);
  g.changeToScreenMaxMs = latency.empty() ? 0 : *std::max_element(latency.begin(), latency.end());
  frontEnd.shutdown();
  return g;
}
void printGrowing(const GrowingFigures& g) {
  std::printf("growing map, 0 to 10000 key frames and 1000000 map points%s: %zu frames in %.1f s, frame CPU "
              "median %.2f ms, p99 %.2f ms, max %.2f ms; store change to points on screen median %.0f ms, max %.0f ms\n",
              g.complete ? "" : " (did NOT complete)", g.frames, g.seconds, g.frameMedianMs, g.frameP99Ms,
              g.frameMaxMs, g.changeToScreenMedianMs, g.changeToScreenMaxMs);
  std::printf("growing map, map point frames: %llu drawn in full, %llu with a share of the points (the view "
              "moving), %llu with only new points, %llu from the kept layer; %llu frames refined %llu shares to "
              "the whole cloud\n",
              static_cast<unsigned long long>(g.layerFull), static_cast<unsigned long long>(g.layerCoarse),
              static_cast<unsigned long long>(g.layerAppended), static_cast<unsigned long long>(g.layerReused),
              static_cast<unsigned long long>(g.layerRefining), static_cast<unsigned long long>(g.layerRefined));
}
}  // namespace

int main(int argc, char** argv) {
  // "growing": only the growing-map run (for profiling it).
  const bool onlyGrowing = argc > 1 && std::string(argv[1]) == "growing";
  if (!varnel::bench::readyForSceneBench()) return 1;
  const GrowingFigures growing = runGrowing(10000, 1000000);
  printGrowing(growing);
  if (onlyGrowing) return 0;
  const FrameFigures empty = run(0, 0, 100, false);
  const FrameFigures large = run(10000, 1000000, 60, true);
  std::printf("empty scene: update %.3f ms, frame CPU %.2f ms\n", empty.updateMs, empty.frameCpuMs);
  std::printf("10000 key frames, 1000000 map points (%s): update %.3f ms, frame CPU %.2f ms, "
              "point rebuild %.1f ms, worst frame of the point upload %.1f ms, key frame rebuild %.1f ms\n",
              large.fromDevice ? "from the simulated device" : "filled in-process", large.updateMs, large.frameCpuMs, large.pointRebuildMs, large.pointUploadFrameMs,
              large.keyFrameRebuildMs);
  std::printf("frame CPU with the map points hidden %.2f ms, with the key frames hidden %.2f ms\n",
              large.frameCpuWithoutPointsMs, large.frameCpuWithoutKeyFramesMs);
  const TileFigures tiles = runTiles();
  std::printf("map tiles: %zu tiles of 128 x 128 cells for 100 m x 100 m at 0.05 m\n", tiles.tiles);
  std::printf("BENCH gui_frame_cpu_p99_growing_1m %.2f ms target < 16\n", growing.frameP99Ms);
  std::printf("BENCH gui_frame_cpu_max_growing_1m %.2f ms target < 33\n", growing.frameMaxMs);
  std::printf("BENCH gui_frame_cpu_median_growing_1m %.2f ms target < 16\n", growing.frameMedianMs);
  std::printf("BENCH gui_scene_change_to_screen_1m %.0f ms target < 500\n", growing.changeToScreenMaxMs);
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

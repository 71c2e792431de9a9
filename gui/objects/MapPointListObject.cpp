#include "gui/objects/MapPointListObject.h"

#include <cstring>
#include <mutex>
#include <numeric>
#include <optional>
#include <utility>

#include "gui/frontend/Theme.h"
#include "gui/objects/Object3DManager.h"
#include "gui/objects/PointColours.h"
#include "platform/Environment.h"
#include "remote/store/MapObjectStore.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;
using qz::varnelcore::tools::remote::MapObject;
using qz::varnelcore::tools::remote::MapObjectStore;
using qz::varnelcore::tools::remote::MapSet;

MapPointsObject::MapPointsObject(qz::varnelcore::tools::remote::gui::RenderingOptions* options,
                                 MapObjectStore* store, scene::ISceneManager* smgr)
    : IMeshSceneNode(nullptr, smgr, -1), options_(options), store_(store), box_(-1.f, -1.f, -1.f, 1.f, 1.f, 1.f),
      // Read once: the query asks the X server and the scale does not change
      // while the window lives (the GUI fonts keep theirs too).
      dpiScale_(qz::varnelcore::tools::remote::platform::displayDpiScale()) {
  setAutomaticCulling(scene::EAC_OFF);
  pointMaterial_.PointCloud = true;
  pointMaterial_.Lighting = false;
  pointMaterial_.BackfaceCulling = false;
  pointMaterial_.FogEnable = false;
  pointMaterial_.AntiAliasing = video::EAAM_OFF;
  pointMaterial_.UseMipMaps = false;
  pointMaterial_.MaterialType = video::EMT_TRANSPARENT_VERTEX_ALPHA;
  pointMaterial_.Thickness = 2.0f;
}

MapPointsObject::BuildPtr MapPointsObject::runBuild(const qz::varnelcore::tools::remote::gui::RenderingOptions& options,
                                                    MapObjectStore* store, float dpiScale, Shared& shared) {
  BuildPtr out, previous;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    // The spare is reused only when nothing else holds it.
    if (shared.spare && shared.spare.use_count() == 1) out = std::move(shared.spare);
    shared.spare.reset();
    previous = shared.newest;
  }
  if (!out) out = std::make_shared<Build>();
  build(options, store, dpiScale, previous.get(), *out);
  std::lock_guard<std::mutex> lock(shared.mutex);
  out->serial = ++shared.serial;
  shared.newest = out;
  return out;
}

void MapPointsObject::rebuildFromStore() {
  if (!options_) {
    show(std::make_shared<Build>());
    return;
  }
  show(runBuild(*options_, store_, dpiScale_, *shared_));
}

void MapPointsObject::requestRebuild() {
  if (!options_) return;
  // The options are copied: the UI thread may change them while the worker
  // reads. The store is read under its own locks.
  builder_.request([options = *options_, store = store_, dpiScale = dpiScale_, shared = shared_] {
    return runBuild(options, store, dpiScale, *shared);
  });
}

bool MapPointsObject::collectRebuild() {
  std::optional<BuildPtr> finished = builder_.takeFinished();
  if (!finished || !*finished) return false;
  show(std::move(*finished));
  return true;
}

void MapPointsObject::show(BuildPtr b) {
  // Only a build arranged against the shown one may keep its upload.
  const std::size_t kept = b->baseSerial == shown_->serial ? b->kept : 0;
  if (b->thickness >= 0) pointMaterial_.Thickness = b->thickness;
  BuildPtr old = std::exchange(shown_, std::move(b));
  // The GPU keeps drawing the old cloud until the new one is uploaded.
  buffer_.markDirty(shown_->vertices.size(), kept);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (!shared_->spare) shared_->spare = std::move(old);
}

void MapPointsObject::arrange(const Build* previous, std::vector<video::S3DVertex>& walked, Build& out) {
  constexpr std::uint32_t kNew = ~0u;
  const std::size_t n = out.keys.size();
  out.places.assign(n, kNew);
  // The previous list is kept when every point of it is still there, drawn
  // the same (bytes compared): a merge of the two walks, both in key order.
  bool extends = previous != nullptr;
  if (extends) {
    const std::vector<PointKey>& before = previous->keys;
    std::size_t i = 0;
    for (std::size_t j = 0; j < n && extends; ++j) {
      if (i < before.size() && before[i] == out.keys[j]) {
        const std::uint32_t place = previous->places[i++];
        extends = std::memcmp(&previous->vertices[place], &walked[j], sizeof(video::S3DVertex)) == 0;
        out.places[j] = place;
      } else if (i < before.size() && before[i] < out.keys[j]) {
        extends = false;  // gone
      }
    }
    extends = extends && i == before.size();
  }
  if (extends) {
    out.vertices.assign(previous->vertices.begin(), previous->vertices.end());
    for (std::size_t j = 0; j < n; ++j)
      if (out.places[j] == kNew) {
        out.places[j] = static_cast<std::uint32_t>(out.vertices.size());
        out.vertices.push_back(walked[j]);
      }
    out.kept = previous->vertices.size();
  } else {
    out.vertices.swap(walked);
    for (std::size_t j = 0; j < n; ++j) out.places[j] = static_cast<std::uint32_t>(j);
    out.kept = 0;
  }
  out.indices.resize(out.vertices.size());
  std::iota(out.indices.begin(), out.indices.end(), 0u);
}

void MapPointsObject::build(const qz::varnelcore::tools::remote::gui::RenderingOptions& options, MapObjectStore* store,
                            float dpiScale, const Build* previous, Build& out) {
  out.vertices.clear();
  out.indices.clear();
  out.keys.clear();
  out.places.clear();
  out.kept = 0;
  out.baseSerial = previous ? previous->serial : 0;
  out.thickness = -1;
  if (!store || !options.showMapPoints) return;

  std::shared_ptr<MapObject> active;
  MapSet maps;
  {
    std::lock_guard<std::recursive_mutex> lock(store->getMapsLock());
    active = store->getActiveMap();
    if (!active) return;
    maps = store->getMaps();
  }
  const bool inactiveToo = options.showInactiveMapPoints != 0;
  const bool byHeight = options.colorMapPointsByHeight != 0;
  const auto& theme = options.selectedTheme;

  std::size_t count = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(active->lock);
    count = active->mapPoints.size();
  }
  if (inactiveToo)
    for (const auto& map : maps)
      if (map && map != active) {
        std::lock_guard<std::recursive_mutex> lock(map->lock);
        count += map->mapPoints.size();
      }
  // The walk's vertices, before they are arranged; each thread keeps its
  // storage from one build to the next.
  thread_local std::vector<video::S3DVertex> walked;
  walked.clear();
  walked.reserve(count);
  out.keys.reserve(count);

  std::uint32_t colour = theme.mapPoints;
  const core::vector3df up(0, 1, 0);
  const core::vector2df noTexture(0, 0);
  // The points in id order, a batch at a time under the map's lock: the
  // fetcher inserting points waits for one batch at most, not for the whole
  // walk (and the UI thread, reading the store's figures, not behind it).
  // Points added behind the walk's position wait for the next build.
  constexpr int kBatch = 16384;
  std::uint32_t mapRank = 0;
  auto addPoints = [&](const MapObject& map) {
    std::uint64_t nextId = 0;
    for (bool more = true; more;) {
      std::lock_guard<std::recursive_mutex> mapLock(map.lock);
      auto it = map.mapPoints.lower_bound(nextId);
      const auto end = map.mapPoints.end();
      // The walk is bound by memory latency: ask for the point a few steps
      // ahead while this one is read.
      auto ahead = it;
      for (int i = 0; i < 8 && ahead != end; ++i) ++ahead;
      for (int i = 0; i < kBatch && it != end; ++i, ++it) {
        if (ahead != end) {
          __builtin_prefetch(ahead->get());
          ++ahead;
        }
        const auto& point = *it;
        std::lock_guard<std::recursive_mutex> lock(point->lock);
        const auto& p = point->position;
        if (byHeight)
          colour = 0xC0000000u | hsvToRgb(mapPointHeightHue(p[2]), theme.heightColoring1, theme.heightColoring2);
        out.keys.push_back(PointKey{point->id, mapRank});
        walked.emplace_back(
            core::vector3df(static_cast<f32>(p[0]), static_cast<f32>(p[2]), static_cast<f32>(p[1])), up,
            video::SColor(colour), noTexture);
      }
      more = it != end;
      if (more) nextId = (*it)->id;
    }
    ++mapRank;
  };
  addPoints(*active);
  if (inactiveToo)
    for (const auto& map : maps)
      if (map && map != active) addPoints(*map);
  arrange(previous, walked, out);
  out.thickness = dpiScale * theme.mapPointScale;
}

void MapPointsObject::OnRegisterSceneNode() {
  if (IsVisible) SceneManager->registerNodeForRendering(this, scene::ESNRP_TRANSPARENT_EFFECT);
  ISceneNode::OnRegisterSceneNode();
}

namespace {

// Where the visible nodes that may write depth (a material that is not
// transparent) are: the points' kept layer holds the depth they left.
void hashDepthWriters(scene::ISceneNode* node, const scene::ISceneNode* skip, std::uint64_t& h) {
  auto mix = [&h](const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;  // FNV-1a
  };
  if (!node || !node->isVisible() || node == skip) return;
  for (u32 i = 0; i < node->getMaterialCount(); ++i) {
    const video::SMaterial& m = node->getMaterial(i);
    if (!m.isTransparent() && m.ZWriteEnable) {
      mix(&node, sizeof node);
      mix(node->getAbsoluteTransformation().pointer(), 16 * sizeof(f32));
      break;
    }
  }
  for (scene::ISceneNode* child : node->getChildren()) hashDepthWriters(child, skip, h);
}

}  // namespace

void MapPointsObject::render() {
  if (!IsVisible) return;
  video::IVideoDriver* driver = SceneManager->getVideoDriver();
  if (shown_->vertices.empty()) {
    // Before the map arrives: the first frame with points would otherwise
    // pay for the renderer's set-up of the point path.
    if (!warmedUp_ && driver) {
      warmedUp_ = true;
      driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
      buffer_.warmUp(driver, pointMaterial_, core::vector3df(0, 0, 0));
    }
    return;
  }
  warmedUp_ = true;
  std::uint64_t stamp = 0xCBF29CE484222325ull;
  hashDepthWriters(SceneManager->getRootSceneNode(), this, stamp);
  buffer_.layer().setDepthStamp(stamp);
  driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
  buffer_.draw(driver, pointMaterial_, shown_->vertices, shown_->indices);
}

MapPointListObject::MapPointListObject(Object3DManager* manager, MapObjectStore* store,
                                       qz::varnelcore::tools::remote::gui::RenderingOptions* options)
    : Object3DBase(manager) {
  scene::ISceneManager* smgr = manager ? manager->getSceneManager() : nullptr;
  if (!smgr) return;
  node_ = new MapPointsObject(options, store, smgr);
  adoptSceneNode(node_);
}

void MapPointListObject::setVisible(bool visible) {
  if (node_) node_->setVisible(visible);
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

#include "gui/objects/MapPointListObject.h"

#include <mutex>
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

MapPointsObject::Build MapPointsObject::takeSpare(Spare& spare) {
  std::lock_guard<std::mutex> lock(spare.mutex);
  Build b = spare.lists ? std::move(*spare.lists) : Build{};
  spare.lists.reset();
  return b;
}

void MapPointsObject::rebuildFromStore() {
  Build b = takeSpare(*spare_);
  if (options_) build(*options_, store_, dpiScale_, b);
  show(std::move(b));
}

void MapPointsObject::requestRebuild() {
  if (!options_) return;
  // The options are copied: the UI thread may change them while the worker
  // reads. The store is read under its own locks.
  builder_.request([options = *options_, store = store_, dpiScale = dpiScale_, spare = spare_] {
    Build b = takeSpare(*spare);
    build(options, store, dpiScale, b);
    return b;
  });
}

bool MapPointsObject::collectRebuild() {
  std::optional<Build> finished = builder_.takeFinished();
  if (!finished) return false;
  show(std::move(*finished));
  return true;
}

void MapPointsObject::show(Build&& b) {
  // b takes the old lists, kept as the next build's spare.
  pointVertices_.swap(b.vertices);
  pointIndices_.swap(b.indices);
  if (b.thickness >= 0) pointMaterial_.Thickness = b.thickness;
  // The GPU keeps drawing the old cloud until the new one is uploaded.
  buffer_.markDirty(pointVertices_.size());
  std::lock_guard<std::mutex> lock(spare_->mutex);
  if (!spare_->lists) spare_->lists = std::move(b);
}

void MapPointsObject::build(const qz::varnelcore::tools::remote::gui::RenderingOptions& options, MapObjectStore* store,
                            float dpiScale, Build& out) {
  out.vertices.clear();
  out.indices.clear();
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
  out.vertices.reserve(count);
  out.indices.reserve(count);

  std::uint32_t colour = theme.mapPoints;
  const core::vector3df up(0, 1, 0);
  const core::vector2df noTexture(0, 0);
  // The points in id order, a batch at a time under the map's lock: the
  // fetcher inserting points waits for one batch at most, not for the whole
  // walk (and the UI thread, reading the store's figures, not behind it).
  // Points added behind the walk's position wait for the next build.
  constexpr int kBatch = 16384;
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
        out.indices.push_back(static_cast<std::uint32_t>(out.vertices.size()));
        out.vertices.emplace_back(
            core::vector3df(static_cast<f32>(p[0]), static_cast<f32>(p[2]), static_cast<f32>(p[1])), up,
            video::SColor(colour), noTexture);
      }
      more = it != end;
      if (more) nextId = (*it)->id;
    }
  };
  addPoints(*active);
  if (inactiveToo)
    for (const auto& map : maps)
      if (map && map != active) addPoints(*map);
  out.thickness = dpiScale * theme.mapPointScale;
}

void MapPointsObject::OnRegisterSceneNode() {
  if (IsVisible) SceneManager->registerNodeForRendering(this, scene::ESNRP_TRANSPARENT_EFFECT);
  ISceneNode::OnRegisterSceneNode();
}

void MapPointsObject::render() {
  if (!IsVisible || pointVertices_.empty()) return;
  video::IVideoDriver* driver = SceneManager->getVideoDriver();
  driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
  buffer_.draw(driver, pointMaterial_, pointVertices_, pointIndices_);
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

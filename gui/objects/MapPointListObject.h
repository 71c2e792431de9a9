#pragma once
// The map points of the store as screen-sized dots, coloured by height or in
// the theme colour. The whole cloud is one vertex buffer, refilled only when
// the scene asks (store stamp or options changed) and drawn in one call.
// The scene's refills are built on a worker thread: the node keeps drawing
// the previous cloud until the new one is built and uploaded. A refill that
// only adds points keeps the shown points first, in their order, and puts
// the new ones behind them, so that only the new points go to the GPU and
// into the kept point layer; when a shown point moved, changed colour or
// went, the list is laid out again in id order.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gui/frontend/Theme.h"
#include "gui/irr/Irrlicht.h"
#include "gui/objects/BackgroundBuild.h"
#include "gui/objects/Object3DBase.h"
#include "gui/objects/PointCloudBuffer.h"

namespace qz::varnelcore::tools::remote {
class MapObjectStore;
}
namespace qz::varnelcore::tools::remote::gui {
struct RenderingOptions;
}

namespace norg::robot_platforms::tarnwell::gui::obj {

class MapPointsObject : public irr::scene::IMeshSceneNode {
 public:
  MapPointsObject(qz::varnelcore::tools::remote::gui::RenderingOptions* options,
                  qz::varnelcore::tools::remote::MapObjectStore* store, irr::scene::ISceneManager* smgr);

  // Builds the vertex lists on the calling thread and shows them.
  void rebuildFromStore();
  // Builds them on the worker with the options as they are now; the newest
  // request wins. collectRebuild shows a finished build (true when it did).
  void requestRebuild();
  bool collectRebuild();
  // A requested build not yet shown, or a shown one still being uploaded.
  bool rebuildPending() const { return builder_.busy() || buffer_.uploading(); }

  void OnRegisterSceneNode() override;
  void render() override;
  const irr::core::aabbox3d<irr::f32>& getBoundingBox() const override { return box_; }
  irr::u32 getMaterialCount() const override { return 1; }
  irr::video::SMaterial& getMaterial(irr::u32) override { return pointMaterial_; }
  void setMesh(irr::scene::IMesh*) override {}
  irr::scene::IMesh* getMesh() override { return nullptr; }
  irr::scene::IShadowVolumeSceneNode* addShadowVolumeSceneNode(const irr::scene::IMesh*, irr::s32, bool,
                                                               irr::f32) override {
    return nullptr;
  }
  void setReadOnlyMaterials(bool) override {}
  bool isReadOnlyMaterials() const override { return true; }

  const std::vector<irr::video::S3DVertex>& vertices() const { return shown_->vertices; }
  const std::vector<std::uint32_t>& indices() const { return shown_->indices; }
  const irr::video::SMaterial& material() const { return pointMaterial_; }
  const PointCloudBuffer& gpuBuffer() const { return buffer_; }
  PointCloudBuffer& gpuBuffer() { return buffer_; }

  std::int64_t lastCheckTime = 0;
  std::uint64_t lastStamp = 0;

 private:
  // A point's place in the store walk: the map's rank in the walk (the
  // active map first), then the point's id.
  struct PointKey {
    std::uint64_t id = 0;
    std::uint32_t map = 0;
    bool operator==(const PointKey&) const = default;
    bool operator<(const PointKey& o) const { return map != o.map ? map < o.map : id < o.id; }
  };
  struct Build {
    std::vector<irr::video::S3DVertex> vertices;  // in drawing order
    std::vector<std::uint32_t> indices;
    // The points in walk order, and where each one is in `vertices`.
    std::vector<PointKey> keys;
    std::vector<std::uint32_t> places;
    std::uint64_t serial = 0;
    std::uint64_t baseSerial = 0;  // the build this one was arranged against
    std::size_t kept = 0;          // leading vertices it shares with that build
    float thickness = -1;          // negative: keep the material's point size
  };
  using BuildPtr = std::shared_ptr<Build>;
  // Fills `out` (its capacity reused) from the store, reading only `options`,
  // and arranges it after `previous` where it only adds points.
  static void build(const qz::varnelcore::tools::remote::gui::RenderingOptions& options,
                    qz::varnelcore::tools::remote::MapObjectStore* store, float dpiScale, const Build* previous,
                    Build& out);
  static void arrange(const Build* previous, std::vector<irr::video::S3DVertex>& walked, Build& out);
  void show(BuildPtr build);

  qz::varnelcore::tools::remote::gui::RenderingOptions* options_;
  qz::varnelcore::tools::remote::MapObjectStore* store_;
  irr::core::aabbox3d<irr::f32> box_;
  BuildPtr shown_ = std::make_shared<Build>();
  irr::video::SMaterial pointMaterial_;
  float dpiScale_;
  PointCloudBuffer buffer_;
  bool warmedUp_ = false;  // the draw path has run once (see PointCloudBuffer::warmUp)
  // Shared with the builds: the newest build (the next one is arranged
  // against it) and the lists last replaced, which the next build fills (on
  // whichever thread it runs): no refill allocates and faults in a fresh
  // 40 MB.
  struct Shared {
    std::mutex mutex;
    BuildPtr spare;
    BuildPtr newest;
    std::uint64_t serial = 0;
  };
  static BuildPtr runBuild(const qz::varnelcore::tools::remote::gui::RenderingOptions& options,
                           qz::varnelcore::tools::remote::MapObjectStore* store, float dpiScale, Shared& shared);
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  BackgroundBuild<BuildPtr> builder_;  // last member: joined before the rest goes
};

class MapPointListObject : public Object3DBase {
 public:
  MapPointListObject(Object3DManager* manager, qz::varnelcore::tools::remote::MapObjectStore* store,
                     qz::varnelcore::tools::remote::gui::RenderingOptions* options);

  // Passes the flag to the node without marking the object dirty.
  void setVisible(bool visible) override;
  MapPointsObject* node() const { return node_; }

 private:
  MapPointsObject* node_ = nullptr;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

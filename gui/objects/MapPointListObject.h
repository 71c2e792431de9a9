#pragma once
// The map points of the store as screen-sized dots, coloured by height or in
// the theme colour. The whole cloud is one vertex buffer, refilled only when
// the scene asks (store stamp or options changed) and drawn in one call.
// The scene's refills are built on a worker thread: the node keeps drawing
// the previous cloud until the new one is built and uploaded.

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

  const std::vector<irr::video::S3DVertex>& vertices() const { return pointVertices_; }
  const std::vector<std::uint32_t>& indices() const { return pointIndices_; }
  const irr::video::SMaterial& material() const { return pointMaterial_; }
  const PointCloudBuffer& gpuBuffer() const { return buffer_; }

  std::int64_t lastCheckTime = 0;
  std::uint64_t lastStamp = 0;

 private:
  struct Build {
    std::vector<irr::video::S3DVertex> vertices;
    std::vector<std::uint32_t> indices;
    float thickness = -1;  // negative: keep the material's point size
  };
  // Fills `out` (its capacity reused) from the store, reading only `options`.
  static void build(const qz::varnelcore::tools::remote::gui::RenderingOptions& options,
                    qz::varnelcore::tools::remote::MapObjectStore* store, float dpiScale, Build& out);
  void show(Build&& build);

  qz::varnelcore::tools::remote::gui::RenderingOptions* options_;
  qz::varnelcore::tools::remote::MapObjectStore* store_;
  irr::core::aabbox3d<irr::f32> box_;
  std::vector<irr::video::S3DVertex> pointVertices_;
  std::vector<std::uint32_t> pointIndices_;
  irr::video::SMaterial pointMaterial_;
  float dpiScale_;
  PointCloudBuffer buffer_;
  // The lists last replaced, taken by the next build to fill (on whichever
  // thread it runs): no refill allocates and faults in a fresh 40 MB.
  struct Spare {
    std::mutex mutex;
    std::optional<Build> lists;
  };
  static Build takeSpare(Spare& spare);
  std::shared_ptr<Spare> spare_ = std::make_shared<Spare>();
  BackgroundBuild<Build> builder_;  // last member: joined before the rest goes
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

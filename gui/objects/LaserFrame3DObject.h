#pragma once
// The current single-layer LIDAR scan: a translucent filled fan around the
// sensor plus an outline of small squares joined by lines, the squares
// coloured by the scan's per-point bytes when their count matches.

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/irr/Irrlicht.h"
#include "gui/objects/Object3DBase.h"

namespace qz::varnelcore::tools::remote::datatype {
struct SingleLayerLidarScanInfo;
}
namespace qz::varnelcore::tools::remote::gui {
struct RenderingOptions;
}

namespace norg::robot_platforms::tarnwell::gui::obj {

class LaserFrameSceneNode : public irr::scene::IMeshSceneNode {
 public:
  LaserFrameSceneNode(qz::varnelcore::tools::remote::gui::RenderingOptions* options, irr::scene::ISceneNode* parent,
                      irr::scene::ISceneManager* smgr, irr::s32 id);
  ~LaserFrameSceneNode() override;

  // Null or an empty scan leaves nothing to draw.
  void setScan(const std::shared_ptr<qz::varnelcore::tools::remote::datatype::SingleLayerLidarScanInfo>& scan);
  void setColor(std::uint32_t colour) { drawColor_ = colour; }
  std::uint32_t color() const { return drawColor_; }
  const std::vector<std::uint8_t>& pointBytes() const { return pointBytes_; }
  // Colour of outline square i (1-based vertex index) for the current bytes.
  std::uint32_t squareColour(std::size_t vertexIndex, std::size_t vertexCount) const;

  void OnRegisterSceneNode() override;
  void render() override;
  const irr::core::aabbox3d<irr::f32>& getBoundingBox() const override;
  irr::u32 getMaterialCount() const override;
  irr::video::SMaterial& getMaterial(irr::u32 i) override;
  void setMesh(irr::scene::IMesh*) override {}
  irr::scene::IMesh* getMesh() override { return mesh_; }
  irr::scene::IShadowVolumeSceneNode* addShadowVolumeSceneNode(const irr::scene::IMesh*, irr::s32, bool,
                                                               irr::f32) override {
    return nullptr;
  }
  void setReadOnlyMaterials(bool) override {}
  bool isReadOnlyMaterials() const override { return true; }

 private:
  qz::varnelcore::tools::remote::gui::RenderingOptions* options_;
  irr::scene::SMesh* mesh_ = nullptr;
  std::vector<std::uint8_t> pointBytes_;
  std::uint32_t drawColor_ = 0x00FF00FF;
  irr::video::SMaterial fallbackMaterial_;
};

class LaserFrame3DObject : public Object3DBase {
 public:
  LaserFrame3DObject(Object3DManager* manager, qz::varnelcore::tools::remote::gui::RenderingOptions* options);

  LaserFrameSceneNode* node() const { return node_; }
  std::uint32_t drawColor = 0x00FF00FF;

 private:
  LaserFrameSceneNode* node_ = nullptr;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

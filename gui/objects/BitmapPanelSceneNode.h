#pragma once
// A flat textured rectangle in the device's ground plane: one tile of the 2D
// map. Texture rows run along device +y, columns along +x; texture coordinate
// (0, 0) lies at the corner (x, y).

#include <array>

#include "gui/irr/Irrlicht.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

class BitmapPanelSceneNode : public irr::scene::IMeshSceneNode {
 public:
  static constexpr irr::u32 kTextureSize = 128;

  BitmapPanelSceneNode(irr::scene::ISceneNode* parent, irr::scene::ISceneManager* mgr, irr::s32 id);
  ~BitmapPanelSceneNode() override;

  // Device metres: corner (x, y), extent w x h.
  void setRect(irr::f32 x, irr::f32 y, irr::f32 w, irr::f32 h);
  // Makes the 128 x 128 A8R8G8B8 texture (transparent black) unless it exists.
  bool allocateTexture();
  irr::video::ITexture* getTexture() const { return texture_; }
  irr::video::IImage* getImage() const { return image_; }
  struct Rect {
    irr::f32 width, height, x, y;
  };
  Rect getRect() const { return rect_; }

  void OnRegisterSceneNode() override;
  void render() override;
  const irr::core::aabbox3d<irr::f32>& getBoundingBox() const override;
  irr::u32 getMaterialCount() const override { return 1; }
  irr::video::SMaterial& getMaterial(irr::u32 i) override;
  irr::scene::ISceneNode* clone(irr::scene::ISceneNode* newParent = nullptr,
                                irr::scene::ISceneManager* newManager = nullptr) override;

  void setMesh(irr::scene::IMesh*) override {}
  irr::scene::IMesh* getMesh() override { return mesh_; }
  irr::scene::IShadowVolumeSceneNode* addShadowVolumeSceneNode(const irr::scene::IMesh*, irr::s32, bool,
                                                               irr::f32) override {
    return nullptr;
  }
  void setReadOnlyMaterials(bool) override {}
  bool isReadOnlyMaterials() const override { return false; }

 private:
  void releaseTexture();
  void applyTextureToMaterials();

  irr::scene::IMesh* mesh_ = nullptr;
  irr::video::IImage* image_ = nullptr;
  irr::video::ITexture* texture_ = nullptr;  // one reference of ours besides the driver's
  Rect rect_{0, 0, 0, 0};
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

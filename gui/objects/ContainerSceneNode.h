/*
 * Declares a scene node that passes its transformation on to its children and has no geometry. Its
 * bounding box is merely a stored value, reported as it was last set.
 */
#pragma once
// An empty grouping node: draws nothing, only carries its children.

#include "gui/irr/Irrlicht.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

class ContainerSceneNode : public irr::scene::ISceneNode {
 public:
  ContainerSceneNode(irr::scene::ISceneNode* parent, irr::scene::ISceneManager* mgr, irr::s32 id);

  void OnRegisterSceneNode() override;
  void render() override {}
  const irr::core::aabbox3d<irr::f32>& getBoundingBox() const override { return box_; }
  void setBoundingBox(const irr::core::aabbox3d<irr::f32>& box) { box_ = box; }
  irr::scene::ESCENE_NODE_TYPE getType() const override { return irr::scene::ESNT_EMPTY; }
  irr::scene::ISceneNode* clone(irr::scene::ISceneNode* newParent = nullptr,
                                irr::scene::ISceneManager* newManager = nullptr) override;

 private:
  // A cube of side 2 around the origin until setBoundingBox replaces it; adding or moving children
  // does not update it.
  irr::core::aabbox3d<irr::f32> box_{-1, -1, -1, 1, 1, 1};
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

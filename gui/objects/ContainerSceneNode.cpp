/*
 * Registers a grouping node and its children for rendering while it is visible, and copies it on
 * request.
 */
#include "gui/objects/ContainerSceneNode.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;

ContainerSceneNode::ContainerSceneNode(scene::ISceneNode* parent, scene::ISceneManager* mgr, s32 id)
    : scene::ISceneNode(parent, mgr, id) {
  // The box is not computed from the children, so it must not decide visibility.
  setAutomaticCulling(scene::EAC_OFF);
}

void ContainerSceneNode::OnRegisterSceneNode() {
  if (IsVisible) {
    SceneManager->registerNodeForRendering(this);
    ISceneNode::OnRegisterSceneNode();
  }
}

scene::ISceneNode* ContainerSceneNode::clone(scene::ISceneNode* newParent, scene::ISceneManager* newManager) {
  if (!newParent) newParent = Parent;
  if (!newManager) newManager = SceneManager;
  auto* node = new ContainerSceneNode(newParent, newManager, ID);
  node->cloneMembers(this, newManager);
  node->box_ = box_;
  // A parent already holds a reference; without one the caller keeps the creation reference.
  if (newParent) node->drop();
  return node;
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

/*
 * Keeps the object tree and the engine's node tree in step: adding a child hangs its node below
 * the container's and records the parent. The list shares ownership of the children, while a
 * child's parent pointer is a plain back link, cleared before the container goes. A container
 * without a node still lists children but leaves their nodes unattached.
 */
#include "gui/objects/Object3DContainer.h"

#include <algorithm>

#include "gui/irr/Irrlicht.h"

#include "gui/objects/ContainerSceneNode.h"
#include "gui/objects/Object3DManager.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;

Object3DContainer::Object3DContainer(Object3DManager* manager) : Object3DBase(manager) {
  if (scene::ISceneManager* smgr = manager ? manager->getSceneManager() : nullptr) {
    adoptSceneNode(new ContainerSceneNode(nullptr, smgr, -1));
  }
}

Object3DContainer::Object3DContainer(Object3DManager* manager, NoNode) : Object3DBase(manager) {}

Object3DContainer::~Object3DContainer() { removeAllChildren(); }

void Object3DContainer::onFrame() {
  for (const auto& child : childObjects_) child->onFrame();
}

void Object3DContainer::addChild(const Object3DPtr& child) {
  if (!child) return;
  scene::ISceneNode* node = child->getSceneNode();
  if (node && node->getParent()) node->remove();  // the child's own reference keeps it alive
  if (node && getSceneNode()) getSceneNode()->addChild(node);
  // A child added twice is listed twice and gets two onFrame calls; removeChild erases both
  // entries.
  childObjects_.push_back(child);
  child->parentContainer_ = this;
}

void Object3DContainer::removeChild(const Object3DPtr& child) {
  if (!child) return;
  if (getSceneNode() && child->getSceneNode()) getSceneNode()->removeChild(child->getSceneNode());
  if (child->parentContainer_ != this) return;
  std::erase_if(childObjects_, [&](const Object3DPtr& p) { return p.get() == child.get(); });
  child->parentContainer_ = nullptr;
}

void Object3DContainer::removeAllChildren() {
  if (getSceneNode()) getSceneNode()->removeAll();
  // A child that has moved on to another container keeps that one as its parent.
  for (const auto& child : childObjects_) {
    if (child->parentContainer_ == this) child->parentContainer_ = nullptr;
  }
  // Children with no other owner are destroyed here, after their nodes were detached.
  childObjects_.clear();
}

void Object3DContainer::recomputeBoundingBox() {
  auto* node = dynamic_cast<ContainerSceneNode*>(getSceneNode());
  if (!node) return;
  core::aabbox3df box(0, 0, 0, 0, 0, 0);
  bool first = true;
  for (scene::ISceneNode* child : node->getChildren()) {
    core::aabbox3df b = child->getBoundingBox();
    child->getRelativeTransformation().transformBoxEx(b);
    // The first box replaces the origin box instead of joining it: one child spanning 5 to 6 in X
    // gives 5 to 6, not 0 to 6.
    if (first) box = b;
    else box.addInternalBox(b);
    first = false;
  }
  node->setBoundingBox(box);
}

RootObject3DContainer::RootObject3DContainer(Object3DManager* manager)
    : Object3DContainer(manager, NoNode{}) {
  if (scene::ISceneManager* smgr = manager ? manager->getSceneManager() : nullptr) {
    scene::ISceneNode* node = smgr->addEmptySceneNode(nullptr, -1);
    if (node) {
      // The scene root holds the node's first reference; this one is the container's own, dropped
      // in the base destructor.
      node->grab();
      adoptSceneNode(node);
    }
  }
}

RootObject3DContainer::~RootObject3DContainer() {
  // Gives up the scene root's reference; the container's own keeps the node alive while the
  // children are removed next.
  if (getSceneNode()) getSceneNode()->remove();
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

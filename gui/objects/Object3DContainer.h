#pragma once
// Containers hold child objects and attach the children's nodes below their
// own, so the object tree and the engine's scene graph have the same shape.

#include <memory>
#include <vector>

#include "gui/objects/Object3DBase.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using Object3DPtr = std::shared_ptr<Object3DBase>;

class Object3DContainer : public Object3DBase {
 public:
  // Its node is an empty grouping node with no engine parent.
  explicit Object3DContainer(Object3DManager* manager);
  ~Object3DContainer() override;  // as removeAllChildren

  void onFrame() override;  // forwarded to every child in order

  // Moves the child's node below this container's node, lists the child and
  // makes this container its parent. Other containers' lists are not touched.
  virtual void addChild(const Object3DPtr& child);
  // Detaches the child's node; when this container is the child's parent,
  // every entry of the child is erased and its parent cleared.
  virtual void removeChild(const Object3DPtr& child);
  virtual void removeAllChildren();
  virtual std::size_t getChildCount() const { return childObjects_.size(); }

  const std::vector<Object3DPtr>& children() const { return childObjects_; }

  // Sets the grouping node's box to the union of its engine children's boxes
  // (in the node's own frame); a point at the origin when it has none. For
  // containers whose content changes extent, such as the map tiles.
  void recomputeBoundingBox();

 protected:
  struct NoNode {};
  Object3DContainer(Object3DManager* manager, NoNode);

 private:
  std::vector<Object3DPtr> childObjects_;
};

// The top of the tree: its node is an empty node directly below the scene root.
class RootObject3DContainer : public Object3DContainer {
 public:
  explicit RootObject3DContainer(Object3DManager* manager);
  ~RootObject3DContainer() override;  // detaches the node from the scene first
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

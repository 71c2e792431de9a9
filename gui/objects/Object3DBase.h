#pragma once
// Base of every scene object: owns one engine scene node and offers setters in
// the device frame. Every setter does nothing without a node and marks the
// object dirty otherwise.

#include "gui/objects/DeviceFrame.h"

namespace irr::scene {
class ISceneNode;
}

namespace norg::robot_platforms::tarnwell::gui::obj {

class Object3DContainer;
class Object3DManager;

class Object3DBase {
 public:
  explicit Object3DBase(Object3DManager* manager);
  Object3DBase(const Object3DBase&) = delete;
  Object3DBase& operator=(const Object3DBase&) = delete;
  virtual ~Object3DBase();  // releases the node reference

  virtual void setPose(const DevicePose& pose);
  virtual DevicePose getPose() const;  // zeros without a node
  virtual void setPosition(double x, double y, double z);
  virtual void setRotation(double yaw, double pitch, double roll);
  virtual void setRotationDegrees(float yaw, float pitch, float roll);
  virtual DeviceScale getScale() const;  // (1, 1, 1) without a node
  virtual void setScale(float sx, float sy, float sz);
  virtual void setUniformScale(float s);
  virtual void setVisible(bool visible);
  virtual bool isVisible() const;
  virtual bool markDirty();  // returns false
  virtual float getOpacity() const { return 1.0f; }
  virtual bool isDirty() const { return dirty_; }
  virtual void onFrame() {}
  // Casts the segment into the whole scene; true and the point (device frame)
  // when any node with a triangle selector is hit. Gives this node a
  // bounding-box selector when it has none.
  virtual bool hitTest(const DeviceRay& ray, DevicePoint& outPoint);

  irr::scene::ISceneNode* getSceneNode() const { return sceneNode_; }
  Object3DContainer* getParentContainer() const { return parentContainer_; }
  Object3DManager* getObjectManager() const { return objectManager_; }

 protected:
  // Takes over one engine reference of node (the one `new` gave).
  void adoptSceneNode(irr::scene::ISceneNode* node);
  // For a node the scene manager made and attached itself (addMeshSceneNode...):
  // takes a reference of its own and detaches the node, so that only a
  // container attaches it.
  void adoptAttachedSceneNode(irr::scene::ISceneNode* node);

 private:
  friend class Object3DContainer;
  bool dirty_ = false;
  irr::scene::ISceneNode* sceneNode_ = nullptr;
  Object3DContainer* parentContainer_ = nullptr;  // not owning
  Object3DManager* objectManager_ = nullptr;      // not owning
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

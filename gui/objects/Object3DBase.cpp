/*
 * Holds one counted reference to an engine scene node and translates between the device frame and
 * the engine's, where height is Y. Positions, rotations and scales change axes on the way in, and
 * the getters change them back. Without a node the getters return defaults and a hit test fails.
 */
#include "gui/objects/Object3DBase.h"

#include "gui/irr/Irrlicht.h"

#include "gui/objects/AxisSwap.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;

Object3DBase::Object3DBase(Object3DManager* manager) : objectManager_(manager) {}

Object3DBase::~Object3DBase() {
  if (sceneNode_) sceneNode_->drop();
  sceneNode_ = nullptr;
}

void Object3DBase::adoptSceneNode(scene::ISceneNode* node) {
  if (sceneNode_) sceneNode_->drop();
  sceneNode_ = node;
}

void Object3DBase::adoptAttachedSceneNode(scene::ISceneNode* node) {
  if (!node) return adoptSceneNode(nullptr);
  // Grabbed before the detach, because remove() drops the parent's reference, which may be the
  // last one and would delete the node.
  node->grab();
  node->remove();
  adoptSceneNode(node);
}

void Object3DBase::setPose(const DevicePose& p) {
  if (sceneNode_) dirty_ = true;
  setPosition(p.x, p.y, p.z);
  setRotation(p.yaw, p.pitch, p.roll);
}

DevicePose Object3DBase::getPose() const {
  DevicePose p;
  if (!sceneNode_) return p;
  const auto pos = sceneNode_->getPosition();
  const auto rot = sceneNode_->getRotation();
  p.x = pos.X;
  p.y = pos.Z;
  p.z = pos.Y;
  // Engine Y carries yaw with its sign turned: rot.Y = 90 gives yaw = -pi/2.
  p.yaw = -rot.Y * core::DEGTORAD64;
  p.pitch = -rot.Z * core::DEGTORAD64;
  p.roll = -rot.X * core::DEGTORAD64;
  return p;
}

void Object3DBase::setPosition(double x, double y, double z) {
  if (!sceneNode_) return;
  dirty_ = true;
  sceneNode_->setPosition(deviceToEngine(x, y, z));
}

void Object3DBase::setRotation(double yaw, double pitch, double roll) {
  if (!sceneNode_) return;
  dirty_ = true;
  sceneNode_->setRotation(deviceRotationToEngineDegrees(yaw, pitch, roll));
}

void Object3DBase::setRotationDegrees(float yaw, float pitch, float roll) {
  constexpr double k = 0.017453292;
  setRotation(yaw * k, pitch * k, roll * k);
}

DeviceScale Object3DBase::getScale() const {
  if (!sceneNode_) return {1.f, 1.f, 1.f};
  const auto s = sceneNode_->getScale();
  return {s.X, s.Z, s.Y};
}

void Object3DBase::setScale(float sx, float sy, float sz) {
  if (!sceneNode_) return;
  dirty_ = true;
  // Y and Z trade places as for positions: (1, 2, 3) reaches the engine as (1, 3, 2), and getScale
  // swaps it back.
  sceneNode_->setScale(core::vector3df(sx, sz, sy));
}

void Object3DBase::setUniformScale(float s) {
  if (!sceneNode_) return;
  dirty_ = true;
  sceneNode_->setScale(core::vector3df(s, s, s));
}

void Object3DBase::setVisible(bool visible) {
  if (!sceneNode_) return;
  dirty_ = true;
  sceneNode_->setVisible(visible);
}

bool Object3DBase::isVisible() const { return sceneNode_ && sceneNode_->isVisible(); }

bool Object3DBase::markDirty() {
  // Unlike the setters, this sets the flag even without a node.
  dirty_ = true;
  return false;
}

bool Object3DBase::hitTest(const DeviceRay& ray, DevicePoint& outPoint) {
  if (!sceneNode_) return false;
  scene::ISceneManager* smgr = sceneNode_->getSceneManager();
  if (!smgr) return false;
  const core::line3df segment(deviceToEngine(ray.start[0], ray.start[1], ray.start[2]),
                              deviceToEngine(ray.end[0], ray.end[1], ray.end[2]));
  if (!sceneNode_->getTriangleSelector()) {
    scene::ITriangleSelector* selector = smgr->createTriangleSelectorFromBoundingBox(sceneNode_);
    if (selector) {
      sceneNode_->setTriangleSelector(selector);
      // The node has grabbed the selector, so only the creation reference goes here; later tests
      // reuse the selector.
      selector->drop();
    }
  }
  scene::ISceneCollisionManager* collisions = smgr->getSceneCollisionManager();
  if (!collisions) return false;
  core::vector3df point;
  core::triangle3df triangle;
  // Mask 0 filters no node by id and the null root searches from the scene root, so the hit may be
  // another object's node. On a miss outPoint stays as it was.
  const scene::ISceneNode* hit = collisions->getSceneNodeAndCollisionPointFromRay(
      segment, point, triangle, 0, nullptr, /*noDebugObjects=*/false);
  if (!hit) return false;
  const auto p = engineToDevice(point);
  outPoint = {p.X, p.Y, p.Z};
  return true;
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

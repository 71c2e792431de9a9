/*
 * Checks the 3D object layer against Irrlicht's null device: device coordinates with z up go in,
 * the engine's y-up scene nodes hold them, and the getters must give the device values back. The
 * fixture is itself the manager handed to objects, so their nodes live in its scene manager.
 * Directions and hit tests read absolute transforms, so a test has to update those after moving a
 * node and before looking. The last test covers screen-space hits on GUI buttons instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gui/irr/Irrlicht.h"
#include "gui/objects/Axis3DObjects.h"
#include "gui/objects/AxisSwap.h"
#include "gui/objects/GuiHitTest.h"
#include "gui/objects/Object3DContainer.h"
#include "gui/objects/Object3DManager.h"

using namespace norg::robot_platforms::tarnwell::gui::obj;
using namespace irr;

namespace {

constexpr double kPi = std::numbers::pi;

// Irrlicht's null device: a real scene manager without a window.
class NullDevice : public ::testing::Test, public Object3DManager {
 protected:
  void SetUp() override {
    device_ = createDevice(video::EDT_NULL);
    ASSERT_NE(device_, nullptr);
  }
  // Runs after the test body has returned, so objects local to a test release their nodes while
  // the scene manager still exists.
  void TearDown() override { device_->drop(); }
  scene::ISceneManager* getSceneManager() override { return device_->getSceneManager(); }

  // Animating the root recomputes absolute transforms from parent to child; without it a node just
  // moved or attached still reports its old place.
  void updateTransforms() { getSceneManager()->getRootSceneNode()->OnAnimate(0); }

  IrrlichtDevice* device_ = nullptr;
};

// A base object with a plain empty node, as concrete objects have.
class PlainObject : public Object3DBase {
 public:
  explicit PlainObject(Object3DManager* m, bool withNode = true) : Object3DBase(m) {
    if (withNode) adoptAttachedSceneNode(m->getSceneManager()->addEmptySceneNode());
  }
};

// With no scene manager there is nothing to create a node from, which gives a container whose node
// is null.
struct NoEngine : Object3DManager {
  scene::ISceneManager* getSceneManager() override { return nullptr; }
};

// Brings a difference into [-pi, pi], so angles a full turn apart compare as equal: -3pi/2 against
// pi/2 differs by -2pi and becomes 0.
double wrapAngle(double a) { return std::remainder(a, 2 * kPi); }

// Device direction of an engine-local direction under the node's absolute transform.
core::vector3df deviceDirection(scene::ISceneNode* node, core::vector3df engineLocal) {
  // rotateVect leaves out the translation, so the result is a direction that doesn't depend on
  // where the node stands.
  core::vector3df v = engineLocal;
  node->getAbsoluteTransformation().rotateVect(v);
  return engineToDevice(v);
}

void expectVec(const core::vector3df& v, float x, float y, float z) {
  EXPECT_NEAR(v.X, x, 1e-4);
  EXPECT_NEAR(v.Y, y, 1e-4);
  EXPECT_NEAR(v.Z, z, 1e-4);
}

TEST(ObjectWithoutNode, EverySetterIsANoOp) {
  NoEngine none;
  Object3DContainer container(&none);
  EXPECT_EQ(container.getSceneNode(), nullptr);
  container.setPose({1, 2, 3, 0.1, 0.2, 0.3});
  container.setPosition(1, 2, 3);
  container.setRotationDegrees(10, 20, 30);
  container.setScale(2, 3, 4);
  container.setUniformScale(2);
  container.setVisible(true);
  // Setters that found no node must not leave the object dirty either; the getters keep answering
  // with the default pose and unit scale.
  EXPECT_FALSE(container.isDirty());
  EXPECT_EQ(container.getPose(), DevicePose{});
  EXPECT_EQ(container.getScale(), (DeviceScale{1, 1, 1}));
  EXPECT_FALSE(container.isVisible());
  DevicePoint p{};
  EXPECT_FALSE(container.hitTest({{0, 0, 10}, {0, 0, -10}}, p));
  // The dirty flag lives in the object and not in the node, so it can still be set here, although
  // the call returns false.
  EXPECT_FALSE(container.markDirty());
  EXPECT_TRUE(container.isDirty());
}

TEST_F(NullDevice, PoseSwapsAxesAndTurnsAboutTheVerticalAxis) {
  PlainObject o(this);
  o.setPose({1, 2, 3, kPi / 2, 0, 0});
  EXPECT_TRUE(o.isDirty());
  // Device y and z trade places in the engine: (1, 2, 3) is stored as (1, 3, 2). Scale is swapped
  // the same way below.
  expectVec(o.getSceneNode()->getPosition(), 1, 3, 2);
  o.getSceneNode()->updateAbsolutePosition();
  // A quarter turn about device z takes device +x to +y.
  expectVec(deviceDirection(o.getSceneNode(), {1, 0, 0}), 0, 1, 0);
  o.setScale(1, 2, 3);
  expectVec(o.getSceneNode()->getScale(), 1, 3, 2);
  EXPECT_EQ(o.getScale(), (DeviceScale{1, 2, 3}));
  const DevicePose p = o.getPose();
  EXPECT_NEAR(p.x, 1, 1e-6);
  EXPECT_NEAR(p.y, 2, 1e-6);
  EXPECT_NEAR(p.z, 3, 1e-6);
  // Yaw changes sign on its way to the engine: +90 degrees is kept as 270, which reads back as
  // -270. Callers must compare angles modulo a full turn.
  EXPECT_NEAR(p.yaw, -3 * kPi / 2, 1e-4);  // the engine keeps angles in [0, 360)
}

// Each row turns about a single axis. Pitches of 3.0 and -2.5 lie beyond a quarter turn and must
// come back as pitch, not folded into yaw and roll.
TEST_F(NullDevice, SingleAngleRoundTripsModuloTwoPi) {
  PlainObject o(this);
  struct Case {
    double yaw, pitch, roll;
  } cases[] = {{0.3, 0, 0},  {-1.2, 0, 0},  {1.5, 0, 0}, {0, 0.7, 0}, {0, -2.5, 0},
               {0, 3.0, 0},  {0, 0, 0.4},   {0, 0, -3.0}, {0, 0, 2.0}};
  for (const auto& c : cases) {
    o.setRotation(c.yaw, c.pitch, c.roll);
    const DevicePose p = o.getPose();
    EXPECT_NEAR(wrapAngle(p.yaw - c.yaw), 0, 1e-4) << c.yaw << " " << c.pitch << " " << c.roll;
    EXPECT_NEAR(wrapAngle(p.pitch - c.pitch), 0, 1e-4) << c.yaw << " " << c.pitch << " " << c.roll;
    EXPECT_NEAR(wrapAngle(p.roll - c.roll), 0, 1e-4) << c.yaw << " " << c.pitch << " " << c.roll;
  }
  o.setRotationDegrees(0, 90, 0);
  o.getSceneNode()->updateAbsolutePosition();
  // A quarter turn of pitch about device y tips the vertical axis forward onto +x, which fixes the
  // sign of pitch.
  expectVec(deviceDirection(o.getSceneNode(), {0, 1, 0}), 1, 0, 0);  // engine up is device +z
}

// A container's list and a child's parent link are separate: a child may be listed by several
// containers, but only the one it names as parent may detach it.
TEST_F(NullDevice, ContainersMoveNodesAndKeepParentsStraight) {
  auto a = std::make_shared<Object3DContainer>(this);
  auto b = std::make_shared<Object3DContainer>(this);
  auto child = std::make_shared<PlainObject>(this);

  a->addChild(child);
  EXPECT_EQ(child->getParentContainer(), a.get());
  EXPECT_EQ(child->getSceneNode()->getParent(), a->getSceneNode());

  b->addChild(child);  // moves the node, a keeps listing it
  EXPECT_EQ(a->getChildCount(), 1u);
  EXPECT_EQ(child->getParentContainer(), b.get());
  EXPECT_EQ(child->getSceneNode()->getParent(), b->getSceneNode());

  a->removeChild(child);  // a is no longer its parent: nothing changes
  EXPECT_EQ(a->getChildCount(), 1u);
  EXPECT_EQ(child->getSceneNode()->getParent(), b->getSceneNode());

  a->removeAllChildren();  // must not cut the child loose from b
  EXPECT_EQ(child->getParentContainer(), b.get());

  b->addChild(child);  // listed twice
  EXPECT_EQ(b->getChildCount(), 2u);
  b->removeChild(child);
  // One removal drops both entries of the duplicate, so no stale entry is left for a child that
  // has no parent any more.
  EXPECT_EQ(b->getChildCount(), 0u);
  EXPECT_EQ(child->getParentContainer(), nullptr);
  EXPECT_EQ(child->getSceneNode()->getParent(), nullptr);
}

TEST_F(NullDevice, RootAttachesBelowSceneRootAndDetachesOnDestruction) {
  scene::ISceneNode* sceneRoot = getSceneManager()->getRootSceneNode();
  const auto before = sceneRoot->getChildren().size();
  {
    RootObject3DContainer root(this);
    EXPECT_EQ(root.getSceneNode()->getParent(), sceneRoot);
    auto gizmo = std::make_shared<Axis3DContainer>(this);
    root.addChild(gizmo);
    EXPECT_EQ(gizmo->getChildCount(), 3u);
  }
  // The count was taken before root and gizmo existed, so an equal count means neither left a node
  // under the scene root.
  EXPECT_EQ(sceneRoot->getChildren().size(), before);
}

TEST_F(NullDevice, AxisGizmoPointsRedGreenBlueAlongXYZ) {
  RootObject3DContainer root(this);
  auto gizmo = std::make_shared<Axis3DContainer>(this);
  root.addChild(gizmo);
  gizmo->setPosition(5, 6, 7);
  updateTransforms();
  // Rows follow the order of the gizmo's children. The colours have zero alpha, and the comparison
  // below includes alpha.
  const struct {
    video::SColor colour;
    float x, y, z;
  } expected[] = {{0x00FF0000, 1, 0, 0}, {0x0000FF00, 0, 1, 0}, {0x000000FF, 0, 0, 1}};
  // Fatal on a mismatch, because the loop indexes the children directly.
  ASSERT_EQ(gizmo->children().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    auto* node = static_cast<scene::IMeshSceneNode*>(gizmo->children()[i]->getSceneNode());
    const auto& e = expected[i];
    // Each arrow's mesh runs along its local +Y, so that direction, turned by the node, must land
    // on the expected device axis.
    expectVec(deviceDirection(node, {0, 1, 0}), e.x, e.y, e.z);
    scene::IMesh* mesh = node->getMesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_NEAR(mesh->getBoundingBox().MaxEdge.Y, 1.0, 1e-4);  // 1 m long
    auto* v = static_cast<video::S3DVertex*>(mesh->getMeshBuffer(0)->getVertices());
    EXPECT_EQ(v[0].Color, e.colour) << i;
    EXPECT_TRUE(node->getMaterial(0).Lighting);
  }
}

TEST_F(NullDevice, HitTestFindsNodesOnTheSegment) {
  RootObject3DContainer root(this);
  auto box = std::make_shared<Object3DContainer>(this);  // a 2 m cube around its origin
  root.addChild(box);
  box->setPosition(10, 20, 0);
  updateTransforms();
  DevicePoint p{};
  // The segment runs downwards from z = 50 to z = -50, so it meets the top face of the cube at z =
  // 1 before the bottom one at z = -1.
  ASSERT_TRUE(box->hitTest({{10, 20, 50}, {10, 20, -50}}, p));
  EXPECT_NEAR(p[0], 10, 1e-3);
  EXPECT_NEAR(p[1], 20, 1e-3);
  EXPECT_NEAR(p[2], 1, 1e-3);  // top face, device z
  EXPECT_FALSE(box->hitTest({{0, 0, 50}, {0, 0, -50}}, p));
  // The segment that hit before is reused, so a miss can only come from the detachment.
  root.removeChild(box);  // detached: no longer in the scene
  updateTransforms();
  EXPECT_FALSE(box->hitTest({{10, 20, 50}, {10, 20, -50}}, p));
}

TEST_F(NullDevice, GuiHitTestTakesOnlyMouseEventsOverLiveElements) {
  gui::IGUIEnvironment* env = device_->getGUIEnvironment();
  gui::IGUIButton* exit = env->addButton(core::recti(0, 0, 46, 46));
  gui::IGUIButton* other = env->addButton(core::recti(100, 100, 146, 146));
  const std::vector<gui::IGUIElement*> list{exit, other};

  SEvent mouse{};
  mouse.EventType = EET_MOUSE_INPUT_EVENT;
  mouse.MouseInput.Event = EMIE_LMOUSE_PRESSED_DOWN;
  mouse.MouseInput.X = 10;
  mouse.MouseInput.Y = 10;
  EXPECT_TRUE(hitTestGuiElements(list, mouse));
  mouse.MouseInput.X = 120;
  mouse.MouseInput.Y = 120;
  EXPECT_TRUE(hitTestGuiElements(list, mouse));
  // The pointer is still over this button; a disabled element no longer counts as hit, and neither
  // does a hidden one below.
  other->setEnabled(false);
  EXPECT_FALSE(hitTestGuiElements(list, mouse));
  mouse.MouseInput.X = 10;
  mouse.MouseInput.Y = 10;
  exit->setVisible(false);
  EXPECT_FALSE(hitTestGuiElements(list, mouse));
  // Shown again so that the remaining misses come from the event type and the position, not from a
  // hidden button.
  exit->setVisible(true);

  SEvent key{};
  key.EventType = EET_KEY_INPUT_EVENT;
  EXPECT_FALSE(hitTestGuiElements(list, key));
  mouse.MouseInput.X = 500;
  EXPECT_FALSE(hitTestGuiElements(list, mouse));
}

}  // namespace

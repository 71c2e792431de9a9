/*
 * Checks the orbit camera's animator and the bitmap panels on the ground against real Irrlicht
 * nodes, without a window, on the null driver. The fixture is itself the object manager the panels
 * ask for the scene manager, so panels and camera share one device. Camera tests set the
 * animator's public fields or send it mouse events, then call frame() and read the camera. Events
 * change the wheel distance and button states at once, while drags and camera moves happen only in
 * frame(). Texture tests compare the driver's texture count before and after a scope to show that
 * each texture is given back.
 */
#include <gtest/gtest.h>

#include "gui/animator/IrrSceneNodeAnimatorForCamera.h"
#include "gui/image/IrrImageBufferTexture.h"
#include "gui/irr/Irrlicht.h"
#include "gui/objects/BitmapPanelSceneNode.h"
#include "gui/objects/BitmapPannel3DObject.h"
#include "gui/objects/Object3DContainer.h"
#include "gui/objects/Object3DManager.h"

using namespace irr;
using norg::gui::detail::irrhelper::IrrImageBufferTexture;
using norg::gui::detail::irrhelper::IrrSceneNodeAnimatorForCamera;
namespace obj = norg::robot_platforms::tarnwell::gui::obj;

namespace {

class Engine : public ::testing::Test, public obj::Object3DManager {
 protected:
  void SetUp() override {
    device_ = createDevice(video::EDT_NULL);
    ASSERT_NE(device_, nullptr);
    camera_ = getSceneManager()->addCameraSceneNode();
    getSceneManager()->setActiveCamera(camera_);
    // As the front end sets it up, without a cursor (the null device has none).
    animator_ = new IrrSceneNodeAnimatorForCamera(camera_, nullptr, -200.f, 100.f, 1.0f, 70.f);
  }
  // The animator is never attached to the camera, so the fixture holds the reference from new and
  // must drop it. It goes first, while its camera still exists; the camera belongs to the scene
  // manager and goes with the device.
  void TearDown() override {
    animator_->drop();
    device_->drop();
  }
  scene::ISceneManager* getSceneManager() override { return device_->getSceneManager(); }
  video::IVideoDriver* driver() { return device_->getVideoDriver(); }
  // The time passed is 0 in each call and smoothing still advances, so one call is one smoothing
  // step.
  void frame() { animator_->animateNode(camera_, 0); }
  bool wheel(float delta) {
    // Zeroing the event also leaves ButtonStates at 0, so a wheel event from here says that no
    // button is held.
    SEvent e{};
    e.EventType = EET_MOUSE_INPUT_EVENT;
    e.MouseInput.Event = EMIE_MOUSE_WHEEL;
    e.MouseInput.Wheel = delta;
    return animator_->OnEvent(e);
  }

  IrrlichtDevice* device_ = nullptr;
  scene::ICameraSceneNode* camera_ = nullptr;
  IrrSceneNodeAnimatorForCamera* animator_ = nullptr;
};

void expectVec(const core::vector3df& v, float x, float y, float z, float tol = 1e-4f) {
  EXPECT_NEAR(v.X, x, tol);
  EXPECT_NEAR(v.Y, y, tol);
  EXPECT_NEAR(v.Z, z, tol);
}

TEST_F(Engine, WheelZoomsByATenthCappedAndFloored) {
  animator_->setDistance(10, false);
  // One notch takes a tenth of the distance: 10 becomes 9.
  EXPECT_TRUE(wheel(1));
  EXPECT_NEAR(animator_->targetDistance, 9.0, 1e-5);
  for (int i = 0; i < 200; ++i) wheel(1);
  // The distance stops at 1 however often the wheel turns; shrinking by tenths alone would go on
  // towards 0.
  EXPECT_FLOAT_EQ(animator_->targetDistance, 1.0f);
  animator_->setDistance(2'000'000, false);
  wheel(1);
  // A tenth of 2,000,000 would be 200,000, but one notch moves at most 10,000. The notch back out
  // is capped in the same way.
  EXPECT_FLOAT_EQ(animator_->targetDistance, 1'990'000.f);
  wheel(-1);
  EXPECT_FLOAT_EQ(animator_->targetDistance, 2'000'000.f);

  // False means the event was not consumed and is free for others. Key events are passed on even
  // while input is enabled.
  animator_->inputEnabled = false;
  EXPECT_FALSE(wheel(1));
  animator_->inputEnabled = true;
  SEvent key{};
  key.EventType = EET_KEY_INPUT_EVENT;
  EXPECT_FALSE(animator_->OnEvent(key));
}

TEST_F(Engine, OrbitPlacesTheCameraAroundTheTarget) {
  animator_->setDistance(10, false);
  animator_->followTarget = {1, 2, 3};
  // X turns around the vertical axis and Y is the height angle. At 90 degrees the camera is
  // straight above, at y = 2 + 10 = 12.
  animator_->targetAngles = {90, 90, 0};
  frame();
  expectVec(camera_->getPosition(), 1, 12, 3);  // top view, D above the target
  expectVec(camera_->getTarget(), 1, 2, 3);
  expectVec(animator_->lastTarget, 1, 2, 3);
  // Looking straight down, the engine's y axis is parallel to the view and cannot serve as the up
  // vector.
  expectVec(camera_->getUpVector(), 0, 0, 1);  // device +y is up on the screen

  animator_->targetAngles = {0, 0, 0};
  frame();
  expectVec(camera_->getPosition(), 11, 2, 3);  // from device +x, level
  // Height is 10 x sin 30 = 5, so y is 7; the level part is 10 x cos 30 = 8.66, so z is 3 - 8.66 =
  // -5.66.
  animator_->targetAngles = {90, 30, 0};
  frame();
  // Azimuth -yaw about device z: from device -y (engine -Z), 30 degrees up.
  expectVec(camera_->getPosition(), 1, 2 + 5, 3 - 10 * std::cos(core::PI / 6), 1e-3f);
}

TEST_F(Engine, DistanceAndAnglesAreSmoothed) {
  animator_->setDistance(10, false);
  animator_->setDistance(4, true);
  frame();
  // Each frame covers a tenth of what is left: 10 - 0.1 x (10 - 4) = 9.4. Without smoothing,
  // setDistance() takes effect before any frame.
  EXPECT_NEAR(animator_->getDistance(), 9.4, 1e-5);
  for (int i = 0; i < 200; ++i) frame();
  EXPECT_NEAR(animator_->getDistance(), 4, 1e-3);
  animator_->setDistance(7, false);
  EXPECT_FLOAT_EQ(animator_->getDistance(), 7);

  // From 0 to 350 the short way is -10 degrees, and a tenth of it is -1. The result is not wrapped
  // into 0..360, so callers can get -1 where they might expect 359.
  EXPECT_FLOAT_EQ(IrrSceneNodeAnimatorForCamera::smoothAngle(0, 350), -1);  // the short way
  EXPECT_FLOAT_EQ(IrrSceneNodeAnimatorForCamera::smoothAngle(350, 0), 351);
  EXPECT_FLOAT_EQ(IrrSceneNodeAnimatorForCamera::smoothAngle(10, 20), 11);
}

TEST_F(Engine, DragsStartOnTheirSecondFrameAndNeverJump) {
  animator_->mouseKeys[0] = true;
  animator_->mousePos = core::vector2df(0.5f, 0.5f);
  frame();
  EXPECT_TRUE(animator_->rotating);
  // The first frame of a press only notes where the mouse is; movement counts from the next frame
  // on.
  EXPECT_FLOAT_EQ(animator_->rotateOffset.X, 0);
  animator_->mousePos = core::vector2df(0.6f, 0.45f);
  frame();
  EXPECT_NEAR(animator_->rotateOffset.X, 20, 1e-4);  // (0.5 - 0.6) x -200
  EXPECT_NEAR(animator_->rotateOffset.Y, -10, 1e-4);
  animator_->mouseKeys[0] = false;
  frame();
  EXPECT_FALSE(animator_->rotating);
  animator_->mouseKeys[0] = true;
  animator_->mousePos = core::vector2df(0.1f, 0.9f);  // pressed again elsewhere
  frame();
  // The offset of the first drag is kept, and the distance between release and new press adds
  // nothing. Measured from the old position, the view would jump here.
  EXPECT_NEAR(animator_->rotateOffset.X, 20, 1e-4);

  // Camera-plane pan moves along the screen's right vector.
  animator_->mouseKeys[0] = false;
  frame();
  animator_->mouseKeys[2] = true;
  frame();
  // Panning follows the same rule: its first frame moves nothing.
  EXPECT_EQ(animator_->panOffset, core::vector3df(0, 0, 0));
  animator_->mousePos.X -= 0.1f;
  frame();
  EXPECT_GT(animator_->panOffset.getLength(), 0.f);
  animator_->mouseKeys[2] = false;
  frame();
  EXPECT_FALSE(animator_->translating);
}

// Any mouse event whose button states show a button up ends that button's
// drag, even when the release itself went elsewhere; a press needs its own
// event (a drag begun over a window is not the camera's).
TEST_F(Engine, ButtonStatesOfEveryEventEndDragsButNeverStartThem) {
  auto send = [&](EMOUSE_INPUT_EVENT kind, u32 states) {
    SEvent e{};
    e.EventType = EET_MOUSE_INPUT_EVENT;
    e.MouseInput.Event = kind;
    e.MouseInput.ButtonStates = states;
    return animator_->OnEvent(e);
  };
  using Keys = std::array<bool, 3>;
  struct Step {
    const char* name;
    EMOUSE_INPUT_EVENT kind;
    u32 states;
    Keys after;  // left, middle, right
  };
  // The steps share one animator, so each row starts from the state the row before left. In the
  // third row the right button counts as pressed although the states do not show it yet: the press
  // event wins over its own lagging states.
  const Step steps[] = {
      {"left pressed", EMIE_LMOUSE_PRESSED_DOWN, EMBSM_LEFT, {true, false, false}},
      {"move with left held", EMIE_MOUSE_MOVED, EMBSM_LEFT, {true, false, false}},
      {"right pressed, states lagging", EMIE_RMOUSE_PRESSED_DOWN, EMBSM_LEFT, {true, false, true}},
      {"move, left released elsewhere", EMIE_MOUSE_MOVED, EMBSM_RIGHT, {false, false, true}},
      {"move with nothing held", EMIE_MOUSE_MOVED, 0, {false, false, false}},
      {"move with left held, never pressed here", EMIE_MOUSE_MOVED, EMBSM_LEFT, {false, false, false}},
      {"middle pressed", EMIE_MMOUSE_PRESSED_DOWN, EMBSM_MIDDLE, {false, true, false}},
      {"wheel after middle went up", EMIE_MOUSE_WHEEL, 0, {false, false, false}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_TRUE(send(step.kind, step.states));
    EXPECT_EQ(animator_->mouseKeys, step.after);
  }
  // A drag whose release never came stops rotating at the next frame.
  send(EMIE_LMOUSE_PRESSED_DOWN, EMBSM_LEFT);
  // Rotation starts in frame(), not in the event, so one frame has to pass before the flag is set.
  frame();
  EXPECT_TRUE(animator_->rotating);
  send(EMIE_MOUSE_MOVED, 0);
  frame();
  EXPECT_FALSE(animator_->rotating);
}

TEST_F(Engine, OtherCamerasAreLeftAlone) {
  // The new camera gets a position of its own, so a move by the wrong animator would show.
  scene::ICameraSceneNode* other = getSceneManager()->addCameraSceneNode(nullptr, {5, 5, 5});
  getSceneManager()->setActiveCamera(other);
  const auto before = camera_->getPosition();
  frame();  // not the active camera
  animator_->animateNode(other, 0);  // not its camera
  EXPECT_EQ(camera_->getPosition(), before);
  expectVec(other->getPosition(), 5, 5, 5);
  EXPECT_EQ(animator_->getType(), scene::ESNAT_CAMERA_MAYA);
  scene::ISceneNodeAnimator* clone = animator_->createClone(camera_);
  // The clone carries over the distance of 70 given to the constructor in SetUp().
  EXPECT_FLOAT_EQ(static_cast<IrrSceneNodeAnimatorForCamera*>(clone)->getDistance(), 70.f);
  clone->drop();
}

TEST_F(Engine, ImageBufferTextureFollowsItsSize) {
  // The driver may already hold textures, so counts are compared with this base and not with 0.
  const u32 base = driver()->getTextureCount();
  {
    IrrImageBufferTexture tex(driver());
    EXPECT_EQ(tex.getWidth(), 0u);
    tex.ensureSize(64, 32);
    ASSERT_NE(tex.getTexture(), nullptr);
    video::ITexture* first = tex.getTexture();
    tex.ensureSize(64, 32);
    // An unchanged size keeps the very same texture. A changed one replaces it, and the count of
    // base + 1 shows that the old one was released.
    EXPECT_EQ(tex.getTexture(), first);
    tex.ensureSize(32, 48);
    EXPECT_EQ(tex.getWidth(), 32u);
    EXPECT_EQ(tex.getHeight(), 48u);
    EXPECT_EQ(driver()->getTextureCount(), base + 1);
    // A side of 0 frees the texture. The next call allocates again, so the destructor has one to
    // release at the end of the scope.
    tex.ensureSize(0, 10);
    EXPECT_EQ(tex.getTexture(), nullptr);
    tex.ensureSize(8, 8);
  }
  EXPECT_EQ(driver()->getTextureCount(), base);
}

TEST_F(Engine, BitmapPanelLiesOnTheGroundWithTextureRowsAlongY) {
  const u32 base = driver()->getTextureCount();
  {
    obj::BitmapPannel3DObject object(this);
    obj::BitmapPanelSceneNode* panel = object.panel();
    ASSERT_NE(panel, nullptr);
    // A new panel is 200 wide from -100 to 100, centred on the origin.
    EXPECT_EQ(panel->getRect().width, 200);
    EXPECT_EQ(panel->getRect().x, -100);
    // The rectangle is corner (1, 2) with width 3 and height 4, so the opposite corner is (4, 6).
    panel->setRect(1, 2, 3, 4);
    auto* v = static_cast<video::S3DVertex*>(panel->getMesh()->getMeshBuffer(0)->getVertices());
    // Device corner (x, y) is engine (X, Z) = (1, 2), with texture coordinate (0, 0).
    expectVec(v[1].Pos, 1, 0, 2);
    EXPECT_EQ(v[1].TCoords, core::vector2df(0, 0));
    expectVec(v[2].Pos, 4, 0, 6);
    EXPECT_EQ(v[2].TCoords, core::vector2df(1, 1));
    expectVec(v[3].Pos, 4, 0, 2);
    EXPECT_EQ(v[3].TCoords, core::vector2df(1, 0));
    expectVec(panel->getBoundingBox().MinEdge, 1, 0, 2);
    expectVec(panel->getBoundingBox().MaxEdge, 4, 0, 6);
    EXPECT_FALSE(panel->getMaterial(0).BackfaceCulling);
    EXPECT_FALSE(panel->getMaterial(0).Lighting);

    EXPECT_EQ(panel->getTexture(), nullptr);
    ASSERT_TRUE(panel->allocateTexture());
    video::ITexture* t = panel->getTexture();
    // A second call must keep the texture; a new one would raise the count checked below to base +
    // 2.
    ASSERT_TRUE(panel->allocateTexture());
    EXPECT_EQ(panel->getTexture(), t);
    EXPECT_EQ(panel->getMaterial(0).getTexture(0), t);
    EXPECT_EQ(panel->getMaterial(0).MaterialType, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
    EXPECT_EQ(panel->getImage()->getDimension(), core::dimension2du(128, 128));
    // Colour 0 has alpha 0, so with the alpha material a fresh panel is invisible until something
    // is drawn into it.
    EXPECT_EQ(panel->getImage()->getPixel(5, 5).color, 0u);
    EXPECT_EQ(driver()->getTextureCount(), base + 1);

    scene::ISceneNode* copy = panel->clone(nullptr, getSceneManager());
    auto* copyPanel = static_cast<obj::BitmapPanelSceneNode*>(copy);
    // The clone uses the same texture instead of allocating one, and the count must still return
    // to base once both are gone.
    EXPECT_EQ(copyPanel->getTexture(), t);
    EXPECT_EQ(copyPanel->getRect().height, 4);
    copy->drop();
  }
  EXPECT_EQ(driver()->getTextureCount(), base);
}

TEST_F(Engine, TileContainerBoxFollowsItsPanels) {
  obj::Object3DContainer tiles(this);
  for (float corner : {0.f, 5.f}) {
    auto tile = std::make_shared<obj::BitmapPannel3DObject>(this);
    tile->panel()->setRect(corner, corner, 1, 1);
    tiles.addChild(tile);
  }
  // The box is computed on request: the squares from 0 to 1 and from 5 to 6 join to 0..6 in X and
  // Z, flat in Y. After the children are removed it has to be computed again to become empty.
  tiles.recomputeBoundingBox();
  expectVec(tiles.getSceneNode()->getBoundingBox().MinEdge, 0, 0, 0);
  expectVec(tiles.getSceneNode()->getBoundingBox().MaxEdge, 6, 0, 6);
  tiles.removeAllChildren();
  tiles.recomputeBoundingBox();
  EXPECT_TRUE(tiles.getSceneNode()->getBoundingBox().isEmpty());
}

}  // namespace

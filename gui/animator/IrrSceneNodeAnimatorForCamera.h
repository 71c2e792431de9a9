#pragma once
// The orbit camera of the 3D view: the camera looks at followTarget + panOffset
// from currentDistance, at the scene's target angles plus the user's drag
// offset. Left drag rotates, right drag pans, the wheel zooms. The main scene
// writes followTarget and targetAngles for its follow modes; the front end
// reads lastTarget. Angles in degrees, points in the engine frame.

#include <array>

#include "gui/irr/Irrlicht.h"

namespace norg::gui::detail::irrhelper {

class IrrSceneNodeAnimatorForCamera : public irr::scene::ISceneNodeAnimator {
 public:
  IrrSceneNodeAnimatorForCamera(irr::scene::ICameraSceneNode* camera, irr::gui::ICursorControl* cursor,
                                irr::f32 rotateSpeed, irr::f32 zoomSpeed, irr::f32 translateSpeed,
                                irr::f32 distance);
  ~IrrSceneNodeAnimatorForCamera() override;

  void serializeAttributes(irr::io::IAttributes*, irr::io::SAttributeReadWriteOptions*) const override {}
  void deserializeAttributes(irr::io::IAttributes*, irr::io::SAttributeReadWriteOptions*) override {}
  void animateNode(irr::scene::ISceneNode* node, irr::u32 timeMs) override;
  irr::scene::ISceneNodeAnimator* createClone(irr::scene::ISceneNode* node,
                                              irr::scene::ISceneManager* newManager = nullptr) override;
  bool isEventReceiverEnabled() const override { return true; }
  irr::scene::ESCENE_NODE_ANIMATOR_TYPE getType() const override { return irr::scene::ESNAT_CAMERA_MAYA; }
  bool hasFinished() const override { return false; }
  bool OnEvent(const irr::SEvent& event) override;

  irr::f32 getTranslateSpeed() const { return translateSpeed; }
  void setTranslateSpeed(irr::f32 s) { translateSpeed = s; }
  irr::f32 getRotateSpeed() const { return rotateSpeed; }
  void setRotateSpeed(irr::f32 s) { rotateSpeed = s; }
  irr::f32 getZoomSpeed() const { return zoomSpeed; }
  void setZoomSpeed(irr::f32 s) { zoomSpeed = s; }
  irr::f32 getDistance() const { return currentDistance; }  // the smoothed one
  // The wanted distance; without smoothing the camera jumps there at once.
  void setDistance(irr::f32 d, bool smooth);

  // Orbit state, driven by the main scene and the front end.
  std::array<bool, 3> mouseKeys{};  // left, middle, right held
  irr::core::vector3df followTarget;
  irr::core::vector3df lastTarget;
  irr::core::vector2df rotateStart;
  irr::core::vector2df translateStart;
  irr::core::vector2df mousePos{0.5f, 0.5f};  // relative cursor position, 0..1
  irr::core::vector3df panOffset;
  irr::core::vector2df rotateOffset;  // yaw, pitch
  irr::f32 zoomSpeed;
  irr::f32 rotateSpeed;               // degrees per full-window drag
  irr::f32 translateSpeed;
  irr::f32 targetDistance;
  irr::f32 currentDistance;
  irr::core::vector3df targetAngles;    // yaw, pitch, roll
  irr::core::vector3df smoothedAngles;  // yaw, pitch, roll
  bool rotating = false;
  bool translating = false;
  bool horizontalPan = true;
  bool inputEnabled = true;

  // Camera position relative to the target for distance d at yaw and pitch.
  static irr::core::vector3df orbitOffset(irr::f32 d, irr::f64 yawDeg, irr::f64 pitchDeg);
  // Up vector for the roll, pitch and yaw of the orbit.
  static irr::core::vector3df orbitUp(irr::f64 yawDeg, irr::f64 pitchDeg, irr::f64 rollDeg);
  // Moves smoothed a tenth of the way to target, the short way round.
  static irr::f32 smoothAngle(irr::f32 smoothed, irr::f32 target);

 private:
  irr::scene::ICameraSceneNode* cameraNode_;
  irr::gui::ICursorControl* cursorControl_;
};

}  // namespace norg::gui::detail::irrhelper

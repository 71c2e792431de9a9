/*
 * Turns mouse input into an orbiting camera in two stages. OnEvent records which buttons are held,
 * where the cursor is and what distance the wheel asks for. On each frame animateNode turns the
 * cursor's movement since the last frame into pan and rotation offsets, eases the distance and
 * places the camera. The offsets add up across drags, on top of the target and angles set from
 * outside. orbitOffset and orbitUp must get the same yaw and pitch, or the up vector no longer
 * stands square to the line of sight.
 */
#include "gui/animator/IrrSceneNodeAnimatorForCamera.h"

#include <algorithm>
#include <cmath>

namespace norg::gui::detail::irrhelper {

using namespace irr;

namespace {
constexpr f64 kDegToRad = 3.14159265358979323846 / 180.0;

// Plane rotations as the orbit uses them: (a, b) -> (a cos - b sin, a sin + b cos).
void rotatePlane(f32& a, f32& b, f64 deg) {
  const f64 c = std::cos(deg * kDegToRad), s = std::sin(deg * kDegToRad);
  // Both results come from the old a and b; writing a first would spoil b.
  const f64 na = a * c - b * s, nb = a * s + b * c;
  a = static_cast<f32>(na);
  b = static_cast<f32>(nb);
}
}  // namespace

IrrSceneNodeAnimatorForCamera::IrrSceneNodeAnimatorForCamera(scene::ICameraSceneNode* camera,
                                                             irr::gui::ICursorControl* cursor, f32 rotate,
                                                             f32 zoom, f32 translate, f32 distance)
    : zoomSpeed(zoom),
      rotateSpeed(rotate),
      translateSpeed(translate),
      targetDistance(distance),
      currentDistance(distance),
      cameraNode_(camera),
      cursorControl_(cursor) {
  // Irrlicht objects are reference counted: the grabs keep camera and cursor alive while the
  // animator points at them, and the destructor drops them again.
  if (cameraNode_) cameraNode_->grab();
  if (cursorControl_) {
    cursorControl_->grab();
    mousePos = cursorControl_->getRelativePosition();
  }
}

IrrSceneNodeAnimatorForCamera::~IrrSceneNodeAnimatorForCamera() {
  if (cameraNode_) cameraNode_->drop();
  if (cursorControl_) cursorControl_->drop();
}

void IrrSceneNodeAnimatorForCamera::setDistance(f32 d, bool smooth) {
  targetDistance = d;
  if (!smooth) currentDistance = d;
}

scene::ISceneNodeAnimator* IrrSceneNodeAnimatorForCamera::createClone(scene::ISceneNode*, scene::ISceneManager*) {
  // The clone drives the same camera, whatever node is passed, and takes over only the speeds; its
  // drag offsets start at zero.
  return new IrrSceneNodeAnimatorForCamera(cameraNode_, cursorControl_, rotateSpeed, zoomSpeed,
                                           translateSpeed, 70.0f);
}

bool IrrSceneNodeAnimatorForCamera::OnEvent(const SEvent& event) {
  if (event.EventType != EET_MOUSE_INPUT_EVENT || !inputEnabled) return false;
  // A button the event says is up ends its drag, even when its own release
  // went elsewhere. (A press still needs its own event: a drag that began
  // over a window is not the camera's.)
  const u32 states = event.MouseInput.ButtonStates;
  const bool ownPress = event.MouseInput.Event == EMIE_LMOUSE_PRESSED_DOWN ||
                        event.MouseInput.Event == EMIE_RMOUSE_PRESSED_DOWN ||
                        event.MouseInput.Event == EMIE_MMOUSE_PRESSED_DOWN;
  if (!ownPress) {
    if (!(states & EMBSM_LEFT)) mouseKeys[0] = false;
    if (!(states & EMBSM_MIDDLE)) mouseKeys[1] = false;
    if (!(states & EMBSM_RIGHT)) mouseKeys[2] = false;
  }
  switch (event.MouseInput.Event) {
    case EMIE_LMOUSE_PRESSED_DOWN: mouseKeys[0] = true; return true;
    case EMIE_RMOUSE_PRESSED_DOWN: mouseKeys[2] = true; return true;
    case EMIE_MMOUSE_PRESSED_DOWN: mouseKeys[1] = true; return true;
    case EMIE_LMOUSE_LEFT_UP: mouseKeys[0] = false; return true;
    case EMIE_RMOUSE_LEFT_UP: mouseKeys[2] = false; return true;
    case EMIE_MMOUSE_LEFT_UP: mouseKeys[1] = false; return true;
    case EMIE_MOUSE_MOVED:
      if (cursorControl_) mousePos = cursorControl_->getRelativePosition();
      return true;
    case EMIE_MOUSE_WHEEL: {
      // The step is a thousandth of the distance, at most 100, so zooming gets finer near the
      // target. At distance 2000 and zoomSpeed 10, a Wheel of 1 takes off 2 * 10, leaving 1980.
      const f32 step = std::min(100.0f, targetDistance * 0.1f / 100.0f);
      targetDistance -= step * event.MouseInput.Wheel * zoomSpeed;
      if (targetDistance < 1.0f) targetDistance = 1.0f;
      return true;
    }
    default: return false;
  }
}

f32 IrrSceneNodeAnimatorForCamera::smoothAngle(f32 smoothed, f32 target) {
  // From 350 to 10 the raw difference is -340; adding 360 makes it 20, so the result is 352, not
  // 316.
  f32 d = target - smoothed;
  if (d > 180.f) d -= 360.f;
  if (d < -180.f) d += 360.f;
  return smoothed + d * 0.1f;
}

core::vector3df IrrSceneNodeAnimatorForCamera::orbitOffset(f32 d, f64 yawDeg, f64 pitchDeg) {
  // With d 10, pitch 90 gives (0, 10, 0), straight above the target; pitch 0 with yaw 90 gives (0,
  // 0, -10).
  core::vector3df p(d, 0, 0);
  rotatePlane(p.X, p.Y, pitchDeg);  // XY plane by pitch
  rotatePlane(p.X, p.Z, -yawDeg);   // XZ plane by -yaw
  return p;
}

core::vector3df IrrSceneNodeAnimatorForCamera::orbitUp(f64 yawDeg, f64 pitchDeg, f64 rollDeg) {
  // At pitch 90, yaw 0 and roll 0 the result is (-1, 0, 0). A fixed (0, 1, 0) would there be
  // parallel to the view and define no orientation.
  core::vector3df u(0, 1, 0);
  rotatePlane(u.Y, u.Z, rollDeg);
  rotatePlane(u.X, u.Y, -pitchDeg);
  rotatePlane(u.X, u.Z, 180.0 - yawDeg);
  return u;
}

void IrrSceneNodeAnimatorForCamera::animateNode(scene::ISceneNode* node, u32) {
  if (!node || node->getType() != scene::ESNT_CAMERA || node != cameraNode_) return;
  auto* camera = static_cast<scene::ICameraSceneNode*>(node);
  if (!camera->isInputReceiverEnabled()) return;
  if (scene::ISceneManager* smgr = camera->getSceneManager(); smgr && smgr->getActiveCamera() != camera) return;

  smoothedAngles.X = smoothAngle(smoothedAngles.X, targetAngles.X);
  smoothedAngles.Y = smoothAngle(smoothedAngles.Y, targetAngles.Y);
  smoothedAngles.Z = smoothAngle(smoothedAngles.Z, targetAngles.Z);
  // Closes a tenth of the gap per call, so the pace follows the frame rate: from 100 towards 50 it
  // goes 95, then 90.5.
  currentDistance += (targetDistance - currentDistance) * 0.1f;
  const f32 d = currentDistance;

  const core::vector3df up = camera->getUpVector();
  const f32 targetHeight = camera->getTarget().Y;
  core::vector3df right;
  if (const scene::SViewFrustum* f = camera->getViewFrustum()) right = f->getFarRightDown() - f->getFarLeftDown();
  if (right.getLengthSQ() > 0) right.normalize();

  if (mouseKeys[2]) {
    // The first frame of a drag only notes the cursor; measuring from the previous drag's end
    // would make the view jump.
    if (!translating) {
      translateStart = mousePos;
      translating = true;
    } else {
      const f32 dx = translateStart.X - mousePos.X, dy = translateStart.Y - mousePos.Y;
      // With translateSpeed 1 and distance 70, a cursor move of 0.1 shifts the target by 7,
      // against the drag, so the scene follows the cursor.
      const f32 k = translateSpeed * d;
      if (!horizontalPan) {
        panOffset += (right * dx - up * dy) * k;
      } else {
        core::vector3df forward(right.Z, 0, -right.X);
        if (forward.getLengthSQ() > 0) forward.normalize();
        panOffset.X += (right.X * dx + forward.X * dy) * k;
        panOffset.Z += (right.Z * dx + forward.Z * dy) * k;
        panOffset.Y = targetHeight;
      }
      translateStart = mousePos;
    }
  } else {
    translating = false;
  }

  if (mouseKeys[0]) {
    if (!rotating) {
      rotateStart = mousePos;
      rotating = true;
    } else {
      // With rotateSpeed 200, moving from 0.5 to 0.4 adds 20 degrees. Pitch has no limit here;
      // orbitUp turns with it past the vertical.
      rotateOffset.X += (rotateStart.X - mousePos.X) * rotateSpeed;
      rotateOffset.Y += (rotateStart.Y - mousePos.Y) * rotateSpeed;
      rotateStart = mousePos;
    }
  } else {
    rotating = false;
  }

  const core::vector3df target = followTarget + panOffset;
  const f64 yaw = static_cast<f64>(targetAngles.X) + rotateOffset.X;
  const f64 pitch = static_cast<f64>(targetAngles.Y) + rotateOffset.Y;
  camera->setPosition(target + orbitOffset(d, yaw, pitch));
  camera->setTarget(target);
  camera->setUpVector(orbitUp(yaw, pitch, smoothedAngles.Z));
  lastTarget = camera->getTarget();
}

}  // namespace norg::gui::detail::irrhelper

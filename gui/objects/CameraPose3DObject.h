#pragma once
// The device's current camera: a small solid red pyramid placed by the
// latest pose, apex at the camera centre, opening along the optical axis.

#include <cstdint>

#include "gui/objects/Object3DBase.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

class CameraPose3DObject : public Object3DBase {
 public:
  // size: half the pyramid's width in metres (0.1 gives 0.2 x 0.15 x 0.06 m).
  CameraPose3DObject(Object3DManager* manager, float size);

  // Places the pyramid so that its optical axis is the body's x axis.
  void setPose(const DevicePose& pose) override;

  std::uint32_t drawColor = 0xFFFF0000;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

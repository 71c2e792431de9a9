#pragma once
// A one-colour arrow along device +z, and the axis gizmo made of three of them.

#include <cstdint>

#include "gui/objects/Object3DContainer.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

class Arrow3DObject : public Object3DBase {
 public:
  // colour: 32-bit engine colour, alpha in the top byte. The arrow is 1 m long.
  Arrow3DObject(Object3DManager* manager, std::uint32_t colour);
};

// Red along device +x, green along +y, blue along +z, 1 m each.
class Axis3DContainer : public Object3DContainer {
 public:
  explicit Axis3DContainer(Object3DManager* manager);
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

#pragma once
// Device frame <-> engine frame. Device (x, y, z) is engine (X, Z, Y); a
// rotation matrix changes frame by exchanging its second and third rows and
// columns. Include only where engine types are used anyway.

#include <matrix4.h>
#include <vector3d.h>

namespace norg::robot_platforms::tarnwell::gui::obj {

inline irr::core::vector3df deviceToEngine(double x, double y, double z) {
  return {static_cast<float>(x), static_cast<float>(z), static_cast<float>(y)};
}

// The swap is its own inverse.
inline irr::core::vector3df engineToDevice(const irr::core::vector3df& v) { return {v.X, v.Z, v.Y}; }

// Exchanges rows 1 and 2 and columns 1 and 2 (0-based) of m.
inline void swapYZ(irr::core::matrix4& m) {
  for (int c = 0; c < 4; ++c) std::swap(m(1, c), m(2, c));
  for (int r = 0; r < 4; ++r) std::swap(m(r, 1), m(r, 2));
}

// Engine Euler angles (degrees) of the device rotation yaw (about z), pitch
// (about y), roll (about x), in radians.
inline irr::core::vector3df deviceRotationToEngineDegrees(double yaw, double pitch, double roll) {
  irr::core::matrix4 m;
  m.setRotationRadians(irr::core::vector3df(static_cast<float>(roll), static_cast<float>(pitch),
                                            static_cast<float>(yaw)));
  swapYZ(m);
  return m.getRotationDegrees();
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

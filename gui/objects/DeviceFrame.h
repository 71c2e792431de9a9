#pragma once
// Values in the device frame: right-handed, metres, z up, angles in radians.
// The engine frame (Irrlicht) is left-handed with y up: device (x, y, z) is
// engine (x, z, y). See AxisSwap.h for the conversions.

#include <array>

namespace norg::robot_platforms::tarnwell::gui::obj {

// The pose record of the data provider: x, y, z, yaw (about z), pitch (about y), roll (about x).
struct DevicePose {
  double x = 0, y = 0, z = 0;
  double yaw = 0, pitch = 0, roll = 0;
  bool operator==(const DevicePose&) const = default;
};

// A segment from start to end, for hit tests.
struct DeviceRay {
  std::array<float, 3> start{};
  std::array<float, 3> end{};
};

using DevicePoint = std::array<float, 3>;
using DeviceScale = std::array<float, 3>;

}  // namespace norg::robot_platforms::tarnwell::gui::obj

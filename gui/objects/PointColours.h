#pragma once
// Colour ramps of the point objects: map points by height, LIDAR points by
// their per-point byte, and the colour byte orders of the GUI and the engine.

#include <cstdint>

namespace norg::robot_platforms::tarnwell::gui::obj {

// hue in 0..1 -> 0x00RRGGBB; a hue of 1 or more (sector 6 and up), below 0 or
// NaN gives black.
std::uint32_t hsvToRgb(float hue, float saturation, float value);

// 0.5 (cyan) at z <= -2 m down to about 0.0278 (red-orange) at z >= 20 m.
float mapPointHeightHue(double z);

// Per-point LIDAR byte clamped to 20..80: blue at 20, green at 50, red at 80.
float lidarByteHue(std::uint8_t byte);

// Immediate-mode colours keep red in the low byte; engine colours keep blue
// there. Exchanges the red and blue bytes; alpha and green stay.
constexpr std::uint32_t swapRedBlue(std::uint32_t c) {
  return (c & 0xFF00FF00u) | ((c & 0x000000FFu) << 16) | ((c & 0x00FF0000u) >> 16);
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

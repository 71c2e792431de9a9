#include "gui/objects/PointColours.h"

#include <algorithm>
#include <cmath>

namespace norg::robot_platforms::tarnwell::gui::obj {

std::uint32_t hsvToRgb(float hue, float s, float v) {
  // Hues outside [0, 1) (and NaN) fall in no sector: black, without an
  // out-of-range float to int conversion.
  if (!(hue >= 0.0f && hue < 1.0f)) return 0;
  const float scaled = hue * 6.0f;
  const int sector = static_cast<int>(scaled);  // integer part
  const float f = scaled - static_cast<float>(sector);
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - f * s);
  const float t = v * (1.0f - (1.0f - f) * s);
  float r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    case 5: r = v, g = p, b = q; break;
    default: break;
  }
  auto channel = [](float x) {
    return static_cast<std::uint32_t>(std::clamp(x * 255.0f, 0.0f, 255.0f));
  };
  return (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

float mapPointHeightHue(double z) {
  // A height that is not a number counts as the lowest.
  const double h = std::isnan(z) ? -2.0 : std::clamp(z, -2.0, 20.0);
  return static_cast<float>(0.5 - (h + 2.0) * 0.4722222 / 22.0);
}

float lidarByteHue(std::uint8_t byte) {
  const float q = static_cast<float>(std::clamp<int>(byte, 20, 80));
  return (1.0f - (q - 20.0f) / 60.0f) * 2.0f / 3.0f;
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

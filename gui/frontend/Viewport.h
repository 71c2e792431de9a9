#pragma once

#include <cstdint>

namespace qz::varnelcore::tools::remote::gui {

// The front end's drawing area in window pixels.
struct Viewport {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;

  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const Viewport&) const = default;
};

}  // namespace qz::varnelcore::tools::remote::gui

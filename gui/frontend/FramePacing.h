#pragma once
// Small rules of the frame loop, kept apart so they can be tested.

#include <cmath>
#include <cstdint>

namespace qz::varnelcore::tools::remote::gui {

// A frame takes at least this long; the rest of it is slept away.
constexpr std::int64_t kMinFrameMs = 8;

// Milliseconds to sleep after a frame that took elapsedNs (truncated to whole ms).
constexpr std::int64_t frameSleepMs(std::int64_t elapsedNs) {
  const std::int64_t elapsedMs = elapsedNs / 1000000;
  return elapsedMs >= kMinFrameMs ? 0 : kMinFrameMs - (elapsedMs < 0 ? 0 : elapsedMs);
}

// The GUI font size for a DPI scale: 14 px at 96 DPI, the nearest whole pixel
// (a half goes up).
inline float guiFontPixels(float dpiScale) { return std::floor(14.0f * dpiScale + 0.5f); }

}  // namespace qz::varnelcore::tools::remote::gui

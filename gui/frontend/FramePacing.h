#pragma once
// Small rules of the frame loop, kept apart so they can be tested.

#include <chrono>
#include <cmath>
#include <cstdint>

namespace qz::varnelcore::tools::remote::gui {

// Steady-clock time in nanoseconds (frame timing, option change stamps).
inline std::int64_t steadyClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The same clock in seconds (the swap rule's times: frames shown, presses made).
inline double steadyClockSeconds() { return static_cast<double>(steadyClockNs()) * 1e-9; }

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

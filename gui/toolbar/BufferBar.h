#pragma once
// A progress bar over the first 70 % of its width followed by three dots that
// run from right to left: the busy indicator of long transfers.

#include <cstdint>

struct ImVec2;

namespace norg::robot_platforms::tarnwell::gui {

// value in 0..1; colours are 32-bit immediate-mode colours. False when the
// item was skipped or clipped.
bool bufferBar(float value, const ImVec2& size, std::uint32_t background, std::uint32_t foreground);

// Horizontal offset, back from the right end, of one running dot at time t
// (seconds) with the given phase; pure, for the tests.
float bufferBarDotOffset(float width, float radius, double t, double phase);

}  // namespace norg::robot_platforms::tarnwell::gui

#include "gui/imgui_binding/SwapGuard.h"

#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

namespace irrimgui {

namespace {

// Less than a pixel either way: the pointer rests.
bool resting(const ImVec2& p, float x, float y) { return std::fabs(p.x - x) < 1.0f && std::fabs(p.y - y) < 1.0f; }

}  // namespace

void SwapGuard::noteLastFrame(const ImGuiContext& g) {
  const ImGuiIO& io = g.IO;
  for (int b = 0; b < kButtons; ++b) wasDown_[b] = io.MouseDown[b];
  // The hovered item of the frame just drawn, laid out under the pointer
  // where it was in that frame.
  const ImVec2 at = io.MousePos;
  const unsigned int under = g.HoveredId;
  if (!resting(at, x_, y_)) {
    // The user aims: whatever stands there now is what the press is for.
    x_ = at.x;
    y_ = at.y;
    control_ = under;
    since_ = kAimed;
  } else if (under != 0 && under != control_) {
    // In another's place; where no control stood (a window appearing where
    // the user aimed it) it is no swap.
    if (control_ != 0) since_ = g.Time;
    control_ = under;
  }
}

void SwapGuard::judgePresses(ImGuiContext& g, double now) {
  ImGuiIO& io = g.IO;
  const bool swapped = now - since_ < kSettleSeconds && resting(io.MousePos, x_, y_);
  for (int b = 0; b < kButtons; ++b) {
    if (!io.MouseDown[b] || wasDown_[b] || !swapped) continue;
    io.MouseDown[b] = false;
    ++refused_;
  }
}

}  // namespace irrimgui

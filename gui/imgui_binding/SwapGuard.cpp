#include "gui/imgui_binding/SwapGuard.h"

#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/imgui_binding/WindowHitTest.h"

namespace irrimgui {

namespace {

// Less than a pixel either way: the pointer rests.
bool resting(const ImVec2& p, float x, float y) { return std::fabs(p.x - x) < 1.0f && std::fabs(p.y - y) < 1.0f; }

}  // namespace

void SwapGuard::swapped(double at) {
  // A press refused from now on was aimed at what stood there once it had
  // settled (or as the user aimed), not at a newcomer that came and went.
  if (!(at - since_ < kSettleSeconds)) aimedWindow_ = window_;
  since_ = at;
}

void SwapGuard::frameShown(const ImGuiContext& g, double shownAt) {
  const ImVec2 at = g.IO.MousePos;
  const ImGuiWindow* hit = windowAtPoint(g, at);
  const ImGuiWindow* top = hit ? hit->RootWindow : nullptr;
  const unsigned int window = top ? top->ID : 0;
  // The GUI's hovered control stands in that window only where the GUI
  // found the same window under the pointer as the frame began (a window
  // that has just come is hovered from the next frame on, a modal keeps
  // the pointer from those behind it), and no other control held the
  // pointer (an active text field keeps every other control unhovered).
  const ImGuiWindow* hovered = g.HoveredWindow ? g.HoveredWindow->RootWindow : nullptr;
  const bool known = hovered == top && (g.ActiveId == 0 || g.ActiveId == g.HoveredId || g.ActiveIdAllowOverlap);
  const unsigned int control = known ? g.HoveredId : 0;
  if (!resting(at, x_, y_)) {
    // The user aims: whatever stands there now is what the press is for.
    x_ = at.x;
    y_ = at.y;
    window_ = aimedWindow_ = window;
    controlKnown_ = known;
    control_ = control;
    since_ = kAimed;
    return;
  }
  if (window != window_) {
    // Another window (or none) in front under the pointer.
    swapped(shownAt);
    window_ = window;
    controlKnown_ = known;
    control_ = control;
    return;
  }
  if (!known) return;
  if (!controlKnown_) {
    // The window came (or was aimed at) in an earlier frame: its control
    // came with it.
    controlKnown_ = true;
    control_ = control;
    return;
  }
  // A spot with no control keeps the last one there.
  if (control == 0 || control == control_) return;
  swapped(shownAt);
  control_ = control;
}

PressVerdict SwapGuard::judgePress(float x, float y, double pressedAt) {
  ++judged_;
  lastPressAt_ = pressedAt;
  if (!resting(ImVec2(x, y), x_, y_) || !(pressedAt - since_ < kSettleSeconds)) return {};
  ++refused_;
  return PressVerdict{false, aimedWindow_ == 0};
}

}  // namespace irrimgui

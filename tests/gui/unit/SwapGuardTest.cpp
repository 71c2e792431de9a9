// The swap rule without a window: frames told as what each one had under the
// pointer, the presses judged between them.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/imgui_binding/SwapGuard.h"

namespace {

using irrimgui::SwapGuard;

// One frame: its GUI time, where the pointer is and whether the left button
// is held as its input says, and the control it had under the pointer.
struct Frame {
  double t;
  float x, y;
  bool down;
  unsigned hovered;
};

struct Case {
  const char* name;
  std::vector<Frame> frames;
  bool taken;  // the last frame's press reaches the GUI
};

// Cancel (1) under the resting pointer; the arrow (2) comes in its place.
const Case kCases[] = {
    {"a press 0.1 s after the swap is refused", {{0.0, 10, 10, false, 1}, {0.1, 10, 10, false, 2}, {0.2, 10, 10, true, 2}}, false},
    {"a press 0.35 s after the swap is taken", {{0.0, 10, 10, false, 1}, {0.1, 10, 10, false, 2}, {0.45, 10, 10, true, 2}}, true},
    {"a move of a pixel is aiming", {{0.0, 10, 10, false, 1}, {0.1, 10, 10, false, 2}, {0.15, 11, 10, false, 2}, {0.2, 11, 10, true, 2}}, true},
    {"less than a pixel is resting", {{0.0, 10, 10, false, 1}, {0.1, 10, 10, false, 2}, {0.15, 10.5f, 10.5f, false, 2}, {0.2, 10.5f, 10.5f, true, 2}}, false},
    {"a press that comes with the move is aimed", {{0.0, 10, 10, false, 1}, {0.1, 10, 10, false, 2}, {0.2, 30, 10, true, 2}}, true},
    {"a frame with no control between is no gap", {{0.0, 10, 10, false, 1}, {0.1, 10, 10, false, 0}, {0.15, 10, 10, false, 2}, {0.4, 10, 10, true, 2}}, false},
    {"a control where none stood is no swap", {{0.0, 10, 10, false, 0}, {0.1, 10, 10, false, 2}, {0.15, 10, 10, true, 2}}, true},
    {"the same control staying is no swap", {{0.0, 10, 10, false, 1}, {0.1, 10, 10, false, 1}, {0.15, 10, 10, true, 1}}, true},
    {"the refused press's release and a later press", {{0.0, 10, 10, false, 1}, {0.1, 10, 10, false, 2}, {0.2, 10, 10, true, 2}, {0.3, 10, 10, false, 2}, {0.5, 10, 10, true, 2}}, true},
};

TEST(SwapGuard, PressesJudgedBeforeTheFrame) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiContext& g = *context;
    SwapGuard guard;
    bool input = false;  // the button as the queue last changed it
    bool held = false;   // as the GUI had it in the last frame
    for (const Frame& f : c.frames) {
      guard.noteLastFrame(g);
      // The queue sets the button only where it changes.
      g.IO.MousePos = ImVec2(f.x, f.y);
      if (f.down != input) g.IO.MouseDown[0] = f.down;
      input = f.down;
      guard.judgePresses(g, f.t);
      held = g.IO.MouseDown[0];
      g.HoveredId = f.hovered;
      g.Time = f.t;
    }
    EXPECT_EQ(held, c.taken);
    ImGui::DestroyContext(context);
  }
}

}  // namespace

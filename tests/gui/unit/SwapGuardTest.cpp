// The swap rule on the user's clock, without a window: real GUI frames of a
// set length, each reaching the screen as it ends, the pointer's events read
// as the next frame starts (as the engine reads them) and each press judged
// with the time the user made it, then handed to the GUI's input queue as
// the front end does.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/imgui_binding/EventReceiver.h"
#include "gui/imgui_binding/SwapGuard.h"
#include "gui/irr/Irrlicht.h"
#include "tests/gui/unit/HeadlessGui.h"

namespace {

using irrimgui::PressVerdict;
using irrimgui::SwapGuard;

// What a frame draws under the pointer (at kRest).
enum class Drawn {
  Cancel,        // a window with the button "Cancel" there
  Arrow,         // the same window with another button, "Arrow", in its place
  Empty,         // the same window with no control there
  Nothing,       // no window: the 3D view
  ArrowOverPanel  // another window with "Arrow" there, over the first window's empty spot
};

const ImVec2 kRest(180, 160);  // the middle of the buttons

// A frame's GUI: the buttons stand at (120, 140)..(240, 180). True when
// the one under the pointer was clicked.
bool draw(Drawn d) {
  if (d == Drawn::Nothing) return false;
  auto window = [](const char* name) {
    ImGui::SetNextWindowPos(ImVec2(100, 100), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(300, 200), ImGuiCond_Always);
    ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    ImGui::SetCursorScreenPos(ImVec2(120, 140));
  };
  bool clicked = false;
  window("Panel");
  if (d == Drawn::Cancel) clicked = ImGui::Button("Cancel", ImVec2(120, 40));
  if (d == Drawn::Arrow) clicked = ImGui::Button("Arrow", ImVec2(120, 40));
  ImGui::End();
  if (d == Drawn::ArrowOverPanel) {
    window("Popup");
    clicked = ImGui::Button("Arrow", ImVec2(120, 40));
    ImGui::End();
  }
  return clicked;
}

irr::SEvent mouse(irr::EMOUSE_INPUT_EVENT kind, ImVec2 at) {
  irr::SEvent e{};
  e.EventType = irr::EET_MOUSE_INPUT_EVENT;
  e.MouseInput.Event = kind;
  e.MouseInput.X = static_cast<irr::s32>(at.x);
  e.MouseInput.Y = static_cast<irr::s32>(at.y);
  return e;
}

struct Case {
  std::string name;
  double frame;               // seconds each frame takes
  std::vector<Drawn> shown;   // frame by frame from the first, the last one stays
  double pressAfter;          // seconds after the last one first reached the screen
  bool taken;                 // the GUI gets the press (and the click lands)
  bool beneath = false;       // refused, it goes to the 3D view
  float moveBy = 0;           // the pointer moves that far right before the press
  float pressFurther = 0;     // and the press comes with a further move that far
};

// What became of the press and of one made once the newcomer settled, and
// how many clicks the control under the pointer took.
struct Outcome {
  PressVerdict verdict;
  PressVerdict later;
  int clicks = 0;
};

Outcome run(const Case& c) {
  HeadlessGui gui(ImVec2(800, 600));
  ImGuiIO& io = ImGui::GetIO();
  irrimgui::CIMGUIEventReceiver receiver;
  SwapGuard guard;
  const int newcomer = static_cast<int>(c.shown.size()) - 1;  // the frame that first draws it
  const double shownAt = (newcomer + 1) * c.frame;
  const double pressAt = shownAt + c.pressAfter;
  const ImVec2 moved(kRest.x + c.moveBy, kRest.y);
  const ImVec2 pressedAt(moved.x + c.pressFurther, moved.y);
  struct Input {
    double at;
    irr::EMOUSE_INPUT_EVENT kind;
    ImVec2 pos;
  };
  std::vector<Input> inputs = {{0.0, irr::EMIE_MOUSE_MOVED, kRest}};
  if (c.moveBy != 0) inputs.push_back({shownAt + 0.01, irr::EMIE_MOUSE_MOVED, moved});
  inputs.push_back({pressAt, irr::EMIE_LMOUSE_PRESSED_DOWN, pressedAt});
  inputs.push_back({pressAt + 0.05, irr::EMIE_LMOUSE_LEFT_UP, pressedAt});
  const double laterAt = std::max(pressAt, shownAt) + 0.6;
  inputs.push_back({laterAt, irr::EMIE_LMOUSE_PRESSED_DOWN, pressedAt});
  inputs.push_back({laterAt + 0.05, irr::EMIE_LMOUSE_LEFT_UP, pressedAt});

  Outcome out;
  std::size_t next = 0;
  int presses = 0;
  // Until every input was read and handed to the GUI, and a frame after.
  for (int k = 0, after = 0; after < 2; ++k) {
    if (next == inputs.size() && receiver.queue().empty()) ++after;
    // As the frame starts, the engine reads what came since the last one.
    for (; next < inputs.size() && inputs[next].at <= k * c.frame; ++next) {
      const Input& in = inputs[next];
      const irr::SEvent e = mouse(in.kind, in.pos);
      PressVerdict v;
      if (in.kind == irr::EMIE_LMOUSE_PRESSED_DOWN) {
        v = guard.judgePress(in.pos.x, in.pos.y, in.at);
        (presses++ == 0 ? out.verdict : out.later) = v;
      }
      receiver.OnEvent(e, v.taken);
    }
    receiver.queue().apply(io);
    io.DeltaTime = static_cast<float>(c.frame);
    ImGui::NewFrame();
    out.clicks += draw(c.shown[std::min<std::size_t>(k, c.shown.size() - 1)]);
    ImGui::Render();
    guard.frameShown(*ImGui::GetCurrentContext(), (k + 1) * c.frame);
  }
  return out;
}

void expectOutcome(const Case& c) {
  SCOPED_TRACE(c.name);
  const Outcome o = run(c);
  EXPECT_EQ(o.verdict.taken, c.taken);
  EXPECT_EQ(o.verdict.beneath, c.beneath);
  EXPECT_TRUE(o.later.taken) << "a press once it settled was refused";
  // A refused press, and its release, click nothing.
  EXPECT_EQ(o.clicks, c.taken ? 2 : 1);
}

// The settle time counts from the frame that first drew the newcomer
// reaching the screen to the press, whatever the frames take: a press 0.1 s
// after is refused, one 0.4 s after is taken, and one made while that frame
// was still drawn was aimed at what stood there before. A window that comes
// over the 3D view refuses alike, and the press goes to the 3D view.
TEST(SwapGuard, TheSettleTimeCountsOnTheUsersClock) {
  std::vector<Case> cases;
  for (const double frame : {0.05, 0.2, 0.4, 1.0}) {
    const std::string f = std::to_string(int(frame * 1000)) + " ms frames: ";
    const struct {
      const char* what;
      std::vector<Drawn> shown;
      bool beneath;
    } comings[] = {
        {"Arrow in Cancel's place", {Drawn::Cancel, Drawn::Cancel, Drawn::Cancel, Drawn::Arrow}, false},
        {"a window over the 3D view", {Drawn::Nothing, Drawn::Nothing, Drawn::Nothing, Drawn::Arrow}, true},
    };
    for (const auto& coming : comings) {
      const std::string w = f + coming.what + ", ";
      cases.push_back({w + "pressed while it was drawn", frame, coming.shown, -frame / 2, false, coming.beneath});
      cases.push_back({w + "pressed 0.1 s after it showed", frame, coming.shown, 0.1, false, coming.beneath});
      cases.push_back({w + "pressed 0.4 s after it showed", frame, coming.shown, 0.4, true});
    }
  }
  for (const Case& c : cases) expectOutcome(c);
}

// What aiming is, and what a newcomer is, at 50 ms frames.
TEST(SwapGuard, AimingAndNewcomers) {
  using D = Drawn;
  const Case cases[] = {
      {"a move of a pixel is aiming", 0.05, {D::Cancel, D::Cancel, D::Arrow}, 0.1, true, false, 1},
      {"a press that comes with a move is aimed", 0.05, {D::Cancel, D::Cancel, D::Arrow}, 0.1, true, false, 0, 20},
      {"a frame with no control between two is no gap", 0.05, {D::Cancel, D::Cancel, D::Empty, D::Arrow}, 0.1, false},
      {"the same control back after a frame with none is no newcomer", 0.05, {D::Cancel, D::Cancel, D::Empty, D::Cancel},
       0.1, true},
      {"a control where none stood in a window", 0.05, {D::Empty, D::Empty, D::Arrow}, 0.1, false},
      {"a window over another's empty spot", 0.05, {D::Empty, D::Empty, D::ArrowOverPanel}, 0.1, false},
  };
  for (const Case& c : cases) expectOutcome(c);
}

}  // namespace

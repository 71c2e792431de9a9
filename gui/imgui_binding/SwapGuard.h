#pragma once
// A press is judged before any control sees it. A control that comes under
// the resting pointer (a row moved up by a footer going, a button drawn in
// another's place, a window or a menu opened over it) takes no press for its
// first kSettleSeconds there: the press was aimed at what stood there, and
// lands nowhere. A pointer move of a pixel or more is aiming: what comes
// under it then is what the user aims at.
//
// One rule for every window, popup and modal: it runs between the frame's
// queued input and the GUI's new frame, before any widget reads the buttons,
// and knows which control stood under the pointer from the GUI's hovered item
// of the frames drawn so far (a disabled control counts; a spot with none
// keeps the last control there, so a frame between two as a row moves is no
// gap). A press taken out leaves the button up for the GUI until the user
// lets it go: its release is no change and clicks nothing.

#include <limits>

struct ImGuiContext;

namespace irrimgui {

class SwapGuard {
 public:
  // How long a control that came under the resting pointer takes no press.
  static constexpr double kSettleSeconds = 0.3;

  // Before the frame's input is applied: what the last frame had under the
  // pointer, where the pointer was then, and the buttons held then.
  void noteLastFrame(const ImGuiContext& g);
  // After the input is applied, before the frame begins: a new press of a
  // pointer still resting where a control came less than kSettleSeconds ago
  // is taken out of the GUI's input. `now`: the GUI time of the coming frame.
  void judgePresses(ImGuiContext& g, double now);

  // When the control now under the resting pointer came there (GUI time of
  // the frame that first had it; -infinity: aimed at, or none swapped in).
  double swappedAt() const { return since_; }
  // Presses taken out so far.
  unsigned long refused() const { return refused_; }

 private:
  static constexpr int kButtons = 5;
  static constexpr double kAimed = -std::numeric_limits<double>::infinity();
  float x_ = -std::numeric_limits<float>::max();
  float y_ = -std::numeric_limits<float>::max();
  unsigned int control_ = 0;  // the last control under the resting pointer (0: none yet)
  double since_ = kAimed;
  bool wasDown_[kButtons] = {};
  unsigned long refused_ = 0;
};

}  // namespace irrimgui

#pragma once
// A press is judged as the input queue gets it, against what the user saw.
// Whatever comes under the resting pointer (a row moved up by a footer
// going, a button drawn in another's place, a window, a menu or a toast's
// close button opened over a control, an empty spot or the 3D view) takes
// no press for its first kSettleSeconds on screen: the press was aimed at
// what stood there. A pointer move of a pixel or more is aiming: what comes
// under it then is what the user aims at.
//
// The clock is the user's: the settle time counts from the moment the frame
// that first drew the newcomer reached the screen (its buffer swapped) to
// the moment the user pressed (the window system's time of the press), so a
// slow frame neither lets a press through early nor holds one late, and a
// press made while the frame that brings a newcomer was still being drawn
// is aimed at what stood there before.
//
// One rule for every window, popup and modal: the front end asks it for
// each press as the press is read, before the GUI's input queue gets it,
// and tells it each frame that reached the screen. What stands under the
// pointer is the front-most GUI window there (none: the 3D view or the
// engine's own buttons) and, in it, the GUI's hovered control (a disabled
// one counts; a frame with no control keeps the last one there, so a frame
// between two as a row moves is no gap). A refused press never reaches the
// GUI, so its release is no change and clicks nothing; where the user aimed
// at what lies beneath the GUI, the press goes there, as it would have had
// nothing come.

#include <limits>

struct ImGuiContext;

namespace irrimgui {

// What becomes of a press.
struct PressVerdict {
  bool taken = true;     // the GUI gets it
  bool beneath = false;  // refused, and aimed where no GUI window stood: it goes there
};

class SwapGuard {
 public:
  // How long what came under the resting pointer takes no press.
  static constexpr double kSettleSeconds = 0.3;

  // A frame reached the screen at `shownAt` (seconds of the clock the
  // presses are told in): what it drew under the pointer where the GUI had
  // the pointer for it.
  void frameShown(const ImGuiContext& g, double shownAt);
  // A press of a pointer button at (x, y), made at `pressedAt`.
  PressVerdict judgePress(float x, float y, double pressedAt);

  // When what now stands under the resting pointer reached the screen
  // (-infinity: the user aimed at it, or nothing came since).
  double swappedAt() const { return since_; }
  // Presses judged and refused so far, and when the last one was made.
  unsigned long judged() const { return judged_; }
  unsigned long refused() const { return refused_; }
  double lastPressAt() const { return lastPressAt_; }

 private:
  static constexpr double kAimed = -std::numeric_limits<double>::infinity();
  // What stood under the pointer changed in the frame shown at `at`.
  void swapped(double at);

  float x_ = -std::numeric_limits<float>::max();
  float y_ = -std::numeric_limits<float>::max();
  unsigned int window_ = 0;     // the front-most GUI window under the pointer (0: none)
  bool controlKnown_ = false;   // the GUI's hover told which control of window_ stands there
  unsigned int control_ = 0;    // the last control under the resting pointer (0: none yet)
  unsigned int aimedWindow_ = 0;  // the window under the pointer as it last settled or was aimed at
  double since_ = kAimed;
  unsigned long judged_ = 0;
  unsigned long refused_ = 0;
  double lastPressAt_ = kAimed;
};

}  // namespace irrimgui

#pragma once
// Where a plain window goes and how large it is, decided each frame before the
// window begins from what its last frame measured. Pure arithmetic: the same
// input gives the same placement, so a window whose content keeps its size
// keeps its place, size and wrap.
//
// A window that opens grows to its whole content at its first place, moved
// the least to lie inside the free area (openingRect). Once the user worked
// in it, it keeps its top where it stands and grows down; what does not fit
// below scrolls; it widens to the right, or to the left where there is no
// room on the right. While a mouse button is held nothing moves or resizes.

#include "gui/windows/WindowLayout.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

struct WindowFitInput {
  WindowRect current;  // where the window stands (as the user may have dragged it)
  // Its size showing the whole content with no scroll bar.
  float neededWidth = 0, neededHeight = 0;
  bool opening = false;  // not yet worked in: grows from the corner of `firstPlace`
  WindowRect firstPlace;
  bool held = false;             // a mouse button is down, or was released this frame
  float scrollBar = 0;           // the room a scroll bar takes beside the content
  bool scrollsSideways = false;  // a horizontal scroll bar shows where the content is wider
  float paddingX = 0;            // between the window's edge and its content
};

struct WindowFit {
  WindowRect rect;
  float wrapAt = 1;  // window-local x where texts wrap
};

WindowFit fitWindow(const WindowFitInput& in, const WindowArea& area);

// Window-local x where texts wrap so that none makes a window wider than the
// free area, even beside a vertical scroll bar.
float textWrapAt(const WindowRect& free, float paddingX, float scrollBar);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

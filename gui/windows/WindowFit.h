#pragma once
// Where a plain window goes, how large it is and which scroll bars it shows,
// decided each frame before the window begins from what its last frame
// measured. Pure arithmetic: the same input gives the same placement, so a
// window whose content keeps its size keeps its place, size, bars and wrap.
//
// One rule each:
// - While a mouse button is held, and in the frame of its release, nothing
//   moves or resizes and the scroll bars stay as they are.
// - A window grows when its content needs more room; it shrinks only after a
//   click of the user in it or when it opens afresh. Numbers that change may
//   widen it, never narrow it: it settles at its widest.
// - Opening, it shows its whole content from its first place, moved the least
//   to lie inside the free area and clear of what it never covers; a window
//   whose content may grow opens where its grown content fits too. Once
//   shown, it is worked in.
// - Worked in, it keeps its top-left corner and grows right and down; what
//   does not fit in the free area scrolls. A window the user may size keeps
//   the user's size.
// - A scroll bar shows where the window is shorter than its content on that
//   axis, and the window makes room for it where the free area has room:
//   size and bars come from the one measure. An auto-sizing window keeps the
//   vertical bar's room whether the bar shows or not, so that a bar coming or
//   going never narrows its content.
// - Fields size themselves to the room right of the window's left edge (to
//   the free area's edge, or to what it never covers beside it), beside the
//   vertical bar's room.
// - Prose (notes, messages) wraps at the window's own width, beside the
//   vertical bar's room: it fills the width the window has, never widens it.

#include "gui/windows/WindowLayout.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

struct ScrollBars {
  bool x = false, y = false;
  bool operator==(const ScrollBars&) const = default;
};

struct WindowFitInput {
  WindowRect current;  // where the window stands (as the user may have dragged it)
  // Its size showing the whole content with no scroll bar.
  float neededWidth = 0, neededHeight = 0;
  bool opening = false;  // not yet worked in: placed from `firstPlace`
  // Its first place's corner, or with `centred` the rectangle whose centre it takes.
  WindowRect firstPlace;
  bool centred = false;
  bool held = false;       // a mouse button is down, or was released this frame
  bool mayShrink = false;  // the user clicked in it, or it opens afresh, since it was last placed
  bool userSized = false;  // worked in, it keeps the size it has (the user may size it)
  bool keepsBarRoom = false;  // its width holds the vertical bar's room, shown or not
  ScrollBars shown;        // the bars it shows now
  float scrollBar = 0;           // the room a scroll bar takes beside the content
  bool scrollsSideways = false;  // a horizontal scroll bar may show where the content is wider
  float paddingX = 0;            // between the window's edge and its content
  // Opening: the height its content may grow to once worked in (a choice
  // that shows more options), 0 for none. It opens where that height fits,
  // so that growing down shows the grown content whole.
  float growsTo = 0;
};

struct WindowFit {
  WindowRect rect;
  ScrollBars bars;
  float wrapAt = 1;   // window-local x of the room right of its left edge
  float proseAt = 1;  // window-local x where prose wraps
};

WindowFit fitWindow(const WindowFitInput& in, const WindowArea& area);

// Window-local x where texts wrap so that none makes a window wider than
// `room`, beside a vertical scroll bar `scrollBar` wide.
float textWrapAt(float room, float paddingX, float scrollBar);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#pragma once
// Where a plain window goes, how large it is and which scroll bars it shows,
// decided each frame before the window begins from what its last frame
// measured. Pure arithmetic: the same input gives the same placement, so a
// window whose content keeps its size keeps its place, size, bars and wrap.
//
// One rule each:
// - While a mouse button is held, and in the frame of its release, nothing
//   moves or resizes and the scroll bars stay as they are.
// - A window stands at its stored place (its top-left corner), grows right
//   and down and is clamped into the free area by one clamp
//   (keptCornerRect): what does not fit scrolls. The place never changes
//   here: once the free area has room again, the window stands there.
// - A window grows when its content needs more room; it shrinks only after a
//   click of the user in it or when it opens afresh. Numbers that change may
//   widen it, never narrow it: it settles at its widest. A window the user
//   may size keeps its own size (stored with its place), widened where its
//   content needs more.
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
  // Its stored place: the corner it stands at; for a window the user may
  // size, also its own size (empty: it takes its content's size).
  WindowRect place;
  // Its size showing the whole content with no scroll bar.
  float neededWidth = 0, neededHeight = 0;
  bool held = false;       // a mouse button is down, or was released this frame
  bool opening = false;    // hidden while it opens: moved in as far as its whole size needs
  bool mayShrink = false;  // the user clicked in it, or it opens afresh, since it was last placed
  bool userSized = false;  // it keeps its own size (the user may size it)
  bool keepsBarRoom = false;  // its width holds the vertical bar's room, shown or not
  ScrollBars shown;        // the bars it shows now
  float scrollBar = 0;           // the room a scroll bar takes beside the content
  bool scrollsSideways = false;  // a horizontal scroll bar may show where the content is wider
  float paddingX = 0;            // between the window's edge and its content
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

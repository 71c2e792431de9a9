#pragma once
// Where a plain window goes, how large it is and which scroll bars it shows,
// decided each frame before the window begins from what its last frame
// measured. Pure arithmetic: the same input gives the same placement, so a
// window whose content keeps its size keeps its place, size, bars and wrap.
//
// One rule each:
// - While a mouse button is held, and in the frame of its release, nothing
//   moves or resizes and the scroll bars stay as they are; a window the
//   user drags stops where what always shows of it would leave the free
//   area, as at the screen's edge, so that nothing moves as it is let go.
// - What always shows of an open window (leastShown): the start of its
//   title bar, its title bar and a row of its view and, for a window that
//   can show a footer, its footer's room, whether the footer shows or not:
//   the footer coming or going moves nothing. A footer that comes and goes
//   takes its room from the view's bottom rows while it shows, and gives it
//   back as it goes; the frame keeps its size.
// - A window stands at its stored place (its top-left corner) and grows
//   right and down from it; where the free area ends, it is cut and what
//   does not fit scrolls (standingRect). Neither a choice of the user that
//   makes it larger nor a smaller free area moves the corner: it is moved in
//   only as far as what always shows of it (`least`) needs, and never the
//   place itself: once the free area has room again, the window stands
//   there, as it stood before. Collapsed, that is its title bar; with no
//   place yet (a corner only), all of it.
// - A window sized to its content takes its content's size each frame, no
//   more and no less: nothing here remembers an earlier size. Its content is
//   laid out for the room it is given (`room`), never for where it stands
//   or how wide it shows, and each row takes the room of its widest state,
//   so that its size follows the user's choices alone. A window the user
//   may size keeps its own size (stored with its place), widened only where
//   its content reserves more; what does not fit scrolls.
// - A scroll bar shows where the window is shorter than its content on that
//   axis, and the window makes room for it where the free area has room:
//   size and bars come from the one measure. An auto-sizing window keeps the
//   vertical bar's room whether the bar shows or not, so that a bar coming or
//   going never narrows its content.
// - Fields size themselves to that room, beside the vertical bar's room.

#include "gui/windows/WindowLayout.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

struct ScrollBars {
  bool x = false, y = false;
  bool operator==(const ScrollBars&) const = default;
};

struct WindowFitInput {
  WindowRect current;  // where the window stands (as the user may have dragged it)
  // Its stored place: the corner it stands at and the size it took it at
  // (empty: none yet); for a window the user may size, that is its own size.
  WindowRect place;
  // Its size showing the whole content with no scroll bar.
  float neededWidth = 0, neededHeight = 0;
  bool held = false;       // a mouse button is down, or was released this frame
  bool dragged = false;    // held: the user moves it by its title bar
  bool userSized = false;  // it keeps its own size (the user may size it)
  bool keepsBarRoom = false;  // its width holds the vertical bar's room, shown or not
  ScrollBars shown;        // the bars it shows now
  float scrollBar = 0;           // the room a scroll bar takes beside the content
  bool scrollsSideways = false;  // a horizontal scroll bar may show where the content is wider
  float paddingX = 0;            // between the window's edge and its content
  float room = 0;                // the width its content is laid out for (layoutRoom)
  float reservedWidth = 0;       // a window the user sizes: what its content reserves (its rows at their widest)
  float collapsedHeight = 0;     // collapsed: its title bar's height, all it shows (0: open)
  LeastShown least;              // open: what always shows of it inside the free area (leastShown)
  // A footer that comes and goes, shown now: the room it takes from the
  // view's bottom (the frame's size counts none of it).
  float footerOverView = 0;
};

// What always shows of an open window inside the free area: `titleWidth`
// of its title bar (its arrow and the start of its title), its title bar
// and a row of its view (`titleAndRow`; a window whose frame is shorter,
// `height` without its footer: as tall as it is), and below them its
// footer's room (`footer`; 0: it has none), whether the footer shows or not.
LeastShown leastShown(float titleWidth, float titleAndRow, float height, float footer);

struct WindowFit {
  WindowRect rect;
  ScrollBars bars;
  float wrapAt = 1;  // window-local x where the room it is laid out for ends
};

WindowFit fitWindow(const WindowFitInput& in, const WindowArea& area);

// The width a window's content is laid out for: from its first place's left
// edge to the free area's right edge (the whole free area's width for a
// window without a slot). A window takes it as it takes its place and keeps
// it, so that neither a drag nor the program's window changing size changes
// its width.
float layoutRoom(WindowSlot slot, const WindowArea& area);

// Window-local x where texts wrap so that none makes a window wider than
// `room`, beside a vertical scroll bar `scrollBar` wide.
float textWrapAt(float room, float paddingX, float scrollBar);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

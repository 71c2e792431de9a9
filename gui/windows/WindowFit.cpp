#include "gui/windows/WindowFit.h"

#include <algorithm>
#include <cmath>

namespace norg::robot_platforms::tarnwell::gui::ui {

float textWrapAt(float room, float paddingX, float scrollBar) { return std::max(1.0f, room - paddingX - scrollBar); }

LeastShown leastShown(float titleWidth, float titleAndRow, float height, float footer) {
  return {titleWidth, std::min(titleAndRow, height) + footer};
}

float layoutRoom(WindowSlot slot, const WindowArea& area) {
  const WindowRect first = slotRect(slot, area);
  return std::max(1.0f, first.empty() ? area.free.width() : area.free.right - first.left);
}

namespace {

struct WholeSize {
  float width = 0, height = 0;
};

// The size the window shows at where the free area has room for all of it:
// its own size (widened for what its content reserves), else its content's
// with the vertical bar's room it keeps.
WholeSize wholeSize(const WindowFitInput& in) {
  if (in.userSized && !in.place.empty()) return {std::max(in.reservedWidth, in.place.width()), in.place.height()};
  return {in.neededWidth + (in.keepsBarRoom ? in.scrollBar : 0.0f), in.neededHeight};
}

}  // namespace

WindowFit fitWindow(const WindowFitInput& in, const WindowArea& area) {
  const float bar = in.scrollBar;
  // The vertical bar's room, beside the content, on this window.
  const auto barRoom = [&](const ScrollBars& bars) { return in.keepsBarRoom || bars.y ? bar : 0.0f; };
  const auto finish = [&](const WindowRect& r, const ScrollBars& bars) {
    return WindowFit{r, bars, textWrapAt(in.room > 0 ? in.room : area.free.width(), in.paddingX, barRoom(bars))};
  };
  // Collapsed, its title bar is all that must lie inside.
  LeastShown least = in.least;
  if (in.collapsedHeight > 0) least.height = in.collapsedHeight;
  if (in.held) {
    // Dragged, it stops where it would stand once let go.
    if (in.dragged && !in.place.empty()) return finish(inReach(in.current, least, area), in.shown);
    return finish(in.current, in.shown);
  }
  const auto place = [&](float width, float height) {
    if (in.userSized && !in.place.empty()) {
      // Its own size, widened only for what its content reserves: content
      // that fills the window (a plot) would keep any width it once had.
      const WholeSize own = wholeSize(in);
      width = own.width;
      height = own.height;
    }
    // Before it has taken its place, all of it must lie inside.
    return standingRect(in.place, width, height, in.place.empty() ? LeastShown{width, height} : least, area);
  };
  // A bar on one axis takes room from the content on the other; the window
  // widens (or heightens) by it where there is room.
  ScrollBars bars;
  WindowRect r = place(in.neededWidth + barRoom(bars), in.neededHeight);
  for (int pass = 0; pass < 3; ++pass) {
    ScrollBars now;
    now.y = r.height() - in.footerOverView < in.neededHeight + (bars.x ? bar : 0.0f) - 0.5f;
    now.x = in.scrollsSideways && r.width() - (now.y ? bar : 0.0f) < in.neededWidth - 0.5f;
    if (now == bars) break;
    bars = now;
    r = place(in.neededWidth + barRoom(bars), in.neededHeight + (bars.x ? bar : 0.0f));
  }
  return finish(r, bars);
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

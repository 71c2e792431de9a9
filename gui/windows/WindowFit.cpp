#include "gui/windows/WindowFit.h"

#include <algorithm>
#include <cmath>

namespace norg::robot_platforms::tarnwell::gui::ui {

float textWrapAt(float room, float paddingX, float scrollBar) { return std::max(1.0f, room - paddingX - scrollBar); }

float layoutRoom(WindowSlot slot, const WindowArea& area) {
  const WindowRect first = slotRect(slot, area);
  return std::max(1.0f, first.empty() ? area.free.width() : area.free.right - first.left);
}

namespace {

// The size the window shows at where the free area has room for all of it:
// its own size (widened for what its content reserves), else its content's
// with the vertical bar's room it keeps.
WindowSize wholeSize(const WindowFitInput& in) {
  if (in.userSized && !in.place.empty()) return {std::max(in.reservedWidth, in.place.width()), in.place.height()};
  return {in.neededWidth + (in.keepsBarRoom ? in.scrollBar : 0.0f), in.neededHeight};
}

}  // namespace

WindowSize keptSize(const WindowFitInput& in, const WindowRect& shown, const WindowSize& had) {
  const WindowSize whole = wholeSize(in);
  auto keep = [](float shownAs, float wholeAs, float hadAs) {
    return shownAs < wholeAs - 0.5f ? std::max(shownAs, hadAs) : shownAs;
  };
  return {keep(shown.width(), whole.width, had.width), keep(shown.height(), whole.height, had.height)};
}

WindowFit fitWindow(const WindowFitInput& in, const WindowArea& area) {
  const float bar = in.scrollBar;
  // The vertical bar's room, beside the content, on this window.
  const auto barRoom = [&](const ScrollBars& bars) { return in.keepsBarRoom || bars.y ? bar : 0.0f; };
  const auto finish = [&](const WindowRect& r, const ScrollBars& bars) {
    return WindowFit{r, bars, textWrapAt(in.room > 0 ? in.room : area.free.width(), in.paddingX, barRoom(bars))};
  };
  if (in.held) return finish(in.current, in.shown);
  const auto place = [&](float width, float height) {
    if (in.userSized && !in.place.empty()) {
      // Its own size, widened only for what its content reserves: content
      // that fills the window (a plot) would keep any width it once had.
      const WindowSize own = wholeSize(in);
      width = own.width;
      height = own.height;
    }
    // Where the free area holds its size, the clamp shows it whole. Larger,
    // it is moved in only as far as the size it showed at its place must
    // lie inside, so that the shown rectangle follows the place alone (not
    // what a shrink of the program's window cut it to). Before it took a
    // place in this language: as far as its whole size needs, as a window
    // first shown in that language would stand.
    const bool placed = in.placedWidth > 0 && in.placedHeight > 0;
    const WindowRect at{in.place.left, in.place.top, in.place.left + (placed ? in.placedWidth : width),
                        in.place.top + (placed ? in.placedHeight : height)};
    return keptCornerRect(at, width, height, area);
  };
  // A bar on one axis takes room from the content on the other; the window
  // widens (or heightens) by it where there is room.
  ScrollBars bars;
  WindowRect r = place(in.neededWidth + barRoom(bars), in.neededHeight);
  for (int pass = 0; pass < 3; ++pass) {
    ScrollBars now;
    now.y = r.height() < in.neededHeight + (bars.x ? bar : 0.0f) - 0.5f;
    now.x = in.scrollsSideways && r.width() - (now.y ? bar : 0.0f) < in.neededWidth - 0.5f;
    if (now == bars) break;
    bars = now;
    r = place(in.neededWidth + barRoom(bars), in.neededHeight + (bars.x ? bar : 0.0f));
  }
  return finish(r, bars);
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

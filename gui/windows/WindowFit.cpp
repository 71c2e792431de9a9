#include "gui/windows/WindowFit.h"

#include <algorithm>
#include <cmath>

namespace norg::robot_platforms::tarnwell::gui::ui {

float textWrapAt(float room, float paddingX, float scrollBar) { return std::max(1.0f, room - paddingX - scrollBar); }

namespace {

// The rectangle of that size at the window's first place.
WindowRect anchored(const WindowFitInput& in, float width, float height) {
  const WindowRect& p = in.firstPlace;
  if (!in.centred) return {p.left, p.top, p.left + width, p.top + height};
  const float left = std::floor((p.left + p.right - width) * 0.5f), top = std::floor((p.top + p.bottom - height) * 0.5f);
  return {left, top, left + width, top + height};
}

// The room right of the window's left edge: up to the free area's right
// edge, or to what it never covers beside its rows.
float roomOf(const WindowRect& r, const WindowArea& area) {
  float right = area.free.right;
  for (const WindowRect& off : area.neverCover)
    if (!off.empty() && off.left > r.left && off.top < r.bottom && r.top < off.bottom) right = std::min(right, off.left);
  return right - r.left;
}

}  // namespace

WindowFit fitWindow(const WindowFitInput& in, const WindowArea& area) {
  const float bar = in.scrollBar;
  // The vertical bar's room, beside the content, on this window.
  const auto barRoom = [&](const ScrollBars& bars) { return in.keepsBarRoom || bars.y ? bar : 0.0f; };
  const auto finish = [&](const WindowRect& r, const ScrollBars& bars) {
    return WindowFit{r, bars, textWrapAt(roomOf(r, area), in.paddingX, barRoom(bars)),
                     textWrapAt(r.width(), in.paddingX, barRoom(bars))};
  };
  if (in.held) return finish(in.current, in.shown);
  const auto place = [&](float width, float height) {
    if (in.userSized && !in.opening) {
      width = in.current.width();
      height = in.current.height();
    } else if (!in.mayShrink) {
      width = std::max(width, in.current.width());
      height = std::max(height, in.current.height());
    }
    if (!in.opening) return keptCornerRect(in.current, width, height, area);
    if (in.growsTo <= height) return openingRect(anchored(in, width, height), area);
    // Placed as if grown, then as high as its content is now.
    WindowRect r = openingRect(anchored(in, width, in.growsTo), area);
    r.bottom = std::min(r.bottom, r.top + height);
    return r;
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

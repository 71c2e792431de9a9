#include "gui/windows/WindowFit.h"

#include <algorithm>

namespace norg::robot_platforms::tarnwell::gui::ui {

float textWrapAt(const WindowRect& free, float paddingX, float scrollBar) {
  return std::max(1.0f, free.width() - paddingX - scrollBar);
}

WindowFit fitWindow(const WindowFitInput& in, const WindowArea& area) {
  WindowFit out;
  out.wrapAt = textWrapAt(area.free, in.paddingX, in.scrollBar);
  if (in.held) {
    out.rect = in.current;
    return out;
  }
  auto place = [&](float width, float height) {
    if (!in.opening) return keptTopRect(in.current, width, height, area);
    const WindowRect& corner = in.firstPlace;
    return openingRect({corner.left, corner.top, corner.left + width, corner.top + height}, area);
  };
  // Cut short on one axis, the window scrolls there, and that scroll bar
  // takes room beside the content on the other axis.
  float width = in.neededWidth, height = in.neededHeight;
  WindowRect r = place(width, height);
  for (int pass = 0; pass < 2; ++pass) {
    const float withBarsX = in.neededWidth + (r.height() < height - 0.5f ? in.scrollBar : 0.0f);
    const float withBarsY =
        in.neededHeight + (in.scrollsSideways && r.width() < withBarsX - 0.5f ? in.scrollBar : 0.0f);
    if (withBarsX == width && withBarsY == height) break;
    width = withBarsX;
    height = withBarsY;
    r = place(width, height);
  }
  out.rect = r;
  return out;
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#include "gui/toolbar/ToolbarLayout.h"

namespace norg::robot_platforms::tarnwell::gui {

namespace {
constexpr int kButtonGap = 3;
constexpr int kSeparatorGap = 20;
constexpr int kSideMargin = 5;
}  // namespace

int toolbarColumnExtent(const std::vector<bool>& isSeparator, int buttonHeight) {
  int extent = 0;
  for (bool separator : isSeparator) {
    if (separator)
      extent += kSeparatorGap;
    else
      extent += extent == 0 ? buttonHeight : buttonHeight + kButtonGap;
  }
  return extent;
}

std::vector<ToolbarPoint> toolbarButtonPositions(const std::vector<bool>& isSeparator,
                                                 const ToolbarGeometry& g) {
  std::vector<ToolbarPoint> out;
  if (isSeparator.empty()) return out;
  const int x = g.anchorRight ? g.viewportWidth - g.buttonWidth - kSideMargin : kSideMargin;
  int y = g.edgeOffset;
  if (g.anchorBottom) y = g.viewportHeight - toolbarColumnExtent(isSeparator, g.buttonHeight) - g.edgeOffset;
  for (bool separator : isSeparator) {
    if (separator) {
      y += kSeparatorGap;
    } else {
      out.push_back({x, y});
      y += g.buttonHeight + kButtonGap;
    }
  }
  return out;
}

}  // namespace norg::robot_platforms::tarnwell::gui

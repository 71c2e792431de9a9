/*
 * Computes in whole pixels, without the engine, where the logo, the exit button and two right-hand
 * button columns stand in a window. toolbarColumnExtent and toolbarButtonPositions handle a single
 * column and have to agree on gaps, since a bottom-anchored column starts at the window height
 * less its extent. placeCorners resolves conflicts between the columns, first by narrower
 * separators, then by moving the lower column sideways. The remaining functions build on its
 * result, so a change there reaches the minimum window size, the rectangles and the button size as
 * well.
 */
#include "gui/toolbar/ToolbarLayout.h"

#include <algorithm>
#include <cmath>

namespace norg::robot_platforms::tarnwell::gui {

namespace {
constexpr int kButtonGap = 3;
constexpr int kSideMargin = 5;
constexpr int kLogoMargin = 5;      // the logo's distance from the top and right edges
constexpr int kColumnGap = 20;      // between the upper and the lower column
constexpr int kToastRoom = 300;     // width kept for a toast at display scale 1

ToolbarGeometry columnGeometry(const CornerLayoutSpec& s, bool bottom, int offset, int side, int w, int h,
                               int separatorGap) {
  // Filled by position, and most fields are plain ints: swapped arguments would still compile.
  return ToolbarGeometry{true, bottom, s.buttonWidth, s.buttonHeight, offset, w, h, side, separatorGap};
}

void addColumn(std::vector<LayoutRect>& out, const std::vector<bool>& flags, const ToolbarGeometry& g) {
  for (const ToolbarPoint& p : toolbarButtonPositions(flags, g))
    out.push_back({p.x, p.y, p.x + g.buttonWidth, p.y + g.buttonHeight});
}
}  // namespace

// A button adds the gap above it unless the extent is still 0. With height 40 and a separator gap
// of 10, button, button, separator, button gives 40 + 43 + 10 + 43 = 136.
int toolbarColumnExtent(const std::vector<bool>& isSeparator, int buttonHeight, int separatorGap) {
  int extent = 0;
  for (bool separator : isSeparator) {
    if (separator)
      extent += separatorGap;
    else
      extent += extent == 0 ? buttonHeight : buttonHeight + kButtonGap;
  }
  return extent;
}

std::vector<ToolbarPoint> toolbarButtonPositions(const std::vector<bool>& isSeparator,
                                                 const ToolbarGeometry& g) {
  std::vector<ToolbarPoint> out;
  if (isSeparator.empty()) return out;
  const int x = g.anchorRight ? g.viewportWidth - g.buttonWidth - kSideMargin - g.sideOffset
                              : kSideMargin + g.sideOffset;
  int y = g.edgeOffset;
  // The column ends edgeOffset above the window's bottom: an extent of 136 in a height of 600 with
  // offset 0 starts at 464.
  if (g.anchorBottom)
    y = g.viewportHeight - toolbarColumnExtent(isSeparator, g.buttonHeight, g.separatorGap) - g.edgeOffset;
  for (bool separator : isSeparator) {
    if (separator) {
      y += g.separatorGap;
    } else {
      out.push_back({x, y});
      y += g.buttonHeight + kButtonGap;
    }
  }
  return out;
}

// The width is not used. The lower column is taken to stand on the window's bottom edge, as
// cornerRectangles places it.
CornerPlacement placeCorners(const CornerLayoutSpec& s, int, int viewportHeight) {
  CornerPlacement p;
  // Below the logo when the logo reaches into the column.
  const int logoBottom = s.logoHeight > 0 ? kLogoMargin + s.logoHeight + kButtonGap : 0;
  p.upperEdgeOffset = std::max(s.upperOffset, logoBottom);
  const int separators = static_cast<int>(std::count(s.upper.begin(), s.upper.end(), true));
  // Height left for separators once the buttons and their gaps are counted; negative when even
  // those do not fit.
  const int spare = viewportHeight - p.upperEdgeOffset - toolbarColumnExtent(s.upper, s.buttonHeight, 0);
  // The division rounds down, so the shares never add up to more than a positive spare. The floor
  // of kButtonGap holds even without room, and the column may then run past the window.
  if (separators > 0 && spare < separators * kToolbarSeparatorGap)
    p.upperSeparatorGap = std::max(kButtonGap, spare / separators);
  const int upperBottom = p.upperEdgeOffset + toolbarColumnExtent(s.upper, s.buttonHeight, p.upperSeparatorGap);
  const int lowerTop = viewportHeight - toolbarColumnExtent(s.lower, s.buttonHeight);
  // The lower column steps to the left of the upper one: buttons 40 wide give an offset of 45, so
  // in a width of 800 the columns start at 755 and 710, 5 px apart.
  if (!s.upper.empty() && !s.lower.empty() && lowerTop < upperBottom + kColumnGap)
    p.lowerSideOffset = s.buttonWidth + kSideMargin;
  return p;
}

WindowSize minimumWindowSize(const CornerLayoutSpec& s, float displayScale) {
  // The huge height keeps placeCorners from narrowing the separators; only upperEdgeOffset is used
  // from its result.
  const CornerPlacement p = placeCorners(s, 0, 1 << 20);  // full separators
  const int column = s.buttonWidth + 2 * kSideMargin;
  // Scales below 1 count as 1; a scale of 1.5 keeps 450 px.
  const int toast = static_cast<int>(std::ceil(kToastRoom * std::max(1.0f, displayScale)));
  WindowSize size;
  size.width = std::max(s.logoWidth + 2 * kLogoMargin, s.exitWidth + toast + column);
  const int columns = p.upperEdgeOffset + toolbarColumnExtent(s.upper, s.buttonHeight) + kColumnGap +
                      toolbarColumnExtent(s.lower, s.buttonHeight);
  // The logo and the exit button, one above the other, must not meet either.
  size.height = std::max(columns, kLogoMargin + s.logoHeight + kColumnGap + s.exitHeight);
  return size;
}

// Logo and exit button are left out when they have no size, so a rectangle's index does not tell
// what it belongs to.
std::vector<LayoutRect> cornerRectangles(const CornerLayoutSpec& s, int w, int h) {
  std::vector<LayoutRect> out;
  if (s.logoWidth > 0 && s.logoHeight > 0)
    out.push_back({w - s.logoWidth - kLogoMargin, kLogoMargin, w - kLogoMargin, kLogoMargin + s.logoHeight});
  if (s.exitWidth > 0 && s.exitHeight > 0) out.push_back({0, h - s.exitHeight, s.exitWidth, h});
  const CornerPlacement p = placeCorners(s, w, h);
  addColumn(out, s.upper, columnGeometry(s, false, p.upperEdgeOffset, 0, w, h, p.upperSeparatorGap));
  addColumn(out, s.lower, columnGeometry(s, true, 0, p.lowerSideOffset, w, h, kToolbarSeparatorGap));
  return out;
}

// Tries sizes downwards and stops at the first that fits, with separators at the narrowest gap
// placeCorners allows. Three buttons, no separators and a top of 0 in a height of 100 give 31, as
// 3 * 31 + 6 = 99. The lower column is not counted, since it can step aside. smallest is returned
// even if it does not fit.
int fittingButtonSize(CornerLayoutSpec s, int wanted, int smallest, int viewportHeight) {
  int size = wanted;
  for (; size > smallest; --size) {
    s.buttonWidth = s.buttonHeight = size;
    const int top = placeCorners(s, 0, viewportHeight).upperEdgeOffset;
    if (top + toolbarColumnExtent(s.upper, size, kButtonGap) <= viewportHeight) break;
  }
  return std::max(size, smallest);
}

// The left edge of the leftmost column, or the full width when there are no columns.
int toolbarColumnsLeft(const CornerLayoutSpec& s, int w, int h) {
  if (s.upper.empty() && s.lower.empty()) return w;
  const int side = s.lower.empty() ? 0 : placeCorners(s, w, h).lowerSideOffset;
  return w - s.buttonWidth - kSideMargin - side;
}

}  // namespace norg::robot_platforms::tarnwell::gui

#pragma once
// Placement of an icon column and of the window's corner widgets: pure
// arithmetic shared by the toolbar, the main scene and their tests. Buttons
// are 3 px apart, a separator adds 20 px (less in a window too low for the
// column), the column keeps 5 px from its side edge.

#include <vector>

namespace norg::robot_platforms::tarnwell::gui {

inline constexpr int kToolbarSeparatorGap = 20;

struct ToolbarGeometry {
  bool anchorRight = true;
  bool anchorBottom = false;
  int buttonWidth = 0;
  int buttonHeight = 0;
  int edgeOffset = 0;
  int viewportWidth = 0;
  int viewportHeight = 0;
  int sideOffset = 0;  // extra distance from the side edge (a second column)
  int separatorGap = kToolbarSeparatorGap;
};

struct ToolbarPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ToolbarPoint&) const = default;
};

// isSeparator: one flag per entry in display order.
int toolbarColumnExtent(const std::vector<bool>& isSeparator, int buttonHeight,
                        int separatorGap = kToolbarSeparatorGap);
// Top-left corner of every button entry, in order (separators yield none).
std::vector<ToolbarPoint> toolbarButtonPositions(const std::vector<bool>& isSeparator,
                                                 const ToolbarGeometry& geometry);

// A rectangle in window pixels; right and bottom are exclusive.
struct LayoutRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool overlaps(const LayoutRect& o) const {
    return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
  bool operator==(const LayoutRect&) const = default;
};

// The main view's fixed furniture: the logo in the top right corner, the exit
// button in the bottom left one, the upper toolbar column below the logo and
// the lower one in the bottom right corner (both on the right edge).
struct CornerLayoutSpec {
  int logoWidth = 0, logoHeight = 0;
  int exitWidth = 0, exitHeight = 0;
  int buttonWidth = 0, buttonHeight = 0;
  std::vector<bool> upper, lower;  // separator flags of the two columns
  int upperOffset = 0;             // wanted top of the upper column
};

struct CornerPlacement {
  int upperEdgeOffset = 0;  // top of the upper column, never over the logo
  int lowerSideOffset = 0;  // 0, or one column inwards when the columns would meet
  int upperSeparatorGap = kToolbarSeparatorGap;  // smaller when the window is too low
};

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// Where the columns go in a viewport of that size. When the window is too low
// for the two columns one above the other, the lower one moves one column to
// the left, so no two buttons ever overlap; when it is too low for the upper
// column alone, its separators shrink (down to the gap between buttons).
CornerPlacement placeCorners(const CornerLayoutSpec& spec, int viewportWidth, int viewportHeight);
// The smallest window in which both columns stand on the right edge, apart
// from each other, from the logo and from the exit button, with room for a
// toast between the exit button and the columns (a toast grows with the
// display scale).
WindowSize minimumWindowSize(const CornerLayoutSpec& spec, float displayScale);
// The logo, the exit button and every toolbar button, as placed.
std::vector<LayoutRect> cornerRectangles(const CornerLayoutSpec& spec, int viewportWidth, int viewportHeight);
// The left edge of the leftmost toolbar column as placed: toasts stay left of it.
int toolbarColumnsLeft(const CornerLayoutSpec& spec, int viewportWidth, int viewportHeight);
// The largest square button size from wanted down to smallest at which the
// upper column, its separators at their narrowest, fits the viewport's
// height (smallest when none does): a scaled toolbar in a low window keeps
// every button on the screen.
int fittingButtonSize(CornerLayoutSpec spec, int wanted, int smallest, int viewportHeight);

}  // namespace norg::robot_platforms::tarnwell::gui

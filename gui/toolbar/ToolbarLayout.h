#pragma once
// Placement of an icon column: pure arithmetic shared by the toolbar and its
// tests. Buttons are 3 px apart, a separator adds 20 px, the column keeps
// 5 px from its side edge.

#include <vector>

namespace norg::robot_platforms::tarnwell::gui {

struct ToolbarGeometry {
  bool anchorRight = true;
  bool anchorBottom = false;
  int buttonWidth = 0;
  int buttonHeight = 0;
  int edgeOffset = 0;
  int viewportWidth = 0;
  int viewportHeight = 0;
};

struct ToolbarPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ToolbarPoint&) const = default;
};

// isSeparator: one flag per entry in display order.
int toolbarColumnExtent(const std::vector<bool>& isSeparator, int buttonHeight);
// Top-left corner of every button entry, in order (separators yield none).
std::vector<ToolbarPoint> toolbarButtonPositions(const std::vector<bool>& isSeparator,
                                                 const ToolbarGeometry& geometry);

}  // namespace norg::robot_platforms::tarnwell::gui

#pragma once
// Where the windows go: the free area (the viewport minus the toolbar
// columns), the first place of each window that has one, and keeping a
// rectangle inside an area. Pure arithmetic, shared by the window framework,
// the main scene and their tests.

#include <optional>
#include <vector>

namespace norg::robot_platforms::tarnwell::gui::ui {

// Screen pixels; right and bottom are exclusive.
struct WindowRect {
  float left = 0, top = 0, right = 0, bottom = 0;

  float width() const { return right - left; }
  float height() const { return bottom - top; }
  bool empty() const { return !(right > left) || !(bottom > top); }
  bool overlaps(const WindowRect& o) const {
    return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
  bool contains(const WindowRect& o) const {
    return o.left >= left && o.top >= top && o.right <= right && o.bottom <= bottom;
  }
  bool operator==(const WindowRect&) const = default;
};

// The windows that have a first place of their own. Each keeps its place in
// the free area whichever other windows are open, so none covers another
// at its first place.
enum class WindowSlot { None, CameraPreview, ImuPlot, StatusPanel, DatasetRecorder, MapManager, DataExporter, MapExport };

struct WindowArea {
  WindowRect free;                   // where windows may be
  std::vector<WindowRect> reserved;  // first places stay clear of these (logo, exit button, overlay)
  float scale = 1.0f;                // the display scale: sizes are given at scale 1
  // No window covers these (the exit button): one that opens moves off them
  // where the free area has room for it elsewhere, else it is cut short and
  // scrolls.
  std::vector<WindowRect> neverCover;

  bool operator==(const WindowArea&) const = default;
};

// The first place of a window in that area: a share of one of three
// columns, each column between the reserved rectangles at its top and at its
// bottom.
// Never larger than the free area; empty for WindowSlot::None.
WindowRect slotRect(WindowSlot slot, const WindowArea& area);

// r overlaps none of rects (empty ones never count).
bool clearOf(const WindowRect& r, const std::vector<WindowRect>& rects);

// Where a window first stands: `wanted` (its first place at the size it
// opens with, grown by what a choice of the user may add) moved the least to
// a place inside the free area, off what no window covers and clear of
// `others` (the windows already open), a gap apart; where it can, also clear
// of the reserved rectangles. Where no place is clear of the others, the
// place that hides the fewest of them wholly, then covers the fewest of
// `controls` (the others' controls), then one clear of the reserved
// rectangles, then the nearest. Pure: the same steps give the same place.
WindowRect firstPlace(const WindowRect& wanted, const WindowArea& area, const std::vector<WindowRect>& others,
                      const std::vector<WindowRect>& controls);

// The one clamp: where a window whose place is `place` (its corner, and
// the size it has) shows at width x height. Its corner kept where it shows
// whole there, grown right and down. Where the free area holds its whole
// size, it shows whole: moved in the least, and off what it must never
// cover (the exit button). Larger than the free area on an axis, it is
// moved in only as far as the size it has (or needs, if less) must lie
// inside, cut short of what it must never cover (above it, unless that
// hides what the window showed and a cut left of it would not), and what
// does not fit scrolls. The place itself never changes: once the free area
// has room again, or the window is smaller again, it stands there.
WindowRect keptCornerRect(const WindowRect& place, float width, float height, const WindowArea& area);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

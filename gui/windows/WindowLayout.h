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

// What of a window always shows inside the free area, right of and below
// its corner (its title bar and a row of its view, say).
struct LeastShown {
  float width = 0, height = 0;
};

// r moved in (its size kept) only as far as what always shows of it
// (`least`, no wider than r) needs to lie inside the free area.
WindowRect inReach(const WindowRect& r, const LeastShown& least, const WindowArea& area);

// The one clamp, where a window whose place is `place` shows at width x
// height: at the place's corner, grown right and down, cut where the free
// area ends (and above, or left of, what it must never cover) so that what
// does not fit scrolls. The corner is moved in only as far as `least` (its
// width no more than the window's) needs to lie inside the free area: a smaller
// free area cuts the window, it does not move it. The place itself never
// changes here: once the free area has room again, it stands there.
WindowRect standingRect(const WindowRect& place, float width, float height, const LeastShown& least,
                        const WindowArea& area);

// Where a window the user let go shows, `shown` being the rectangle the GUI
// showed it at as it was let go (a collapsed one: its title bar): at its
// corner, clamped into the free area (let go past the far edge: moved in as
// far as its size needs), cut where the free area ends; over what no window
// covers, moved off it the least where the free area has room for the whole
// window (`fits`), else cut short of it. Its corner and size there are its
// place from then on: what the user sees is what is kept.
WindowRect droppedRect(const WindowRect& shown, bool fits, const WindowArea& area);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#include "gui/windows/WindowLayout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <tuple>

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

constexpr float kGap = 6.0f;  // between places and from the free area's edges, at scale 1

// Three columns of the free area, left to right; each row names a window's
// column and its share of that column's height.
constexpr std::array<float, 4> kColumnEdges = {0.0f, 0.4f, 0.7f, 1.0f};

struct SlotRow {
  WindowSlot slot;
  int column;
  float top, bottom;
};
constexpr SlotRow kSlots[] = {
    {WindowSlot::CameraPreview, 0, 0.0f, 0.45f},  {WindowSlot::ImuPlot, 0, 0.45f, 1.0f},
    {WindowSlot::StatusPanel, 1, 0.0f, 0.5f},     {WindowSlot::DatasetRecorder, 1, 0.5f, 1.0f},
    {WindowSlot::MapManager, 2, 0.0f, 0.35f},     {WindowSlot::DataExporter, 2, 0.35f, 0.7f},
    {WindowSlot::MapExport, 2, 0.7f, 1.0f},
};

}  // namespace

WindowRect slotRect(WindowSlot slot, const WindowArea& area) {
  const SlotRow* row = nullptr;
  for (const SlotRow& r : kSlots)
    if (r.slot == slot) row = &r;
  if (!row || area.free.empty()) return {};
  const WindowRect& f = area.free;
  const float gap = kGap * std::max(1.0f, area.scale);
  WindowRect column{f.left + f.width() * kColumnEdges[row->column], f.top,
                    f.left + f.width() * kColumnEdges[row->column + 1], f.bottom};
  // Reserved rectangles in the column's upper half push its top down, those
  // in its lower half push its bottom up.
  const float middle = (column.top + column.bottom) * 0.5f;
  for (const WindowRect& r : area.reserved) {
    if (r.empty() || !(r.left < column.right && column.left < r.right)) continue;
    if (r.top + r.bottom <= 2.0f * middle) column.top = std::max(column.top, r.bottom);
    else column.bottom = std::min(column.bottom, r.top);
  }
  const float h = column.height();
  WindowRect out{column.left + gap, column.top + h * row->top + gap, column.right,
                 column.top + h * row->bottom};
  // The rightmost column and the lowest places keep a gap to the free area's edges.
  out.right = std::min(out.right, f.right - gap);
  out.bottom = std::min(out.bottom, f.bottom - gap);
  // Whole pixels, as the GUI places windows; a free area too small for gaps
  // still gives each window a pixel of its own.
  out = {std::ceil(out.left), std::ceil(out.top), std::floor(out.right), std::floor(out.bottom)};
  out.right = std::max(out.right, out.left + 1.0f);
  out.bottom = std::max(out.bottom, out.top + 1.0f);
  return out;
}

bool clearOf(const WindowRect& r, const std::vector<WindowRect>& rects) {
  return std::none_of(rects.begin(), rects.end(), [&](const WindowRect& o) { return !o.empty() && r.overlaps(o); });
}

namespace {

int countOverlapping(const WindowRect& r, const std::vector<WindowRect>& rects) {
  return static_cast<int>(
      std::count_if(rects.begin(), rects.end(), [&](const WindowRect& o) { return !o.empty() && r.overlaps(o); }));
}

int countContained(const WindowRect& r, const std::vector<WindowRect>& rects) {
  return static_cast<int>(
      std::count_if(rects.begin(), rects.end(), [&](const WindowRect& o) { return !o.empty() && r.contains(o); }));
}

// What a place may not cover, and what it should cover the least of.
struct PlaceRules {
  const std::vector<WindowRect>& neverCover;  // a place overlaps none of these
  const std::vector<WindowRect>& windows;     // best clear of these, a gap apart
  const std::vector<WindowRect>& controls;    // then covering the fewest of these
  const std::vector<WindowRect>& reserved;    // then best clear of these
  float gap = 0;
};

// The one search for a place: r moved to the candidate corner (its own, the
// free area's edges, beside each rectangle of the rules) inside the free
// area and clear of what no window covers that scores best: clear of the
// windows, then hiding the fewest of them wholly, then covering the fewest
// controls, then clear of the reserved
// rectangles, then moved the least. None where no candidate is clear of what
// no window covers.
std::optional<WindowRect> bestPlace(const WindowRect& r, const WindowRect& free, const PlaceRules& rules) {
  const float w = r.width(), h = r.height();
  std::vector<float> xs = {r.left, free.left, free.right - w}, ys = {r.top, free.top, free.bottom - h};
  auto beside = [&](const std::vector<WindowRect>& rects, float gap) {
    for (const WindowRect& o : rects) {
      if (o.empty()) continue;
      xs.insert(xs.end(), {o.right + gap, o.left - gap - w});
      ys.insert(ys.end(), {o.bottom + gap, o.top - gap - h});
    }
  };
  beside(rules.neverCover, 0);
  beside(rules.windows, rules.gap);
  beside(rules.reserved, 0);
  beside(rules.controls, rules.gap);
  std::optional<WindowRect> best;
  std::tuple<int, int, int, int, float> bestScore;
  for (float x : xs)
    for (float y : ys) {
      const WindowRect c{std::round(x), std::round(y), std::round(x) + w, std::round(y) + h};
      if (!free.contains(c) || !clearOf(c, rules.neverCover)) continue;
      const std::tuple<int, int, int, int, float> score{countOverlapping(c, rules.windows) > 0,
                                                        countContained(c, rules.windows),
                                                        countOverlapping(c, rules.controls),
                                                        countOverlapping(c, rules.reserved) > 0,
                                                        std::abs(c.left - r.left) + std::abs(c.top - r.top)};
      if (!best || score < bestScore) best = c, bestScore = score;
    }
  return best;
}

}  // namespace

WindowRect firstPlace(const WindowRect& wanted, const WindowArea& area, const std::vector<WindowRect>& others,
                      const std::vector<WindowRect>& controls) {
  const WindowRect& f = area.free;
  // No larger than the free area, and inside it.
  WindowRect r{wanted.left, wanted.top, wanted.left + std::min(wanted.width(), f.width()),
               wanted.top + std::min(wanted.height(), f.height())};
  const float dx = std::max(f.left - r.left, std::min(0.0f, f.right - r.right));
  const float dy = std::max(f.top - r.top, std::min(0.0f, f.bottom - r.bottom));
  r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  const PlaceRules rules{area.neverCover, others, controls, area.reserved, kGap * std::max(1.0f, area.scale)};
  return bestPlace(r, f, rules).value_or(r);
}

namespace {

// r cut short of what no window covers: above it, unless that hides what the
// window showed at `at` and a cut left of it (widening into it) would not;
// its corner on it: moved off, the least.
WindowRect cutOffNeverCovered(WindowRect r, const WindowRect& at, const WindowArea& area) {
  static const std::vector<WindowRect> none;
  for (const WindowRect& off : area.neverCover) {
    if (off.empty() || !r.overlaps(off)) continue;
    const bool aboveHides = off.top < at.bottom, leftHides = off.left < at.right;
    if (off.top > r.top && (!aboveHides || leftHides)) r.bottom = off.top;
    else if (off.left > r.left) r.right = off.left;
    else if (off.top > r.top) r.bottom = off.top;
    else r = bestPlace(r, area.free, PlaceRules{area.neverCover, none, none, none}).value_or(r);
  }
  return r;
}

}  // namespace

WindowRect inReach(const WindowRect& r, const LeastShown& least, const WindowArea& area) {
  const WindowRect& f = area.free;
  // Its height there may be more than it has now (a footer's room, kept
  // whether the footer shows or not): it stands no lower for that.
  const float inW = std::clamp(least.width, 1.0f, std::max(r.width(), 1.0f));
  const float inH = std::clamp(least.height, 1.0f, std::max(f.height(), 1.0f));
  const float left = std::max(f.left, std::min(r.left, f.right - inW));
  const float top = std::max(f.top, std::min(r.top, f.bottom - inH));
  return {left, top, left + r.width(), top + r.height()};
}

WindowRect standingRect(const WindowRect& place, float width, float height, const LeastShown& least,
                        const WindowArea& area) {
  const WindowRect& f = area.free;
  const float w = std::clamp(width, 1.0f, std::max(f.width(), 1.0f));
  const float h = std::clamp(height, 1.0f, std::max(f.height(), 1.0f));
  // Moved in only as far as what always shows of it needs: neither a choice
  // that makes it larger nor the program's window shrinking moves the corner
  // further.
  const WindowRect corner = inReach({place.left, place.top, place.left + w, place.top + h}, least, area);
  const float left = corner.left, top = corner.top;
  const WindowRect r{left, top, std::max(left + 1.0f, std::min(left + w, f.right)),
                     std::max(top + 1.0f, std::min(top + h, f.bottom))};
  // What it showed at its place: a cut short of what no window covers keeps that.
  const float tookW = std::min(place.width() > 0 ? place.width() : w, w);
  const float tookH = std::min(place.height() > 0 ? place.height() : h, h);
  return cutOffNeverCovered(r, {left, top, left + tookW, top + tookH}, area);
}

WindowRect droppedRect(const WindowRect& shown, bool fits, const WindowArea& area) {
  const WindowRect& f = area.free;
  const float w = std::clamp(shown.width(), 1.0f, std::max(f.width(), 1.0f));
  const float h = std::clamp(shown.height(), 1.0f, std::max(f.height(), 1.0f));
  // Its corner where it was let go, inside the free area; let go past the
  // far edge, moved in as far as its size needs.
  const auto corner = [](float at, float start, float end, float size) {
    return at < start ? start : at >= end ? end - size : at;
  };
  const float left = corner(shown.left, f.left, f.right, w), top = corner(shown.top, f.top, f.bottom, h);
  const WindowRect r{left, top, std::min(left + w, f.right), std::min(top + h, f.bottom)};
  if (clearOf(r, area.neverCover)) return r;
  // Off what no window covers, the least, where the free area has room for
  // the whole window; else cut short of it.
  static const std::vector<WindowRect> none;
  if (fits)
    if (const std::optional<WindowRect> clear = bestPlace(r, f, PlaceRules{area.neverCover, none, none, none}))
      return *clear;
  return cutOffNeverCovered(r, r, area);
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

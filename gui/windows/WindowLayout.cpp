#include "gui/windows/WindowLayout.h"

#include <algorithm>
#include <array>
#include <cmath>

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

WindowRect keepInside(const WindowRect& r, const WindowRect& area) {
  float dx = 0, dy = 0;
  if (r.right > area.right) dx = area.right - r.right;
  if (r.left + dx < area.left) dx = area.left - r.left;
  if (r.bottom > area.bottom) dy = area.bottom - r.bottom;
  if (r.top + dy < area.top) dy = area.top - r.top;
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

bool clearOf(const WindowRect& r, const std::vector<WindowRect>& rects) {
  return std::none_of(rects.begin(), rects.end(), [&](const WindowRect& o) { return !o.empty() && r.overlaps(o); });
}

namespace {

WindowRect moved(const WindowRect& r, float dx, float dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// r moved the least, straight off `off` in one of the four directions, so that
// it stays inside the free area and clear of `keepClear`; r itself when no move does.
WindowRect leastMoveOff(const WindowRect& r, const WindowRect& off, const WindowRect& free,
                        const std::vector<WindowRect>& keepClear) {
  const float moves[4][2] = {{0, off.top - r.bottom}, {0, off.bottom - r.top}, {off.left - r.right, 0}, {off.right - r.left, 0}};
  WindowRect best = r;
  float bestDistance = -1;
  for (const auto& m : moves) {
    const WindowRect c = moved(r, m[0], m[1]);
    const float distance = std::abs(m[0]) + std::abs(m[1]);
    if (!free.contains(c) || !clearOf(c, keepClear)) continue;
    if (bestDistance < 0 || distance < bestDistance) best = c, bestDistance = distance;
  }
  return best;
}

// r cut on one side so that it no longer covers `off`: on an axis where the
// window scrolls anyway where such a cut clears it, else on the side that
// loses the least.
WindowRect cutOff(const WindowRect& r, const WindowRect& off, bool scrollsX, bool scrollsY) {
  WindowRect cuts[4] = {r, r, r, r};
  cuts[0].bottom = off.top;
  cuts[1].top = off.bottom;
  cuts[2].right = off.left;
  cuts[3].left = off.right;
  const bool scrollsAnyway[4] = {scrollsY, scrollsY, scrollsX, scrollsX};
  WindowRect best{};
  bool bestScrollsAnyway = false;
  for (int i = 0; i < 4; ++i) {
    const WindowRect& c = cuts[i];
    if (c.empty()) continue;
    const bool larger = c.width() * c.height() > best.width() * best.height();
    if (best.empty() || (scrollsAnyway[i] && !bestScrollsAnyway) || (scrollsAnyway[i] == bestScrollsAnyway && larger)) {
      best = c;
      bestScrollsAnyway = scrollsAnyway[i];
    }
  }
  return best.empty() ? r : best;
}

void cutOffNeverCovered(WindowRect& r, const WindowArea& area, bool scrollsX, bool scrollsY) {
  for (const WindowRect& off : area.neverCover)
    if (!off.empty() && r.overlaps(off)) r = cutOff(r, off, scrollsX, scrollsY);
}

}  // namespace

WindowRect openingRect(const WindowRect& wanted, const WindowArea& area) {
  const WindowRect& f = area.free;
  const bool scrollsX = wanted.width() > f.width(), scrollsY = wanted.height() > f.height();
  WindowRect r{wanted.left, wanted.top, wanted.left + std::min(wanted.width(), f.width()),
               wanted.top + std::min(wanted.height(), f.height())};
  r = keepInside(r, f);
  for (const WindowRect& off : area.neverCover)
    if (!off.empty() && r.overlaps(off)) r = leastMoveOff(r, off, f, area.neverCover);
  cutOffNeverCovered(r, area, scrollsX, scrollsY);
  return r;
}

std::optional<WindowRect> clearPlace(const WindowRect& r, const WindowArea& area, const std::vector<WindowRect>& others) {
  const WindowRect& f = area.free;
  const float gap = kGap * std::max(1.0f, area.scale), w = r.width(), h = r.height();
  std::vector<WindowRect> hard = others;
  hard.insert(hard.end(), area.neverCover.begin(), area.neverCover.end());
  std::vector<WindowRect> soft = hard;
  soft.insert(soft.end(), area.reserved.begin(), area.reserved.end());
  for (const std::vector<WindowRect>* obstacles : {&soft, &hard}) {
    // Its own place, the free area's edges and beside each obstacle, on each axis.
    std::vector<float> xs = {r.left, f.left, f.right - w}, ys = {r.top, f.top, f.bottom - h};
    for (const WindowRect& o : *obstacles) {
      if (o.empty()) continue;
      xs.insert(xs.end(), {o.right + gap, o.left - gap - w});
      ys.insert(ys.end(), {o.bottom + gap, o.top - gap - h});
    }
    std::optional<WindowRect> best;
    float bestDistance = 0;
    for (float x : xs)
      for (float y : ys) {
        const WindowRect c{std::round(x), std::round(y), std::round(x) + w, std::round(y) + h};
        if (!f.contains(c) || !clearOf(c, *obstacles)) continue;
        const float distance = std::abs(c.left - r.left) + std::abs(c.top - r.top);
        if (!best || distance < bestDistance) best = c, bestDistance = distance;
      }
    if (best) return best;
  }
  return std::nullopt;
}

WindowRect keptCornerRect(const WindowRect& current, float width, float height, const WindowArea& area) {
  const WindowRect& f = area.free;
  const float w = std::clamp(width, 1.0f, std::max(f.width(), 1.0f));
  const float h = std::clamp(height, 1.0f, std::max(f.height(), 1.0f));
  // Moved in only as far as the size it has (or needs, if less) must lie inside.
  const float left = std::max(f.left, std::min(current.left, f.right - std::min(current.width(), w)));
  const float top = std::max(f.top, std::min(current.top, f.bottom - std::min(current.height(), h)));
  WindowRect r{left, top, std::max(left + 1.0f, std::min(left + w, f.right)),
               std::max(top + 1.0f, std::min(top + h, f.bottom))};
  for (const WindowRect& off : area.neverCover) {
    if (off.empty() || !r.overlaps(off)) continue;
    // Reaching down to it: cut above it, unless that hides what it showed and
    // a cut left of it (widening into it) would not; its corner on it
    // (dragged there): moved off.
    const bool aboveHides = off.top < current.bottom, leftHides = off.left < current.right;
    if (off.top > r.top && (!aboveHides || leftHides)) r.bottom = off.top;
    else if (off.left > r.left) r.right = off.left;
    else if (off.top > r.top) r.bottom = off.top;
    else r = leastMoveOff(r, off, f, area.neverCover);
  }
  return r;
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

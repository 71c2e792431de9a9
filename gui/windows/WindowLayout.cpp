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
  // Reserved rectangles at the column's top push it down, those at its
  // bottom push its bottom up.
  for (const WindowRect& r : area.reserved) {
    if (r.empty() || !(r.left < column.right && column.left < r.right)) continue;
    if (r.top <= column.top + gap) column.top = std::max(column.top, r.bottom);
    if (r.bottom >= column.bottom - gap) column.bottom = std::min(column.bottom, r.top);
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

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#pragma once
// What the GUI drew in the frame just run, read from its draw lists (between
// frames, as the frame left them): per window, in drawing order, the
// triangles it drew that can be seen, each cut to the clip rectangle it was
// drawn with. A control is judged from that: drawn whole (inside the clip
// rectangle it was drawn with and its view's visible rectangle) and with
// nothing drawn over it, neither by a window drawn after its own nor in its
// own window's list after it (the GUI draws a child window's background into
// its parent's list; a table draws its rows' backgrounds after their cells
// but under them: what counts is the order they are drawn in).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/windows/ItemProbe.h"
#include "gui/windows/WindowLayout.h"
#include "tests/gui/window/WindowGeometry.h"

namespace varnel::test {

class DrawnFrame {
 public:
  using Rect = norg::robot_platforms::tarnwell::gui::ui::WindowRect;
  using Item = norg::robot_platforms::tarnwell::gui::ui::ProbedItem;

  // Whose draw lists count as drawn over a control: only its own window's
  // (its child windows: a strip, a view, a footer), or every window but the
  // toasts (which may stand over a window for their few seconds).
  enum class Over { OwnWindow, AnyWindow };

  DrawnFrame() {
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data || !data->Valid) return;
    std::unordered_map<const ImDrawList*, const ImGuiWindow*> owner;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) owner[w->DrawList] = w;
    for (int i = 0; i < data->CmdListsCount; ++i) {
      const ImDrawList* list = data->CmdLists[i];
      const auto w = owner.find(list);
      lists_.push_back({w == owner.end() ? nullptr : w->second, list->_OwnerName ? list->_OwnerName : "", seen(*list)});
    }
  }

  // Whether the window's draw list is part of the frame (shown, not hidden).
  bool drawn(const ImGuiWindow* w) const { return indexOf(w).has_value(); }

  // What keeps the item from showing whole, judged only where it stands
  // inside its view's visible rectangle (one cut at the view's edge is
  // scrolled, not hidden): "cut at ..." or "under <window>". Empty: it shows
  // whole, or its window is not drawn, or it is outside its view.
  std::string fault(const Item& item, Over over) const {
    const ImGuiWindow* in = ImGui::FindWindowByID(item.drawnIn);
    if (!in || !drawn(in)) return {};
    const Rect r = rectOf(item);
    if (!within(r, viewOf(in))) return {};
    if (!within(r, item.clip)) return "cut at its clip rectangle " + describe(item.clip);
    if (const auto by = drawnOver(r, in, item.drawnUpTo, over)) return "under " + *by;
    return {};
  }
  // Whether the item stands whole inside its view's visible rectangle.
  static bool inView(const Item& item) {
    const ImGuiWindow* in = ImGui::FindWindowByID(item.drawnIn);
    return in && within(rectOf(item), viewOf(in));
  }

  // The rectangle where a window shows its content.
  static Rect viewOf(const ImGuiWindow* w) {
    return {w->InnerClipRect.Min.x, w->InnerClipRect.Min.y, w->InnerClipRect.Max.x, w->InnerClipRect.Max.y};
  }
  // `inner` inside `outer`, to a pixel (the GUI rounds clip rectangles).
  static bool within(const Rect& inner, const Rect& outer) {
    return inner.left >= outer.left - 1 && inner.top >= outer.top - 1 && inner.right <= outer.right + 1 &&
           inner.bottom <= outer.bottom + 1;
  }
  // Overlapping by more than a pixel each way: edges that touch, a border
  // and a feathered edge do not count.
  static bool overlaps(const Rect& a, const Rect& b) {
    return std::min(a.right, b.right) - std::max(a.left, b.left) > 1 &&
           std::min(a.bottom, b.bottom) - std::max(a.top, b.top) > 1;
  }

 private:
  // A seen triangle: its bounds cut to its clip rectangle, when it was made
  // (its first vertex's index) and when it is drawn (its place among the
  // list's triangles in command order: the GUI moves a modal's dimming to
  // the front of its list).
  struct Mark {
    Rect r;
    unsigned made, drawn;
  };
  struct List {
    const ImGuiWindow* window;
    std::string name;
    std::vector<Mark> marks;
  };

  static std::vector<Mark> seen(const ImDrawList& list) {
    std::vector<Mark> out;
    unsigned drawn = 0;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback || cmd.ElemCount == 0) continue;
      for (unsigned e = 0; e + 2 < cmd.ElemCount; e += 3, ++drawn) {
        Rect r{1e9f, 1e9f, -1e9f, -1e9f};
        unsigned alpha = 0;
        const unsigned made = list.IdxBuffer[int(cmd.IdxOffset + e)] + cmd.VtxOffset;
        for (unsigned k = 0; k < 3; ++k) {
          const ImDrawVert& v = list.VtxBuffer[int(list.IdxBuffer[int(cmd.IdxOffset + e + k)] + cmd.VtxOffset)];
          r = {std::min(r.left, v.pos.x), std::min(r.top, v.pos.y), std::max(r.right, v.pos.x),
               std::max(r.bottom, v.pos.y)};
          alpha = std::max(alpha, unsigned(v.col >> IM_COL32_A_SHIFT) & 0xFF);
        }
        if (alpha < 16) continue;  // a feathered edge's outer half, or nothing
        r = {std::max(r.left, cmd.ClipRect.x), std::max(r.top, cmd.ClipRect.y), std::min(r.right, cmd.ClipRect.z),
             std::min(r.bottom, cmd.ClipRect.w)};
        if (!r.empty()) out.push_back({r, made, drawn});
      }
    }
    return out;
  }

  std::optional<std::size_t> indexOf(const ImGuiWindow* w) const {
    for (std::size_t i = 0; i < lists_.size(); ++i)
      if (lists_[i].window == w) return i;
    return std::nullopt;
  }

  // What draws over r, made after the control (whose list held `upTo`
  // vertices after it) and drawn after the last of what was made before
  // that over r (the control itself): first in its own list, then in the
  // windows drawn after `in`. A child window that lies inside r is part of
  // the control (a list box's rows).
  std::optional<std::string> drawnOver(const Rect& r, const ImGuiWindow* in, unsigned upTo, Over over) const {
    const auto from = indexOf(in);
    if (!from) return std::nullopt;
    const List& own = lists_[*from];
    unsigned itself = 0;
    for (const Mark& m : own.marks)
      if (m.made < upTo && overlaps(m.r, r)) itself = std::max(itself, m.drawn);
    for (const Mark& m : own.marks)
      if (m.made >= upTo && m.drawn > itself && overlaps(m.r, r))
        return "\"" + own.name + "\" drawn after it at " + describe(m.r);
    for (std::size_t i = *from + 1; i < lists_.size(); ++i) {
      const List& l = lists_[i];
      if (l.window) {
        if (over == Over::OwnWindow && l.window->RootWindow != in->RootWindow) continue;
        if (l.name.rfind("##TOAST", 0) == 0) continue;
        if (within(rectOf(l.window), r)) continue;
      } else if (over == Over::OwnWindow) {
        continue;
      }
      for (const Mark& m : l.marks)
        if (overlaps(m.r, r)) return (l.name.empty() ? std::string("the GUI's own layer") : "\"" + l.name + "\"") +
                                     " drawn at " + describe(m.r);
    }
    return std::nullopt;
  }

  std::vector<List> lists_;
};

}  // namespace varnel::test

/*
 * Searches the context's window list from front to back and returns the first window that accepts
 * the mouse and whose padded, clipped rectangle holds the point, without changing the context.
 */
#include "gui/imgui_binding/WindowHitTest.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace irrimgui {

const ImGuiWindow* windowAtPoint(const ImGuiContext& g, const ImVec2& p) {
  // Display order, back to front: the last hit is the front-most.
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    const ImGuiWindow* window = g.Windows[i];
    if (!window->Active) continue;  // between frames: drawn in the last one
    if (window->Hidden || (window->Flags & ImGuiWindowFlags_NoMouseInputs)) continue;
    ImRect bb = window->OuterRectClipped;
    const bool fixedSize = window->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_AlwaysAutoResize);
    // Resizable windows get the wider hover padding, so their resize borders can be hit slightly
    // outside the visible edge.
    bb.Expand(fixedSize ? g.Style.TouchExtraPadding : g.WindowsHoverPadding);
    if (!bb.Contains(p)) continue;
    const ImVec2ih hole = window->HitTestHoleSize;
    // A point inside the hole falls through to the windows behind; zero width means no hole.
    if (hole.x != 0) {
      const ImVec2 holeMin(window->Pos.x + window->HitTestHoleOffset.x, window->Pos.y + window->HitTestHoleOffset.y);
      if (ImRect(holeMin, ImVec2(holeMin.x + hole.x, holeMin.y + hole.y)).Contains(p)) continue;
    }
    return window;
  }
  return nullptr;
}

}  // namespace irrimgui

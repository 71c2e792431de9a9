#pragma once
// Where things stand in the window tests: the GUI's record of a window, the
// rectangles of windows, probed items and engine elements, their text for
// failure messages, and the display order of the GUI's windows.
#include <cstring>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/core.hpp>

#include "gui/irr/Irrlicht.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIWindow.h"
#include "gui/windows/WindowLayout.h"

namespace varnel::test {

// The GUI's own record of a window (null before its first frame).
inline ImGuiWindow* guiWindow(const norg::robot_platforms::tarnwell::gui::ui::UIWindow& w) {
  return ImGui::FindWindowByName(w.title().c_str());
}
// The same, only while the window is drawn.
inline ImGuiWindow* shownGuiWindow(const norg::robot_platforms::tarnwell::gui::ui::UIWindow& w) {
  ImGuiWindow* g = guiWindow(w);
  return g && g->Active ? g : nullptr;
}
// The same, only once it reaches the screen: a window the GUI measures in its
// first frames is drawn hidden.
inline ImGuiWindow* drawnGuiWindow(const norg::robot_platforms::tarnwell::gui::ui::UIWindow& w) {
  ImGuiWindow* g = shownGuiWindow(w);
  return g && !g->Hidden ? g : nullptr;
}

// The part of a drawn window that scrolls: the view it draws its content in
// where it has a footer below it, else the window itself.
inline ImGuiWindow* viewOf(const ImGuiWindow* w) {
  if (!w) return nullptr;
  for (ImGuiWindow* c : ImGui::GetCurrentContext()->Windows)
    if (c->ParentWindow == w && c->Active && std::strstr(c->Name, "/##view_")) return c;
  return const_cast<ImGuiWindow*>(w);
}

// The footer a drawn window shows below its view (null: none now).
inline ImGuiWindow* footerOf(const ImGuiWindow* w) {
  if (!w) return nullptr;
  for (ImGuiWindow* c : ImGui::GetCurrentContext()->Windows)
    if (c->ParentWindow == w && c->Active && std::strstr(c->Name, "/##footer_")) return c;
  return nullptr;
}

// Where an item of the drawn window `w` shows: its view, or the window's
// footer below the view.
inline ImRect shownArea(const ImGuiWindow* w, const norg::robot_platforms::tarnwell::gui::ui::ProbedItem& item) {
  const ImGuiWindow* view = viewOf(w);
  return view != w && item.minY >= view->InnerClipRect.Max.y ? w->InnerClipRect : view->InnerClipRect;
}

inline norg::robot_platforms::tarnwell::gui::ui::WindowRect rectOf(const ImGuiWindow* w) {
  return {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
}
inline norg::robot_platforms::tarnwell::gui::ui::WindowRect rectOf(
    const norg::robot_platforms::tarnwell::gui::ui::ProbedItem& i) {
  return {i.minX, i.minY, i.maxX, i.maxY};
}
inline norg::robot_platforms::tarnwell::gui::ui::WindowRect rectOf(irr::gui::IGUIElement* e) {
  const irr::core::recti r = e->getAbsolutePosition();
  return {float(r.UpperLeftCorner.X), float(r.UpperLeftCorner.Y), float(r.LowerRightCorner.X),
          float(r.LowerRightCorner.Y)};
}
// A probed item's area in a screenshot.
inline cv::Rect pixelRectOf(const norg::robot_platforms::tarnwell::gui::ui::ProbedItem& i) {
  return cv::Rect(cv::Point(int(i.minX), int(i.minY)), cv::Point(int(i.maxX), int(i.maxY)));
}

// "(left, top) - (right, bottom)" in whole pixels.
inline std::string describe(const norg::robot_platforms::tarnwell::gui::ui::WindowRect& r) {
  return "(" + std::to_string(int(r.left)) + ", " + std::to_string(int(r.top)) + ") - (" +
         std::to_string(int(r.right)) + ", " + std::to_string(int(r.bottom)) + ")";
}

// The window's place in the GUI's display order, back to front (-1: none).
inline int displayIndex(const ImGuiWindow* w) {
  const ImVector<ImGuiWindow*>& all = ImGui::GetCurrentContext()->Windows;
  for (int i = 0; i < all.Size; ++i)
    if (all[i] == w) return i;
  return -1;
}

}  // namespace varnel::test

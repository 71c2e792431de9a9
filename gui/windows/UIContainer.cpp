#include "gui/windows/UIContainer.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIWindow.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

UIContainer::UIContainer(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui)
    : driver_(driver), gui_(gui) {}

UIContainer::~UIContainer() { UIContainer::removeAll(); }

void UIContainer::setWindowArea(const WindowRect& free, float scale, std::vector<WindowRect> reserved,
                                std::vector<WindowRect> neverCover) {
  WindowArea area{free, std::move(reserved), scale, std::move(neverCover)};
  if (area_ && *area_ == area) return;
  area_ = std::move(area);
}

WindowArea UIContainer::windowArea(const WindowRect& viewport) const {
  WindowArea a = area_ ? *area_ : WindowArea{viewport, {}, 1.0f, {}};
  if (overlay_) a.reserved.push_back(*overlay_);
  return a;
}

void UIContainer::renderAll() {
  if (std::shared_ptr<ItemProbe> probe = installedItemProbe()) probe->beginFrame();
  beginDrawnControlsFrame();
  // Plain windows first, popups after them: this GUI library (1.86) asserts
  // when a window begins after a modal popup in the same frame, which would
  // end the program as soon as a modal opens while another window is shown.
  // Index loops: a window's render may add windows.
  for (bool popups : {false, true}) {
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      std::shared_ptr<UIWindow> w = windows_[i];
      if ((dynamic_cast<UIPopupWindow*>(w.get()) != nullptr) == popups) w->render();
    }
  }
}

void UIContainer::renderOverlays() {
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    std::shared_ptr<UIWindow> w = windows_[i];
    w->renderOverlay();
  }
}

namespace {

// The GUI window the plain window was drawn as in the last frame (null:
// not drawn, or hidden while its size settles). Between two frames.
ImGuiWindow* drawnAs(const UIWindow& window) {
  if (!window.isVisible() || dynamic_cast<const UIPopupWindow*>(&window)) return nullptr;
  ImGuiWindow* w = ImGui::FindWindowByName(window.title().c_str());
  return w && w->Active && !w->Hidden ? w : nullptr;
}

}  // namespace

bool UIContainer::buried(const UIWindow& window) const {
  if (!ImGui::GetCurrentContext()) return false;
  ImGuiWindow* w = drawnAs(window);
  if (!w) return false;
  const int depth = ImGui::FindWindowDisplayIndex(w);
  for (const std::shared_ptr<UIWindow>& other : windows_) {
    ImGuiWindow* o = other.get() == &window ? nullptr : drawnAs(*other);
    if (!o || (o->Flags & ImGuiWindowFlags_NoMouseInputs)) continue;  // the overlay
    if (ImGui::FindWindowDisplayIndex(o) > depth && o->Rect().Overlaps(w->Rect())) return true;
  }
  return false;
}

void UIContainer::addWindow(const std::shared_ptr<UIWindow>& window) {
  if (!window) return;
  windows_.push_back(window);
  window->attachTo(this);
}

void UIContainer::removeWindow(const std::shared_ptr<UIWindow>& window) {
  auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it == windows_.end()) return;
  std::shared_ptr<UIWindow> keep = *it;  // released after onDetach
  if (!bulkDetach_) windows_.erase(it);
  keep->detach();
}

void UIContainer::removeAll() {
  bulkDetach_ = true;
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    std::shared_ptr<UIWindow> w = windows_[i];
    if (w->owner()) w->detach();
  }
  bulkDetach_ = false;
  windows_.clear();
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

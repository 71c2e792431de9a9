#include "gui/windows/UIWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/windows/UIContainer.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

UIWindow::UIWindow() : id_(std::to_string(reinterpret_cast<std::uintptr_t>(this))) {
  // A window without a title still needs a name the GUI accepts.
  title_ = "###" + id_;
  if (auto translator = i18n::translator()) {
    translator->addListener(this);
    translator_ = translator;
  }
}

UIWindow::~UIWindow() {
  // The translator this window registered with, even if another one has
  // been installed since.
  if (auto translator = translator_.lock()) translator->removeListener(this);
}

void UIWindow::setTitle(const char* text) { title_ = std::string(text ? text : "") + "###" + id_; }

void UIWindow::setPosition(float x, float y) {
  position_ = {x, y};
  geometryPending_ = true;
}

void UIWindow::setSize(float width, float height) {
  size_ = {width, height};
  geometryPending_ = true;
}

void UIWindow::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {}

void UIWindow::setVisible(bool visible) {
  if (visible && !visible_ && newShowingOnReopen_) shown_ = false;
  visible_ = visible;
  geometryPending_ = true;
}

void UIWindow::centerOnScreen() {
  centred_ = true;
  geometryPending_ = true;
}

void UIWindow::detach() {
  // An onDetach that removes its own window from the container comes back
  // here; the second call does nothing.
  if (detaching_) return;
  detaching_ = true;
  onDetach();
  owner_ = nullptr;
  detaching_ = false;
}

void UIWindow::attachTo(UIContainer* container) {
  owner_ = container;
  geometryPending_ = true;
  onAttach(container ? container->videoDriver() : nullptr, container ? container->guiHandle() : nullptr);
}

WindowArea UIWindow::currentArea() const {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const WindowRect viewport{vp->Pos.x, vp->Pos.y, vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y};
  return owner_ ? owner_->windowArea(viewport) : WindowArea{viewport, {}, 1.0f};
}

void UIWindow::applyPendingGeometry() {
  const WindowArea area = currentArea();
  const bool autoSize = (windowFlags_ & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  // A window at its first place follows it when the free area or the scale
  // changes; a change of the overlay alone moves nothing.
  if (docked_ && (area.free != placedIn_.free || area.scale != placedIn_.scale)) geometryPending_ = true;
  if (geometryPending_) {
    placedIn_ = area;
    docked_ = slot_ != WindowSlot::None;
    used_ = false;
    if (docked_) {
      place_ = slotRect(slot_, area);
      ImGui::SetNextWindowPos(ImVec2(place_.left, place_.top), ImGuiCond_Always);
      // Auto-sizing windows take their content's size, within their place.
      if (!autoSize) {
        auto scaled = [&](float wanted, float room) { return wanted > 0 ? std::min(wanted * area.scale, room) : 0; };
        ImGui::SetNextWindowSize(ImVec2(scaled(size_.x, place_.width()), scaled(size_.y, place_.height())),
                                 ImGuiCond_Always);
      }
    } else {
      ImGui::SetNextWindowSize(ImVec2(size_.x, size_.y), ImGuiCond_Always);
      const WindowRect& f = area.free;
      if (centred_) {
        ImGui::SetNextWindowPos(ImVec2((f.left + f.right) * 0.5f, (f.top + f.bottom) * 0.5f), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
      } else {
        ImGui::SetNextWindowPos(ImVec2(position_.x, position_.y), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
      }
    }
    geometryPending_ = false;
  }
  // Never larger than the free area; an auto-sizing window at its first place
  // stays within that place until the user works in it. What does not fit
  // scrolls.
  const WindowRect& limit = docked_ && autoSize && !used_ ? place_ : area.free;
  const ImVec2 max(std::max(limit.width(), 1.0f), std::max(limit.height(), 1.0f));
  const ImVec2 minimum = ImGui::GetStyle().WindowMinSize;
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(minimum.x, max.x), std::min(minimum.y, max.y)), max);
}

void UIWindow::keepInFreeArea() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Dragged away by the user: no longer at its first place.
  if (docked_ && (std::abs(w->Pos.x - place_.left) > 0.5f || std::abs(w->Pos.y - place_.top) > 0.5f)) docked_ = false;
  // On the release, so nothing moves under a button being pressed.
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
    used_ = true;
  const WindowRect r{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
  const WindowRect inside = keepInside(r, currentArea().free);
  if (inside.left != r.left || inside.top != r.top) ImGui::SetWindowPos(ImVec2(inside.left, inside.top));
}

void UIWindow::render() {
  if (!visible_) return;
  applyPendingGeometry();
  if (!shown_) {
    shown_ = true;
    onShow();
  }
  // An auto-sizing window held to a smaller size scrolls both ways.
  int flags = windowFlags_;
  if (flags & ImGuiWindowFlags_AlwaysAutoResize) flags |= ImGuiWindowFlags_HorizontalScrollbar;
  const bool open = ImGui::Begin(title_.c_str(), &visible_, flags);
  keepInFreeArea();
  if (open) onRenderContent();
  ImGui::End();
  if (!visible_) {
    // Closed with the window's close button this frame.
    shown_ = false;
    onClose();
  }
}

void UIPopupWindow::render() {
  if (openRequested) {
    ImGui::OpenPopup(title_.c_str());
    visible_ = true;
    geometryPending_ = true;
    openRequested = false;
  }
  if (ImGui::BeginPopup(title_.c_str(), 0)) {
    onRenderContent();
    ImGui::EndPopup();
  } else {
    visible_ = false;
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

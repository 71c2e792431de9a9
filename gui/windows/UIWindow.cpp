#include "gui/windows/UIWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/windows/UIContainer.h"
#include "gui/windows/WindowFit.h"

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
  // Opened, or opened again while open behind others: in front.
  if (visible) bringForward_ = true;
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
  return owner_ ? owner_->windowArea(viewport) : WindowArea{viewport, {}, 1.0f, {}, {}};
}

namespace {

WindowRect rectOf(const ImGuiWindow* w) { return {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}; }

// The window's size showing its whole content as its last frame laid it out,
// with no scroll bar; a window the user may size keeps at least its own size
// (its content fills it).
WindowVec2 neededSize(const ImGuiWindow* w, bool autoSize) {
  const ImGuiWindowTempData& dc = w->DC;
  const float contentX = std::floor(std::max(dc.CursorMaxPos.x, dc.IdealMaxPos.x) - dc.CursorStartPos.x);
  const float contentY = std::floor(std::max(dc.CursorMaxPos.y, dc.IdealMaxPos.y) - dc.CursorStartPos.y);
  const WindowVec2 whole{contentX + 2 * w->WindowPadding.x,
                         contentY + 2 * w->WindowPadding.y + w->TitleBarHeight() + w->MenuBarHeight()};
  if (autoSize) return whole;
  return {std::max(whole.x, w->Size.x - w->ScrollbarSizes.x), std::max(whole.y, w->Size.y - w->ScrollbarSizes.y)};
}

}  // namespace

float UIWindow::placeBeforeBegin(int flags) {
  const bool autoSize = (flags & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  const WindowArea area = currentArea();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGuiWindow* w = ImGui::FindWindowByName(title_.c_str());
  // Elsewhere than the GUI put it last frame: the user dragged it.
  if (w && w->WasActive && !geometryPending_ && (w->Pos.x != placedAt_.x || w->Pos.y != placedAt_.y))
    stage_ = Stage::Moved;
  // A window at its first place follows it when the free area or the scale
  // changes; a change of the overlay alone moves nothing.
  if (isDocked() && (area.free != placedIn_.free || area.scale != placedIn_.scale)) geometryPending_ = true;
  limitNextToFreeArea(area);
  const float wrapAt = textWrapAt(area.free, style.WindowPadding.x, style.ScrollbarSize);
  const WindowRect slot = slotRect(slot_, area);
  if (geometryPending_) {
    geometryPending_ = false;
    placedIn_ = area;
    // A centred window is placed once; any other opens, growing to its content.
    stage_ = centred_ && slot_ == WindowSlot::None ? Stage::WorkedIn : Stage::Opening;
    if (slot_ == WindowSlot::None) {
      ImGui::SetNextWindowSize(ImVec2(size_.x, size_.y), ImGuiCond_Always);
      const WindowRect& f = area.free;
      if (centred_) {
        ImGui::SetNextWindowPos(ImVec2((f.left + f.right) * 0.5f, (f.top + f.bottom) * 0.5f), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
      } else {
        ImGui::SetNextWindowPos(ImVec2(position_.x, position_.y), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
      }
      return wrapAt;
    }
    // Its own size within its place to start with (an axis of size 0, and an
    // auto-sizing window, fitted to the content by the GUI); it grows to its
    // content once measured.
    auto scaled = [&](float wanted, float room) { return wanted > 0 ? std::min(wanted * area.scale, room) : 0.0f; };
    const WindowVec2 start =
        autoSize ? WindowVec2{} : WindowVec2{scaled(size_.x, slot.width()), scaled(size_.y, slot.height())};
    const WindowRect at = openingRect(
        {slot.left, slot.top, slot.left + std::max(start.x, 1.0f), slot.top + std::max(start.y, 1.0f)}, area);
    ImGui::SetNextWindowPos(ImVec2(at.left, at.top), ImGuiCond_Always);
    if (!autoSize)
      ImGui::SetNextWindowSize(ImVec2(start.x > 0 ? at.width() : 0, start.y > 0 ? at.height() : 0), ImGuiCond_Always);
    return wrapAt;
  }
  if (!w || !w->WasActive || w->Collapsed) return wrapAt;
  WindowFitInput in;
  in.current = rectOf(w);
  // Once worked in, a window the user may size keeps the user's size.
  const WindowVec2 needed =
      autoSize || stage_ == Stage::Opening ? neededSize(w, autoSize) : WindowVec2{w->Size.x, w->Size.y};
  in.neededWidth = needed.x;
  in.neededHeight = needed.y;
  in.opening = stage_ == Stage::Opening;
  in.firstPlace = slot_ == WindowSlot::None ? WindowRect{position_.x, position_.y, position_.x, position_.y} : slot;
  // Also in the frame of a release: it lands on the item pressed.
  in.held = ImGui::IsAnyMouseDown();
  for (int button = 0; button < ImGuiMouseButton_COUNT; ++button) in.held = in.held || ImGui::IsMouseReleased(button);
  in.scrollBar = style.ScrollbarSize;
  in.scrollsSideways = (flags & ImGuiWindowFlags_HorizontalScrollbar) != 0;
  in.paddingX = style.WindowPadding.x;
  const WindowFit fit = fitWindow(in, area);
  const WindowRect& r = fit.rect;
  if (r.left != in.current.left || r.top != in.current.top)
    ImGui::SetNextWindowPos(ImVec2(r.left, r.top), ImGuiCond_Always);
  // An auto-sizing window is always given its size: the GUI would fit it to
  // its content, past the free area and while a button is held.
  if (autoSize || r.width() != in.current.width() || r.height() != in.current.height())
    ImGui::SetNextWindowSize(ImVec2(r.width(), r.height()), ImGuiCond_Always);
  return fit.wrapAt;
}

void UIWindow::noteWorkedIn() {
  if (stage_ != Stage::Opening) return;
  const auto hovered = ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem;
  for (int button = 0; button < ImGuiMouseButton_COUNT; ++button)
    if (ImGui::IsMouseClicked(button) && ImGui::IsWindowHovered(hovered)) stage_ = Stage::WorkedIn;
}

void UIWindow::limitNextToFreeArea(const WindowArea& area) {
  // Never larger than the free area; what does not fit there scrolls.
  const ImVec2 max(std::max(area.free.width(), 1.0f), std::max(area.free.height(), 1.0f));
  const ImVec2 minimum = ImGui::GetStyle().WindowMinSize;
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(minimum.x, max.x), std::min(minimum.y, max.y)), max);
}

void UIWindow::render() {
  if (!visible_) return;
  // An auto-sizing window held to a smaller size scrolls both ways; texts
  // wrap before they would need that.
  const bool autoSize = (windowFlags_ & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  const int flags = windowFlags_ | (autoSize ? ImGuiWindowFlags_HorizontalScrollbar : 0);
  const float wrapAt = placeBeforeBegin(flags);
  if (!shown_) {
    shown_ = true;
    onShow();
  }
  if (bringForward_) ImGui::SetNextWindowFocus();
  bringForward_ = false;
  const bool open = ImGui::Begin(title_.c_str(), &visible_, flags);
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  placedAt_ = {w->Pos.x, w->Pos.y};
  noteWorkedIn();
  if (open && autoSize) ImGui::PushTextWrapPos(wrapAt);
  if (open) onRenderContent();
  if (open && autoSize) ImGui::PopTextWrapPos();
  ImGui::End();
  if (!visible_) {
    // Closed with the window's close button this frame.
    shown_ = false;
    onClose();
  }
}

void UIWindow::beginPopupFitting() { limitNextToFreeArea(currentArea()); }

void UIWindow::fitPopup() {
  const WindowArea area = currentArea();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const WindowRect r{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
  const WindowRect inside = keepInside(r, area.free);
  if (inside.left != r.left || inside.top != r.top) ImGui::SetWindowPos(ImVec2(inside.left, inside.top));
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushTextWrapPos(textWrapAt(area.free, style.WindowPadding.x, style.ScrollbarSize));
}

void UIWindow::endPopupFitting() { ImGui::PopTextWrapPos(); }

void UIPopupWindow::render() {
  if (openRequested) {
    ImGui::OpenPopup(title_.c_str());
    visible_ = true;
    geometryPending_ = true;
    openRequested = false;
  }
  beginPopupFitting();
  if (ImGui::BeginPopup(title_.c_str(), 0)) {
    fitPopup();
    onRenderContent();
    endPopupFitting();
    ImGui::EndPopup();
  } else {
    visible_ = false;
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

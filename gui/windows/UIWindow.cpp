#include "gui/windows/UIWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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

void UIWindow::applyPendingGeometry() {
  const WindowArea area = currentArea();
  const bool autoSize = (windowFlags_ & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  // A window at its first place follows it when the free area or the scale
  // changes; a change of the overlay alone moves nothing.
  if (docked_ && (area.free != placedIn_.free || area.scale != placedIn_.scale)) geometryPending_ = true;
  if (geometryPending_) {
    placedIn_ = area;
    docked_ = slot_ != WindowSlot::None;
    opening_ = docked_;
    fitLimit_.reset();
    clicked_.reset();
    if (docked_) {
      const WindowRect slot = slotRect(slot_, area);
      anchor_ = {slot.left, slot.top};
      // Its own size within its place to start with; an auto-sizing window
      // takes its content's. Either grows to its content once measured.
      // An axis of size 0 is fitted to the content by the GUI.
      auto scaled = [&](float wanted, float room) { return wanted > 0 ? std::min(wanted * area.scale, room) : 0.0f; };
      const WindowVec2 start = autoSize ? WindowVec2{} : WindowVec2{scaled(size_.x, slot.width()), scaled(size_.y, slot.height())};
      place_ = openingRect({slot.left, slot.top, slot.left + std::max(start.x, 1.0f), slot.top + std::max(start.y, 1.0f)}, area);
      ImGui::SetNextWindowPos(ImVec2(place_.left, place_.top), ImGuiCond_Always);
      if (!autoSize)
        ImGui::SetNextWindowSize(ImVec2(start.x > 0 ? place_.width() : 0, start.y > 0 ? place_.height() : 0),
                                 ImGuiCond_Always);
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
  limitNextToFreeArea(area, fitLimit_);
}

void UIWindow::limitNextToFreeArea(const WindowArea& area, std::optional<WindowVec2> limit) {
  // Never larger than the free area (or the room found at its first place);
  // what does not fit there scrolls.
  ImVec2 max(std::max(area.free.width(), 1.0f), std::max(area.free.height(), 1.0f));
  if (limit) max = ImVec2(std::clamp(limit->x, 1.0f, max.x), std::clamp(limit->y, 1.0f, max.y));
  const ImVec2 minimum = ImGui::GetStyle().WindowMinSize;
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(minimum.x, max.x), std::min(minimum.y, max.y)), max);
}

float UIWindow::wrapFor(float width) {
  // Window-local: the text ends where a window that wide ends its content,
  // also with a vertical scroll bar shown.
  const ImGuiStyle& style = ImGui::GetStyle();
  return std::max(1.0f, width - style.WindowPadding.x - style.ScrollbarSize);
}

WindowRect UIWindow::grownPlace(WindowVec2 size, const WindowArea& area) const {
  const WindowRect wanted{anchor_.x, anchor_.y, anchor_.x + size.x, anchor_.y + size.y};
  return clicked_ ? grownRect(wanted, area, *clicked_, pointer_.x, pointer_.y) : openingRect(wanted, area);
}

void UIWindow::noteClick(const WindowRect& r) {
  anchor_ = {r.left, r.top};
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  pointer_ = {g.IO.MousePos.x, g.IO.MousePos.y};
  // A click on no item (the title bar, a text) keeps the point clicked under the pointer.
  clicked_ = WindowRect{pointer_.x, pointer_.y, pointer_.x + 1, pointer_.y + 1};
  // The item being released, where the GUI noted it when it was pressed
  // (in the window it lies in, this one or a child of it).
  ImGuiWindow* in = g.ActiveIdWindow;
  if (g.ActiveId != 0 && g.NavId == g.ActiveId && in && in->RootWindow == ImGui::GetCurrentWindow()->RootWindow) {
    const ImRect item = ImGui::WindowRectRelToAbs(in, in->NavRectRel[g.NavLayer]);
    // One that reaches the right edge (a header) widens with the window.
    const float right = item.Max.x >= in->WorkRect.Max.x - 1 ? std::numeric_limits<float>::infinity() : item.Max.x;
    clicked_ = WindowRect{item.Min.x, item.Min.y, right, item.Max.y};
  }
}

void UIWindow::keepInFreeArea() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const WindowArea area = currentArea();
  const bool autoSize = (windowFlags_ & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  const WindowRect r{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
  wrapAt_ = wrapFor(area.free.width());
  // Dragged away by the user: no longer at its first place.
  if (docked_ && (std::abs(r.left - place_.left) > 0.5f || std::abs(r.top - place_.top) > 0.5f))
    docked_ = opening_ = false;
  // Worked in: a window the user may size keeps the user's size from now on;
  // an auto-sizing one grows from where it stands, keeping what was clicked
  // under the pointer where it can. On the release, so nothing moves under a
  // button being pressed.
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
    opening_ = false;
    noteClick(r);
  }
  // An auto-sizing window at its first place keeps fitting its content there;
  // another one until the user works in it.
  if (!(autoSize ? docked_ : opening_) || w->Collapsed) {
    fitLimit_.reset();
    const WindowRect inside = keepInside(r, area.free);
    if (inside.left != r.left || inside.top != r.top) ImGui::SetWindowPos(ImVec2(inside.left, inside.top));
    return;
  }
  // As large as its content: what the last frame drew (an auto-sizing
  // window's content, or what did not fit another one), where it stands moved
  // the least to lie inside the free area.
  const float bar = ImGui::GetStyle().ScrollbarSize;
  WindowVec2 size{w->Size.x, w->Size.y + std::ceil(w->ScrollMax.y)};
  if (autoSize) {
    const ImVec2 padding = w->WindowPadding;
    size = {w->ContentSizeIdeal.x + 2 * padding.x,
            w->ContentSizeIdeal.y + 2 * padding.y + w->TitleBarHeight() + w->MenuBarHeight()};
  }
  place_ = grownPlace(size, area);
  if (autoSize) {
    // Cut short on an axis, it scrolls there, and that scroll bar takes room
    // beside the content.
    const WindowVec2 content = size;
    for (int pass = 0; pass < 2; ++pass) {
      const WindowVec2 withBars{content.x + (place_.height() < size.y - 0.5f ? bar : 0.0f),
                                content.y + (place_.width() < size.x - 0.5f ? bar : 0.0f)};
      if (withBars.x == size.x && withBars.y == size.y) break;
      size = withBars;
      place_ = grownPlace(size, area);
    }
    // Texts wrap where the window would end at its place if they made it as
    // wide as the free area (so also when held narrower, beside its scroll bar).
    wrapAt_ = wrapFor(grownPlace({area.free.width(), size.y}, area).width());
  } else if (!w->ScrollbarY || place_.height() < size.y - 0.5f) {
    // Height first: a vertical scroll bar takes width that the content gets
    // back once the window is high enough; one that stays needs its own.
    size.x += std::ceil(w->ScrollMax.x);
    place_ = grownPlace(size, area);
  }
  if (place_.left != r.left || place_.top != r.top) ImGui::SetWindowPos(ImVec2(place_.left, place_.top));
  if (autoSize) {
    // Cut short (at the exit button, or below where it keeps its top): held
    // to that from the next frame on.
    const bool cut = place_.width() < size.x - 0.5f || place_.height() < size.y - 0.5f;
    fitLimit_ = cut ? std::optional(WindowVec2{place_.width(), place_.height()}) : std::nullopt;
  } else if (place_.width() != r.width() || place_.height() != r.height()) {
    ImGui::SetWindowSize(ImVec2(place_.width(), place_.height()));
  }
}

void UIWindow::render() {
  if (!visible_) return;
  applyPendingGeometry();
  if (!shown_) {
    shown_ = true;
    onShow();
  }
  // An auto-sizing window held to a smaller size scrolls both ways; texts
  // wrap before they would need that.
  int flags = windowFlags_;
  if (flags & ImGuiWindowFlags_AlwaysAutoResize) flags |= ImGuiWindowFlags_HorizontalScrollbar;
  if (bringForward_) ImGui::SetNextWindowFocus();
  bringForward_ = false;
  const bool open = ImGui::Begin(title_.c_str(), &visible_, flags);
  keepInFreeArea();
  // An auto-sizing window's texts wrap where they would widen it past its
  // room; another window's wrapped texts wrap at its own edge, and what
  // does not fit it grows it while it opens.
  const bool autoSize = (flags & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  if (open && autoSize) ImGui::PushTextWrapPos(wrapAt_);
  if (open) onRenderContent();
  if (open && autoSize) ImGui::PopTextWrapPos();
  ImGui::End();
  if (!visible_) {
    // Closed with the window's close button this frame.
    shown_ = false;
    onClose();
  }
}

void UIWindow::beginPopupFitting() { limitNextToFreeArea(currentArea(), std::nullopt); }

void UIWindow::fitPopup() {
  const WindowArea area = currentArea();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const WindowRect r{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
  const WindowRect inside = keepInside(r, area.free);
  if (inside.left != r.left || inside.top != r.top) ImGui::SetWindowPos(ImVec2(inside.left, inside.top));
  ImGui::PushTextWrapPos(wrapFor(area.free.width()));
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

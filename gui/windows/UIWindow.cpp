#include "gui/windows/UIWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/windows/ProseWrap.h"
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

// Applied when changed: setting what it already has (as a language switch
// does) leaves a shown window where the user put it.
void UIWindow::setPosition(float x, float y) {
  if (position_.x == x && position_.y == y) return;
  position_ = {x, y};
  geometryPending_ = true;
}

void UIWindow::setSize(float width, float height) {
  if (size_.x == width && size_.y == height) return;
  size_ = {width, height};
  geometryPending_ = true;
}

void UIWindow::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {}

void UIWindow::setVisible(bool visible) {
  if (visible && !visible_ && newShowingOnReopen_) shown_ = false;
  // Opened, or asked for again while open: in front, where it stands.
  if (visible) bringForward_ = true;
  if (visible && !visible_) geometryPending_ = true;
  visible_ = visible;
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
  return owner_ ? owner_->windowArea(viewport) : WindowArea{viewport, {}, 1.0f, {}};
}

namespace {

WindowRect rectOf(const ImGuiWindow* w) { return {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}; }

// The content's extent as the last frame laid it out.
WindowVec2 contentExtent(const ImGuiWindow* w) {
  const ImGuiWindowTempData& dc = w->DC;
  return {std::floor(std::max(dc.CursorMaxPos.x, dc.IdealMaxPos.x) - dc.CursorStartPos.x),
          std::floor(std::max(dc.CursorMaxPos.y, dc.IdealMaxPos.y) - dc.CursorStartPos.y)};
}

// A scrolled window that still scrolls keeps its scroll at its new size:
// content that shrank (a section closed) is made up beyond the view's far
// edge, so the GUI does not pull the scroll back and move what the user
// sees. Where the bar goes, nothing is made up and the GUI clamps the
// scroll: a window never hides content above with no bar to reach it.
void keepScroll(const ImGuiWindow* w, const WindowFit& fit) {
  const float bar = ImGui::GetStyle().ScrollbarSize;
  const ImVec2 pad = w->WindowPadding;
  const ImVec2 view(fit.rect.width() - (fit.bars.y ? bar : 0.0f) - 2 * pad.x,
                    fit.rect.height() - w->TitleBarHeight() - w->MenuBarHeight() - (fit.bars.x ? bar : 0.0f) - 2 * pad.y);
  const ImVec2 laidOut(std::floor(w->DC.CursorMaxPos.x - w->DC.CursorStartPos.x),
                       std::floor(w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y));
  const float x = w->Scroll.x + view.x, y = w->Scroll.y + view.y;
  const ImVec2 keep(fit.bars.x && w->Scroll.x > 0 && x > laidOut.x ? x : 0.0f,
                    fit.bars.y && w->Scroll.y > 0 && y > laidOut.y ? y : 0.0f);
  if (keep.x > 0 || keep.y > 0) ImGui::SetNextWindowContentSize(keep);
}

// The window's size showing that content (reaching at least `reservedRight`,
// window-local) with no scroll bar; a window the user may size keeps at least
// its own size (its content fills it).
WindowVec2 neededSize(const ImGuiWindow* w, const WindowVec2& content, bool autoSize, float reservedRight,
                      const ScrollBars& bars) {
  const WindowVec2 whole{std::max(content.x + 2 * w->WindowPadding.x, std::ceil(reservedRight) + w->WindowPadding.x),
                         content.y + 2 * w->WindowPadding.y + w->TitleBarHeight() + w->MenuBarHeight()};
  if (autoSize) return whole;
  const float bar = ImGui::GetStyle().ScrollbarSize;
  return {std::max(whole.x, w->Size.x - (bars.y ? bar : 0.0f)), std::max(whole.y, w->Size.y - (bars.x ? bar : 0.0f))};
}

// The bars as the GUI's flags: exactly these show, whatever the GUI would
// decide from the size it had last frame.
int barFlags(const ScrollBars& bars) {
  if (bars.x && bars.y) return ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar;
  if (bars.y) return ImGuiWindowFlags_AlwaysVerticalScrollbar;
  if (bars.x) return ImGuiWindowFlags_AlwaysHorizontalScrollbar | ImGuiWindowFlags_NoScrollbar;
  return ImGuiWindowFlags_NoScrollbar;
}

// A field of an auto-sizing window: as wide as this many font heights (the
// GUI's own width there), less where the room would leave its label (a range
// such as "[0.01 - 0.50]") less than this many, but wide enough for a number.
constexpr float kFieldFonts = 16.0f, kLabelFonts = 7.0f, kFieldFontsAtLeast = 4.0f;

// A window shown afresh stays hidden this many frames at the most while its
// place settles.
constexpr int kSettlingFrames = 4;

constexpr int kBarFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_HorizontalScrollbar |
                          ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar;

}  // namespace

int UIWindow::placeBeforeBegin(int flags) {
  const bool autoSize = (flags & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  const WindowArea area = currentArea();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGuiWindow* w = ImGui::FindWindowByName(title_.c_str());
  limitNextToFreeArea(area);
  // Not drawn last frame: shown afresh, hidden until its place settles.
  const bool fresh = !w || !w->WasActive;
  if (fresh) {
    geometryPending_ = true;
    settling_ = kSettlingFrames;
  }
  hidden_ = fresh;
  // Collapsed by the user: left as it stands.
  if (!fresh && w->Collapsed) return (flags & ~kBarFlags) | barFlags(bars_);
  // Elsewhere than the GUI put it last frame: the user dragged it.
  if (!geometryPending_ && (w->Pos.x != placedAt_.x || w->Pos.y != placedAt_.y)) stage_ = Stage::Moved;
  // Its first place is taken once, as it opens: a shown window moves only
  // when the user moves it or the free area shrinks past it, never because
  // the overlay, another window or the language changed.
  const WindowRect slot = slotRect(slot_, area);
  if (geometryPending_) {
    geometryPending_ = false;
    stage_ = Stage::Opening;
    mayShrink_ = true;
    firstCentred_ = centred_ && slot_ == WindowSlot::None;
    firstPlace_ = slot_ != WindowSlot::None ? slot
                  : firstCentred_          ? area.free
                                           : WindowRect{position_.x, position_.y, position_.x, position_.y};
  }
  WindowFitInput in;
  in.opening = stage_ == Stage::Opening;
  in.centred = firstCentred_;
  in.firstPlace = firstPlace_;
  // Also in the frame of a release: it lands on the item pressed.
  in.held = settling_ == 0 && ImGui::IsAnyMouseDown();
  for (int button = 0; settling_ == 0 && button < ImGuiMouseButton_COUNT; ++button)
    in.held = in.held || ImGui::IsMouseReleased(button);
  in.mayShrink = mayShrink_;
  in.userSized = !autoSize;
  in.shown = bars_;
  in.scrollBar = (flags & ImGuiWindowFlags_NoScrollbar) ? 0.0f : style.ScrollbarSize;
  in.scrollsSideways = autoSize;
  in.keepsBarRoom = autoSize;
  in.paddingX = style.WindowPadding.x;
  if (fresh) {
    // Its own size, which the first hidden frame lays the content out in
    // (given at display scale 1 for a window with a first place, and scaled).
    auto start = [&](float wanted, float room) {
      return std::max(1.0f, slot_ != WindowSlot::None ? std::min(wanted * area.scale, room) : wanted);
    };
    in.neededWidth = start(size_.x, slot.width());
    in.neededHeight = start(size_.y, slot.height());
  } else {
    in.current = rectOf(w);
    const WindowVec2 content = contentExtent(w);
    contentWidth_ = content.x;
    const WindowVec2 needed = neededSize(w, content, autoSize, reservedRight_, bars_);
    in.neededWidth = needed.x;
    in.neededHeight = needed.y;
    in.growsTo = reservedGrowth_ > 0 ? needed.y + reservedGrowth_ : 0;
  }
  WindowFit fit = fitWindow(in, area);
  // While it settles, hidden, it moves off the windows already open where
  // the free area has room, and takes that as its first place.
  if (in.opening && settling_ > 0) {
    const std::vector<WindowRect> others = openNeighbours();
    if (!clearOf(fit.rect, others))
      if (const std::optional<WindowRect> clear = clearPlace(fit.rect, area, others)) {
        firstPlace_ = in.firstPlace = {clear->left, clear->top, clear->left, clear->top};
        firstCentred_ = in.centred = false;
        fit = fitWindow(in, area);
      }
  }
  const WindowRect& r = fit.rect;
  if (!fresh) keepScroll(w, fit);
  if (fresh || r.left != in.current.left || r.top != in.current.top)
    ImGui::SetNextWindowPos(ImVec2(r.left, r.top), ImGuiCond_Always);
  // An auto-sizing window is always given its size: the GUI would fit it to
  // its content, past the free area and while a button is held.
  if (fresh || autoSize || r.width() != in.current.width() || r.height() != in.current.height())
    ImGui::SetNextWindowSize(ImVec2(r.width(), r.height()), ImGuiCond_Always);
  // Shown once placed where the last frame placed it (its content measured
  // at that place), or after a few frames at the most.
  if (settling_ > 0) {
    hidden_ = fresh || r != in.current || fit.bars != bars_;
    settling_ = hidden_ ? settling_ - 1 : 0;
  }
  if (!in.held && !hidden_) mayShrink_ = false;
  // Placed once: shown, it keeps its corner while its content changes (numbers
  // widening would otherwise pull it left under the pointer); a centred
  // window from its first frame.
  if (in.centred || !hidden_) stage_ = std::max(stage_, Stage::WorkedIn);
  bars_ = fit.bars;
  wrapAt_ = fit.wrapAt;
  proseAt_ = fit.proseAt;
  return (flags & ~kBarFlags) | barFlags(bars_);
}

void UIWindow::afterBegin() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (hidden_) {
    // As the GUI hides a window it creates: laid out, not drawn, no input.
    w->HiddenFramesCannotSkipItems = 1;
    w->Hidden = true;
  }
  placedAt_ = {w->Pos.x, w->Pos.y};
  const auto hovered = ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem;
  for (int button = 0; button < ImGuiMouseButton_COUNT; ++button) {
    if (!ImGui::IsMouseClicked(button) || !ImGui::IsWindowHovered(hovered)) continue;
    if (stage_ == Stage::Opening) stage_ = Stage::WorkedIn;
    mayShrink_ = true;
  }
}

std::vector<WindowRect> UIWindow::openNeighbours() const {
  std::vector<WindowRect> out;
  if (!owner_) return out;
  for (const std::shared_ptr<UIWindow>& other : owner_->windows()) {
    if (other.get() == this || !other->isVisible() || dynamic_cast<UIPopupWindow*>(other.get())) continue;
    const ImGuiWindow* w = ImGui::FindWindowByName(other->title().c_str());
    if (w && w->WasActive && !w->Hidden && !(w->Flags & ImGuiWindowFlags_NoMouseInputs)) out.push_back(rectOf(w));
  }
  return out;
}

void UIWindow::proseText(const std::string& text) const {
  ImGui::PushTextWrapPos(proseAt_);
  wrappedText(text);
  ImGui::PopTextWrapPos();
}

void UIWindow::limitNextToFreeArea(const WindowArea& area) {
  // Never larger than the free area; what does not fit there scrolls.
  const ImVec2 max(std::max(area.free.width(), 1.0f), std::max(area.free.height(), 1.0f));
  const ImVec2 minimum = ImGui::GetStyle().WindowMinSize;
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(minimum.x, max.x), std::min(minimum.y, max.y)), max);
}

void UIWindow::render() {
  if (!visible_) return;
  const int flags = placeBeforeBegin(windowFlags_);
  reservedRight_ = 0;
  reservedGrowth_ = 0;
  if (!shown_) {
    shown_ = true;
    onShow();
  }
  if (bringForward_) ImGui::SetNextWindowFocus();
  bringForward_ = false;
  const bool open = ImGui::Begin(title_.c_str(), &visible_, flags);
  afterBegin();
  // An auto-sizing window's fields leave their labels room beside them, so
  // that it fits the room it has. Only prose wraps (proseText).
  const bool fitted = open && (windowFlags_ & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  if (fitted) {
    const float font = ImGui::GetFontSize(), room = wrapAt_ - ImGui::GetStyle().WindowPadding.x;
    ImGui::PushItemWidth(std::clamp(room - kLabelFonts * font, kFieldFontsAtLeast * font, kFieldFonts * font));
  }
  if (open) onRenderContent();
  if (fitted) ImGui::PopItemWidth();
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
  ImGui::PushTextWrapPos(textWrapAt(area.free.width(), style.WindowPadding.x, style.ScrollbarSize));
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

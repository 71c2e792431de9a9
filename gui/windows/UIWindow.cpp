#include "gui/windows/UIWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/windows/ItemProbe.h"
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
  const WindowRect own = place_.value_or(WindowRect{});
  place_ = WindowRect{x, y, x + own.width(), y + own.height()};
}

// The size it first lays its content out at.
void UIWindow::setSize(float width, float height) { size_ = {width, height}; }

void UIWindow::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {}

void UIWindow::setVisible(bool visible) {
  if (visible && !visible_ && newShowingOnReopen_) shown_ = false;
  // Opened, or asked for again while open: in front, where it stands.
  if (visible) bringForward_ = true;
  visible_ = visible;
}

void UIWindow::centerOnScreen() {
  centred_ = true;
  place_.reset();
  placedSizes_.clear();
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

// Prose wraps at the width of the window's controls, but never narrower than
// this many font heights (where the room allows): a window of short controls
// keeps its note readable.
constexpr float kProseFonts = 24.0f;

// A window that appears stays hidden this many frames at the most while its
// size settles.
constexpr int kMeasuringFrames = 4;

constexpr int kBarFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_HorizontalScrollbar |
                          ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar;

}  // namespace

WindowRect UIWindow::wantedPlace(const WindowArea& area, float width, float height) const {
  const WindowRect slot = slotRect(slot_, area);
  const WindowRect& f = area.free;
  const WindowVec2 corner = place_ ? WindowVec2{place_->left, place_->top}
                            : slot_ != WindowSlot::None ? WindowVec2{slot.left, slot.top}
                            : centred_ ? WindowVec2{std::floor((f.left + f.right - width) * 0.5f),
                                                    std::floor((f.top + f.bottom - height) * 0.5f)}
                                       : position_;
  return {corner.x, corner.y, corner.x + width, corner.y + height};
}

WindowRect UIWindow::standingPlace(const WindowArea& area, float width, float height) const {
  if (place_) return *place_;
  const WindowRect first = takeFirstPlace(area, width, height);
  return {first.left, first.top, first.left, first.top};
}

void UIWindow::takeUserMove(const ImGuiWindow* w, bool keepsOwnSize) {
  if (!w || !w->WasActive || !place_) return;
  // Its whole size, also while collapsed to its title bar.
  const WindowRect now{w->Pos.x, w->Pos.y, w->Pos.x + w->SizeFull.x, w->Pos.y + w->SizeFull.y};
  const bool moved = now.left != shownAt_.left || now.top != shownAt_.top;
  const bool sized = keepsOwnSize && !w->Collapsed && (now.width() != shownAt_.width() || now.height() != shownAt_.height());
  if (!moved && !sized) return;
  // Collapsed, it keeps its own size: the free area may have cut what it shows.
  const WindowRect own = keepsOwnSize && !w->Collapsed ? now : *place_;
  if (sized) {
    // The user's size, in every language.
    sizedByUser_ = true;
    ownSizes_.clear();
    remeasure_ = false;
  }
  place_ = WindowRect{now.left, now.top, now.left + own.width(), now.top + own.height()};
  // Dropped: what it showed in another language stood elsewhere.
  placedSizes_.clear();
  placedSizes_[language_] = {now.width(), now.height()};
}

void UIWindow::noteLanguage(bool keepsOwnSize) {
  const std::shared_ptr<i18n::Translator> translator = i18n::translator();
  std::string language = translator ? translator->currentLocale() : std::string();
  if (language == language_) return;
  const std::string was = std::exchange(language_, std::move(language));
  // Shown before in another language only: a first show settles as it opens.
  if (!placedSizes_.empty() && !placedSizes_.count(language_)) relayingOut_ = kMeasuringFrames;
  if (!keepsOwnSize || sizedByUser_ || !place_) return;
  if (!place_->empty()) ownSizes_[was] = {place_->width(), place_->height()};
  if (const auto own = ownSizes_.find(language_); own != ownSizes_.end()) {
    place_ = WindowRect{place_->left, place_->top, place_->left + own->second.x, place_->top + own->second.y};
    remeasure_ = false;
  } else if (!placedSizes_.empty()) {
    remeasure_ = true;
    relayingOut_ = kMeasuringFrames;
  }
}

void UIWindow::noteShown(const ImGuiWindow* w, bool keepsOwnSize) {
  shownAt_ = {w->Pos.x, w->Pos.y, w->Pos.x + w->SizeFull.x, w->Pos.y + w->SizeFull.y};
  // Hidden while it settles: its place waits until it shows.
  if (w->Hidden) return;
  if (!place_) place_ = keepsOwnSize ? shownAt_ : WindowRect{shownAt_.left, shownAt_.top, shownAt_.left, shownAt_.top};
  // Given a corner only (a position), it keeps the size it first shows at as its own.
  else if (keepsOwnSize && place_->empty() && relayingOut_ == 0)
    place_ = WindowRect{place_->left, place_->top, place_->left + shownAt_.width(), place_->top + shownAt_.height()};
  if (relayingOut_ == 0 && !placedSizes_.count(language_))
    placedSizes_[language_] = {shownAt_.width(), shownAt_.height()};
}

WindowRect UIWindow::takeFirstPlace(const WindowArea& area, float width, float height) const {
  const WindowRect wanted = wantedPlace(area, width, height);
  if (!owner_ || dynamic_cast<const UIPopupWindow*>(this)) return wanted;
  // Off the plain windows already open, or over the fewest of their controls.
  std::vector<WindowRect> others, controls;
  for (const std::shared_ptr<UIWindow>& other : owner_->windows()) {
    if (other.get() == this || !other->isVisible() || !other->place_ || dynamic_cast<UIPopupWindow*>(other.get()))
      continue;
    const ImGuiWindow* w = ImGui::FindWindowByName(other->title().c_str());
    if (!w || !w->WasActive || (w->Flags & ImGuiWindowFlags_NoMouseInputs)) continue;
    others.push_back(other->shownAt_);
    for (const WindowRect& c : drawnControls(other->id()))
      if (c.overlaps(other->shownAt_)) controls.push_back(c);
  }
  // Room for what a choice may add where that is clear; else placed for the
  // size it shows (the clamp shows it whole once it grows).
  if (reservedGrowth_ > 0) {
    const WindowRect grown =
        firstPlace({wanted.left, wanted.top, wanted.right, wanted.bottom + reservedGrowth_}, area, others, controls);
    if (std::none_of(others.begin(), others.end(), [&](const WindowRect& o) { return o.overlaps(grown); }))
      return grown;
  }
  return firstPlace(wanted, area, others, controls);
}

int UIWindow::placeBeforeBegin(int flags) {
  const bool autoSize = (flags & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  const WindowArea area = currentArea();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGuiWindow* w = ImGui::FindWindowByName(title_.c_str());
  noteLanguage(!autoSize);
  // Where the user dragged it, whatever it shows as in this frame.
  takeUserMove(w, !autoSize);
  limitNextToFreeArea(area);
  // Not drawn last frame: it appears, hidden while its size settles.
  const bool fresh = !w || !w->WasActive;
  if (fresh) measuring_ = kMeasuringFrames;
  settling_ = false;
  // Also in the frame of a release: it lands on the item pressed.
  bool held = measuring_ == 0 && ImGui::IsAnyMouseDown();
  for (int button = 0; measuring_ == 0 && button < ImGuiMouseButton_COUNT; ++button)
    held = held || ImGui::IsMouseReleased(button);
  if (relayingOut_ > 0 && !held) --relayingOut_;
  // Collapsed by the user: its title bar at its place through the one clamp,
  // at the size it opens at again (the GUI would fit an auto-sizing one to
  // its content as it opens, and keeps the size the free area cut it to).
  if (fresh) kept_ = {};
  if (!fresh && w->Collapsed) {
    if (kept_.width <= 0 || kept_.height <= 0) kept_ = {w->SizeFull.x, w->SizeFull.y};
    const WindowRect title = rectOf(w);
    const WindowRect place = standingPlace(area, kept_.width, kept_.height);
    const WindowRect r = keptCornerRect(
        {place.left, place.top, place.left + title.width(), place.top + title.height()}, kept_.width,
        title.height(), area);
    if (!held && (r.left != title.left || r.top != title.top))
      ImGui::SetNextWindowPos(ImVec2(r.left, r.top), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(kept_.width, kept_.height), ImGuiCond_Always);
    return (flags & ~kBarFlags) | barFlags(bars_);
  }
  // Its own size in a language it has not shown in: laid out again at its
  // given size and measured, as it first showed, at its place.
  const bool restart = remeasure_ && w && place_;
  if (restart) {
    remeasure_ = false;
    place_ = WindowRect{place_->left, place_->top, place_->left, place_->top};
    measuring_ = kMeasuringFrames;
    controlsWidth_ = 0;  // its prose, too, wraps as at its first show
    kept_ = {};
  }
  WindowFitInput in;
  in.held = held;
  in.userSized = !autoSize;
  in.shown = bars_;
  in.scrollBar = (flags & ImGuiWindowFlags_NoScrollbar) ? 0.0f : style.ScrollbarSize;
  in.scrollsSideways = autoSize;
  in.keepsBarRoom = autoSize;
  in.paddingX = style.WindowPadding.x;
  in.room = layoutRoom(slot_, area);
  if (const auto placed = placedSizes_.find(language_); place_ && placed != placedSizes_.end()) {
    in.placedWidth = placed->second.x;
    in.placedHeight = placed->second.y;
  }
  if (!w || restart) {
    // Its very first frame lays the content out at its given size (at
    // display scale 1 for a window with a slot, and scaled), where it wants
    // to stand; the next frame measures it.
    const WindowRect slot = slotRect(slot_, area);
    auto start = [&](float wanted, float room) {
      return std::max(1.0f, slot_ != WindowSlot::None ? std::min(wanted * area.scale, room) : wanted);
    };
    in.current = wantedPlace(area, start(size_.x, slot.width()), start(size_.y, slot.height()));
    in.neededWidth = in.current.width();
    in.neededHeight = in.current.height();
    in.place = place_.value_or(WindowRect{in.current.left, in.current.top, in.current.left, in.current.top});
  } else {
    in.current = rectOf(w);
    const WindowVec2 content = contentExtent(w);
    contentWidth_ = content.x;
    const WindowVec2 needed = neededSize(w, content, autoSize, reservedRight_, bars_);
    in.neededWidth = needed.x;
    in.neededHeight = needed.y;
    in.reservedWidth = reservedRight_ > 0 ? std::ceil(reservedRight_) + w->WindowPadding.x : 0.0f;
    // A first place for the width it shows: an auto-sizing window keeps its
    // vertical bar's room beside its content.
    in.place = standingPlace(area, needed.x + (in.keepsBarRoom ? in.scrollBar : 0.0f), needed.y);
  }
  const WindowFit fit = fitWindow(in, area);
  const WindowRect& r = fit.rect;
  if (w && !held) kept_ = keptSize(in, r, kept_);
  if (!fresh) keepScroll(w, fit);
  if (fresh || restart || r.left != in.current.left || r.top != in.current.top)
    ImGui::SetNextWindowPos(ImVec2(r.left, r.top), ImGuiCond_Always);
  // An auto-sizing window is always given its size: the GUI would fit it to
  // its content, past the free area and while a button is held.
  if (fresh || restart || autoSize || r.width() != in.current.width() || r.height() != in.current.height())
    ImGui::SetNextWindowSize(ImVec2(r.width(), r.height()), ImGuiCond_Always);
  // Shown once it stands as the last frame had it (its content measured at
  // that size), or after a few frames at the most.
  if (measuring_ > 0) {
    settling_ = fresh || restart || r != in.current || fit.bars != bars_;
    measuring_ = settling_ ? measuring_ - 1 : 0;
  }
  bars_ = fit.bars;
  wrapAt_ = fit.wrapAt;
  return (flags & ~kBarFlags) | barFlags(bars_);
}

void UIWindow::noteBegun(bool keepsOwnSize) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (settling_) {
    // As the GUI hides a window it creates: laid out, not drawn, no input.
    w->HiddenFramesCannotSkipItems = 1;
    w->Hidden = true;
  }
  noteShown(w, keepsOwnSize);
}

void UIWindow::beginBottomStrip(float roomTop) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  stripCursorMax_ = {w->DC.CursorMaxPos.x, w->DC.CursorMaxPos.y};
  stripIdealMax_ = {w->DC.IdealMaxPos.x, w->DC.IdealMaxPos.y};
  // Screen y: the room's top and the content's end; the view's end, above
  // the window's bottom padding, which the strip covers too.
  const float top = w->Pos.y - w->Scroll.y + roomTop, end = w->DC.CursorMaxPos.y;
  const float height = std::max(1.0f, end - top), viewEnd = w->InnerRect.Max.y - w->WindowPadding.y;
  ImGui::SetCursorScreenPos(ImVec2(w->DC.CursorStartPos.x, std::min(top, viewEnd - height)));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_WindowBg));
  ImGui::BeginChild("##bottom strip", ImVec2(0.0f, height + w->WindowPadding.y), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

void UIWindow::endBottomStrip() {
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  w->DC.CursorMaxPos = ImVec2(stripCursorMax_.x, stripCursorMax_.y);
  w->DC.IdealMaxPos = ImVec2(stripIdealMax_.x, stripIdealMax_.y);
}

float UIWindow::proseWidth() const {
  const float paragraph = std::min(kProseFonts * ImGui::GetFontSize(), wrapAt_ - ImGui::GetStyle().WindowPadding.x);
  const float indent = ImGui::GetCursorPosX() - ImGui::GetCursorStartPos().x;
  return std::max(1.0f, std::max(controlsWidth_, paragraph) - indent);
}

void UIWindow::proseText(const std::string& text) {
  const float width = proseWidth();
  // The prose takes the width it wraps at, and none of the width its
  // controls are measured by: that keeps the wrap where the controls put it.
  proseRight_ = std::max(proseRight_, ImGui::GetCursorScreenPos().x + width);
  unmeasured([&] {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    wrappedText(text);
    ImGui::PopTextWrapPos();
  });
}

void UIWindow::unmeasured(const std::function<void()>& draw) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float maxX = w->DC.CursorMaxPos.x, idealX = w->DC.IdealMaxPos.x;
  draw();
  w->DC.CursorMaxPos.x = maxX;
  w->DC.IdealMaxPos.x = idealX;
}

void UIWindow::measureControls() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  ImGuiWindowTempData& dc = w->DC;
  controlsWidth_ = std::floor(std::max(dc.CursorMaxPos.x, dc.IdealMaxPos.x) - dc.CursorStartPos.x);
  dc.CursorMaxPos.x = std::max(dc.CursorMaxPos.x, proseRight_);
  proseRight_ = 0;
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
  noteBegun((windowFlags_ & ImGuiWindowFlags_AlwaysAutoResize) == 0);
  // An auto-sizing window's fields leave their labels room beside them, so
  // that it fits the room it has. Only prose wraps (proseText).
  const bool fitted = open && (windowFlags_ & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  if (fitted) {
    const float font = ImGui::GetFontSize(), room = wrapAt_ - ImGui::GetStyle().WindowPadding.x;
    ImGui::PushItemWidth(std::clamp(room - kLabelFonts * font, kFieldFontsAtLeast * font, kFieldFonts * font));
  }
  if (open) {
    onRenderContent();
    measureControls();
  }
  if (fitted) ImGui::PopItemWidth();
  ImGui::End();
  if (!visible_) {
    // Closed with the window's close button this frame.
    shown_ = false;
    onClose();
  }
}

namespace {

// The GUI window of an open popup once it has begun (a popup's window is
// named after its id, not its title).
ImGuiWindow* openPopupWindow(const std::string& title) {
  const ImGuiID id = ImGui::GetID(title.c_str());
  const ImVector<ImGuiPopupData>& open = ImGui::GetCurrentContext()->OpenPopupStack;
  for (int i = 0; i < open.Size; ++i)
    if (open[i].PopupId == id) return open[i].Window;
  return nullptr;
}

}  // namespace

void UIWindow::beginPopupFitting() {
  const WindowArea area = currentArea();
  ImGuiWindow* w = openPopupWindow(title_);
  takeUserMove(w, false);
  limitNextToFreeArea(area);
  settling_ = false;
  // Its first frame, hidden by the GUI, measures it at its place.
  if (!w || !w->WasActive) {
    measuring_ = kMeasuringFrames;
    if (place_) ImGui::SetNextWindowPos(ImVec2(place_->left, place_->top), ImGuiCond_Always);
    return;
  }
  const WindowVec2 size = neededSize(w, contentExtent(w), true, 0, {});
  const WindowRect place = standingPlace(area, size.x, size.y);
  // Through the one clamp at its whole size: whole where the free area holds
  // it (a drop at an edge, or over the exit button, shows it moved in, its
  // place kept); larger, moved in only as far as the size it shows must lie
  // inside (as it opens, hidden by the GUI in its first frame, its whole
  // size), and the rest scrolls.
  const WindowVec2 shown = w->Hidden ? size : WindowVec2{w->SizeFull.x, w->SizeFull.y};
  const auto fitted = [&](float width, float shownWidth) {
    return keptCornerRect({place.left, place.top, place.left + shownWidth, place.top + shown.y}, width, size.y, area);
  };
  WindowRect r = fitted(size.x, shown.x);
  // Cut shorter than its content, it scrolls: the bar comes beside the
  // items, moved in as far as that needs, never over their right edge (a
  // menu's check marks stand there).
  if (const float barred = size.x + ImGui::GetStyle().ScrollbarSize; r.height() < size.y)
    r = fitted(barred, std::max(shown.x, barred));
  ImGui::SetNextWindowPos(ImVec2(r.left, r.top), ImGuiCond_Always);
  // Sized as measured, as the plain windows are: the GUI would keep it
  // further inside the display than the free area asks.
  ImGui::SetNextWindowSize(ImVec2(r.width(), r.height()), ImGuiCond_Always);
  // Shown once it stands as the last frame had it, as a plain window.
  if (measuring_ > 0) {
    settling_ = r != rectOf(w);
    measuring_ = settling_ ? measuring_ - 1 : 0;
  }
}

void UIWindow::fitPopup() {
  noteBegun(false);
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushTextWrapPos(textWrapAt(currentArea().free.width(), style.WindowPadding.x, style.ScrollbarSize));
}

void UIWindow::endPopupFitting() { ImGui::PopTextWrapPos(); }

void UIPopupWindow::render() {
  if (openRequested) {
    ImGui::OpenPopup(title_.c_str());
    visible_ = true;
    // It first opens where it was asked for; then where it stands.
    const ImVec2 at = ImGui::GetMousePos();
    if (!place_ && ImGui::IsMousePosValid(&at)) position_ = {at.x, at.y};
    openRequested = false;
  }
  beginPopupFitting();
  if (ImGui::BeginPopup(title_.c_str(), 0)) {
    // Escape closes the menu, as any open menu does; a field being edited
    // in it takes the key first (it drops the edit).
    if (!ImGui::IsAnyItemActive() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
      ImGui::CloseCurrentPopup();
    fitPopup();
    onRenderContent();
    endPopupFitting();
    ImGui::EndPopup();
  } else {
    visible_ = false;
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

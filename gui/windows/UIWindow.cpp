#include "gui/windows/UIWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toast/Toast.h"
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

// The children a window with a footer draws its view and its footer in.
constexpr const char* kViewTag = "##view";
constexpr const char* kFooterTag = "##footer";

WindowRect rectOf(const ImGuiWindow* w) { return {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}; }
// Its whole rectangle: the size it opens at, also while collapsed to its title bar.
WindowRect wholeRectOf(const ImGuiWindow* w) {
  return {w->Pos.x, w->Pos.y, w->Pos.x + w->SizeFull.x, w->Pos.y + w->SizeFull.y};
}

// The child `frame` begins under `tag` right after it begins (null: none yet).
ImGuiWindow* childOf(const ImGuiWindow* frame, const char* tag) {
  if (!frame) return nullptr;
  const ImGuiID id = ImHashStr(tag, 0, frame->ID);
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->ParentWindow == frame && w->ChildId == id) return w;
  return nullptr;
}

// The content's extent as the last frame laid it out; collapsed, as it was
// laid out while it was last open (the GUI keeps that).
WindowVec2 contentExtent(const ImGuiWindow* w) {
  if (w->Collapsed) return {w->ContentSizeIdeal.x, w->ContentSizeIdeal.y};
  const ImGuiWindowTempData& dc = w->DC;
  return {std::floor(std::max(dc.CursorMaxPos.x, dc.IdealMaxPos.x) - dc.CursorStartPos.x),
          std::floor(std::max(dc.CursorMaxPos.y, dc.IdealMaxPos.y) - dc.CursorStartPos.y)};
}

// A scrolled view that still scrolls keeps its scroll at its new inner size
// `view`: content that shrank (a section closed) is made up beyond the
// view's far edge, so the GUI does not pull the scroll back and move what
// the user sees. Where the bar goes, nothing is made up and the GUI clamps
// the scroll: a window never hides content above with no bar to reach it.
void keepScroll(const ImGuiWindow* w, const ImVec2& view, const ScrollBars& bars) {
  const ImVec2 laidOut(std::floor(w->DC.CursorMaxPos.x - w->DC.CursorStartPos.x),
                       std::floor(w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y));
  const float x = w->Scroll.x + view.x, y = w->Scroll.y + view.y;
  const ImVec2 keep(bars.x && w->Scroll.x > 0 && x > laidOut.x ? x : 0.0f,
                    bars.y && w->Scroll.y > 0 && y > laidOut.y ? y : 0.0f);
  if (keep.x > 0 || keep.y > 0) ImGui::SetNextWindowContentSize(keep);
}

// The size of `frame` showing the content of its view (`view`: itself, or
// the child it scrolls in) whole, reaching at least `reservedRight` (in the
// view), with its footer (of that size) below and no scroll bar; a window
// the user may size keeps at least its own size (its content fills it).
WindowVec2 neededSize(const ImGuiWindow* frame, const ImGuiWindow* view, const WindowVec2& content,
                      const WindowVec2& footer, bool autoSize, float reservedRight, const ScrollBars& bars) {
  const ImVec2 pad = view->WindowPadding;
  const WindowVec2 whole{std::max({content.x + 2 * pad.x, std::ceil(reservedRight) + pad.x, footer.x}),
                         content.y + 2 * pad.y + frame->TitleBarHeight() + frame->MenuBarHeight() + footer.y};
  if (autoSize) return whole;
  const float bar = ImGui::GetStyle().ScrollbarSize;
  return {std::max(whole.x, frame->SizeFull.x - (bars.y ? bar : 0.0f)),
          std::max(whole.y, frame->SizeFull.y - (bars.x ? bar : 0.0f))};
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

// The least width of a window that always shows inside the free area, in
// font heights: its collapse arrow and the start of its title.
constexpr float kShownFontsAtLeast = 6.0f;

// The user moves `w` by its title bar.
bool draggedByUser(const ImGuiWindow* w) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  return w && g.MovingWindow && g.MovingWindow->RootWindow == w;
}

// A window that appears stays hidden this many frames at the most while its
// size settles.
constexpr int kMeasuringFrames = 4;

constexpr int kBarFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_HorizontalScrollbar |
                          ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar;

// Laid out as the GUI lays out a window it creates, not drawn and taking no input.
void hideThisFrame(ImGuiWindow* w) {
  w->HiddenFramesCannotSkipItems = 1;
  w->Hidden = true;
}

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
  // Its corner only: until it shows, at whatever size it settles at.
  const WindowRect first = takeFirstPlace(area, width, height);
  return {first.left, first.top, first.left, first.top};
}

void UIWindow::takeUserMove(const ImGuiWindow* w, bool keepsOwnSize, const WindowVec2& whole,
                            const LeastShown& least, const WindowArea& area) {
  if (!w || !w->WasActive || !place_) return;
  const WindowRect now = wholeRectOf(w);
  const bool moved = now.left != shownAt_.left || now.top != shownAt_.top;
  const bool sized = keepsOwnSize && !w->Collapsed && (now.width() != shownAt_.width() || now.height() != shownAt_.height());
  if (!moved && !sized) return;
  if (sized) {
    // The user's size, in every language.
    sizedByUser_ = true;
    ownSizes_.clear();
  }
  // Dropped: where it shows as let go, moved into the free area (collapsed:
  // its title bar), where the drag stopped it as at the screen's edge
  // (WindowFit.h). Only sized: its corner stays.
  const bool fits = w->Collapsed || (whole.x <= area.free.width() && whole.y <= area.free.height());
  const WindowRect stopped =
      w->Collapsed ? inReach(rectOf(w), {least.width, w->TitleBarHeight()}, area) : inReach(now, least, area);
  WindowRect at = moved ? droppedRect(stopped, fits, area) : *place_;
  // Open, what always shows of it shows: dropped lower, it is kept where it
  // shows, that far up.
  if (moved && !w->Collapsed && at.height() < std::min(least.height, now.height()))
    at.top = std::max(area.free.top, at.bottom - std::min(least.height, now.height()));
  // A window that keeps its own size keeps it (collapsed: the free area may
  // have cut what it shows); another takes its place at what shows there.
  // Collapsed, that is what shows once it opens there (its title bar is not
  // its size): below its corner where the free area has room, else moved up
  // as far as `least` needs, its corner kept.
  const float opens = std::max(at.height(), std::min(whole.y, std::max(least.height, area.free.bottom - at.top)));
  const WindowVec2 size = keepsOwnSize ? (w->Collapsed ? WindowVec2{place_->width(), place_->height()}
                                                       : WindowVec2{now.width(), now.height()})
                                       : WindowVec2{at.width(), w->Collapsed ? opens : at.height()};
  place_ = WindowRect{at.left, at.top, at.left + size.x, at.top + size.y};
}

void UIWindow::keepCollapsedTitleBar(const ImGuiWindow* w) {
  const bool collapsedNow = w && w->Collapsed;
  const bool collapses = collapsedNow && !collapsed_;
  collapsed_ = collapsedNow;
  if (!collapses || !w->WasActive || !place_) return;
  // Shown moved up from its corner (opened at the bottom edge), it would
  // drop back there under the pointer that clicked its arrow: where its title
  // bar shows is its corner now, at the size it took.
  place_ = WindowRect{shownAt_.left, shownAt_.top, shownAt_.left + place_->width(), shownAt_.top + place_->height()};
}

bool UIWindow::noteLanguage(bool keepsOwnSize) {
  const std::shared_ptr<i18n::Translator> translator = i18n::translator();
  std::string language = translator ? translator->currentLocale() : std::string();
  if (language == language_) return false;
  const std::string was = std::exchange(language_, std::move(language));
  if (!keepsOwnSize || sizedByUser_ || !place_) return false;
  if (!place_->empty()) ownSizes_[was] = {place_->width(), place_->height()};
  // Not shown yet: its first show measures it.
  if (ownSizes_.empty()) return false;
  // The own size it had there, or none: measured again at its corner.
  const auto own = ownSizes_.find(language_);
  const WindowVec2 size = own != ownSizes_.end() ? own->second : WindowVec2{};
  place_ = WindowRect{place_->left, place_->top, place_->left + size.x, place_->top + size.y};
  return own == ownSizes_.end();
}

void UIWindow::noteShown(const ImGuiWindow* w) {
  shownAt_ = wholeRectOf(w);
  // Hidden while it settles: its place waits until it shows. Given a corner
  // only (a position, or its own size measured again), it takes the size it
  // first shows at.
  if (w->Hidden || (place_ && !place_->empty())) return;
  const WindowRect corner = place_.value_or(shownAt_);
  place_ = WindowRect{corner.left, corner.top, corner.left + shownAt_.width(), corner.top + shownAt_.height()};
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
  return firstPlace(wanted, area, others, controls);
}

void UIWindow::showAt(const WindowRect& r, bool moves, bool sizes) {
  if (moves) ImGui::SetNextWindowPos(ImVec2(r.left, r.top), ImGuiCond_Always);
  if (sizes) ImGui::SetNextWindowSize(ImVec2(r.width(), r.height()), ImGuiCond_Always);
}

int UIWindow::placeBeforeBegin(int flags, bool footer) {
  const bool autoSize = (flags & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  const WindowArea area = currentArea();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGuiWindow* w = ImGui::FindWindowByName(title_.c_str());
  const bool remeasure = noteLanguage(!autoSize) && w;
  // What the last frame laid out: its view's content, and its size showing
  // that whole.
  const ImGuiWindow* view = hasFooter() ? childOf(w, kViewTag) : nullptr;
  if (!view) view = w;
  const WindowVec2 content = w ? contentExtent(view) : WindowVec2{};
  // Its footer, at its widest, is as wide as its widest piece; its pieces
  // stand on the lowest lines the frame's width holds (at its place, whether
  // the free area cuts it or not), so that its height depends on nothing
  // the program does.
  const std::vector<FooterPiece> pieces = hasFooter() ? footerPieces() : std::vector<FooterPiece>{};
  float widestPiece = 0;
  for (const FooterPiece& p : pieces) widestPiece = std::max(widestPiece, p.width);
  const float footerPadding = 2 * style.WindowPadding.x;
  const float footerWidth = pieces.empty() ? 0.0f : widestPiece + footerPadding;
  const auto neededWith = [&](float footerHeight) {
    return w ? neededSize(w, view, content, {footerWidth, footerHeight}, autoSize, reservedRight_, bars_)
             : WindowVec2{};
  };
  const WindowVec2 withoutFooter = neededWith(0.0f);
  const bool keepsBarRoom = autoSize;
  const float frameWidth =
      withoutFooter.x + (keepsBarRoom && !(flags & ImGuiWindowFlags_NoScrollbar) ? style.ScrollbarSize : 0.0f);
  footerRows_ = layOutFooter(pieces, std::floor(frameWidth - footerPadding) - 1.0f, style.ItemSpacing.x,
                             style.ItemSpacing.y);
  footerRoom_ = pieces.empty() ? 0.0f : std::ceil(footerRows_.height + 2 * style.WindowPadding.y);
  // A footer that stands whenever the window does is part of its size; one
  // that comes and goes takes the view's bottom rows while it shows.
  const bool footerInFrame = hasFooter() && !footerComesAndGoes();
  // What always shows of it once open: the start of its title bar, its
  // title bar and a row of its view (a button's height, between the view's
  // paddings), and its footer's room.
  const float titleAndRow = (w ? w->TitleBarHeight() + w->MenuBarHeight() : ImGui::GetFrameHeight()) +
                            2 * style.WindowPadding.y + ImGui::GetFrameHeight();
  const LeastShown least = leastShown(kShownFontsAtLeast * ImGui::GetFontSize(), titleAndRow,
                                      w ? withoutFooter.y : titleAndRow, footerRoom_);
  WindowVec2 needed = footerInFrame ? neededWith(footerRoom_) : withoutFooter;
  // A footer that comes and goes has its row of the view above it.
  if (w && hasFooter() && !footerInFrame) needed.y = std::max(needed.y, least.height);
  // Where the user dragged it, whatever it shows as in this frame.
  takeUserMove(w, !autoSize, needed, least, area);
  keepCollapsedTitleBar(w);
  limitNextToFreeArea(area);
  // Not drawn last frame: it appears, hidden while its size settles.
  const bool fresh = !w || !w->WasActive;
  if (fresh) measuring_ = kMeasuringFrames;
  settling_ = false;
  // Also in the frame of a release: it lands on the item pressed.
  bool held = measuring_ == 0 && ImGui::IsAnyMouseDown();
  for (int button = 0; measuring_ == 0 && button < ImGuiMouseButton_COUNT; ++button)
    held = held || ImGui::IsMouseReleased(button);
  // Its own size in a language it has not shown in: laid out again at its
  // given size and measured, as it first showed, at its place.
  if (remeasure) {
    measuring_ = kMeasuringFrames;
    controlsWidth_ = 0;  // its prose, too, wraps as at its first show
  }
  WindowFitInput in;
  in.held = held;
  in.dragged = held && draggedByUser(w);
  in.userSized = !autoSize;
  in.shown = bars_;
  in.scrollBar = (flags & ImGuiWindowFlags_NoScrollbar) ? 0.0f : style.ScrollbarSize;
  in.scrollsSideways = autoSize;
  in.keepsBarRoom = keepsBarRoom;
  in.paddingX = style.WindowPadding.x;
  // The room its content is laid out for, taken with its place: the
  // program's window changing size later leaves its width as it is.
  if (!place_) room_ = layoutRoom(slot_, area);
  in.room = room_;
  // Moved in only as far as what always shows of it needs.
  in.least = least;
  in.footerOverView = footer && !footerInFrame ? footerRoom_ : 0.0f;
  if (!w || remeasure) {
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
    in.place = place_.value_or(in.current);
    if (remeasure) {
      // At its corner, cut where the free area ends: another language is a
      // choice of the user, and keeps the corner.
      in.userSized = false;
      in.place = {in.current.left, in.current.top, in.current.left + 1, in.current.top + 1};
    }
  } else {
    in.current = wholeRectOf(w);
    in.neededWidth = needed.x;
    in.neededHeight = needed.y;
    in.reservedWidth = reservedRight_ > 0 ? std::ceil(reservedRight_) + view->WindowPadding.x : 0.0f;
    if (w->Collapsed) in.collapsedHeight = w->TitleBarHeight();
    // A first place for the width it shows: an auto-sizing window keeps its
    // vertical bar's room beside its content.
    in.place = standingPlace(area, needed.x + (in.keepsBarRoom ? in.scrollBar : 0.0f), needed.y);
  }
  const WindowFit fit = fitWindow(in, area);
  const WindowRect& r = fit.rect;
  if (!fresh && !w->Collapsed && view == w) {
    const float bar = style.ScrollbarSize;
    const ImVec2 pad = w->WindowPadding;
    keepScroll(w,
               ImVec2(r.width() - (fit.bars.y ? bar : 0.0f) - 2 * pad.x,
                      r.height() - w->TitleBarHeight() - w->MenuBarHeight() - (fit.bars.x ? bar : 0.0f) - 2 * pad.y),
               fit.bars);
  }
  // Where it shows: set where it changed, and always where it appears (an
  // auto-sizing window is always given its size: the GUI would fit it to
  // its content, past the free area and while a button is held; collapsed,
  // that is the size it opens at).
  const bool moves = fresh || remeasure || r.left != in.current.left || r.top != in.current.top;
  const bool sizes = fresh || remeasure || autoSize || r.width() != in.current.width() || r.height() != in.current.height();
  showAt(r, moves, sizes);
  // Shown once it stands as the last frame had it (its content measured at
  // that size), or after a few frames at the most.
  if (measuring_ > 0) {
    settling_ = fresh || remeasure || r != in.current || fit.bars != bars_;
    measuring_ = settling_ ? measuring_ - 1 : 0;
  }
  bars_ = fit.bars;
  wrapAt_ = fit.wrapAt;
  if (view != w) return (flags & ~kBarFlags) | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  return (flags & ~kBarFlags) | barFlags(bars_);
}

void UIWindow::noteBegun() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // As the GUI hides a window it creates: laid out, not drawn, no input.
  if (settling_) hideThisFrame(w);
  noteShown(w);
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

void UIWindow::renderContent(const std::function<void()>& draw) {
  // An auto-sizing window's fields leave their labels room beside them, so
  // that it fits the room it has. Only prose wraps (proseText).
  const bool fitted = (windowFlags_ & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  if (fitted) {
    const float font = ImGui::GetFontSize(), room = wrapAt_ - ImGui::GetStyle().WindowPadding.x;
    ImGui::PushItemWidth(std::clamp(room - kLabelFonts * font, kFieldFontsAtLeast * font, kFieldFonts * font));
  }
  draw();
  if (fitted) ImGui::PopItemWidth();
}

void UIWindow::renderMeasuredContent() {
  // Made anew each frame the content is laid out; collapsed, kept.
  reservedRight_ = 0;
  renderContent([this] { onRenderContent(); });
  measureControls();
}

void UIWindow::renderViewAndFooter(bool footer) {
  ImGuiWindow* frame = ImGui::GetCurrentWindow();
  const ImGuiStyle& style = ImGui::GetStyle();
  // The footer's room, as this frame's placement laid it out: the view
  // above it keeps its top and scroll, its bottom rows under the footer.
  const float footerRoom = footer ? footerRoom_ : 0.0f;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 view(avail.x, std::max(1.0f, std::floor(avail.y - footerRoom)));
  if (const ImGuiWindow* v = childOf(frame, kViewTag); v && v->WasActive)
    keepScroll(v,
               ImVec2(view.x - (bars_.y ? style.ScrollbarSize : 0.0f) - 2 * v->WindowPadding.x,
                      view.y - (bars_.x ? style.ScrollbarSize : 0.0f) - 2 * v->WindowPadding.y),
               bars_);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::BeginChild(kViewTag, view, false, barFlags(bars_) | ImGuiWindowFlags_AlwaysUseWindowPadding);
  renderMeasuredContent();
  ImGui::EndChild();
  if (!footer) return;
  // Right below the view, in the room left at the frame's bottom, below a
  // line across the frame.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + view.y));
  ImGui::BeginChild(kFooterTag, ImVec2(avail.x, footerRoom), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                        ImGuiWindowFlags_AlwaysUseWindowPadding);
  const ImGuiWindow* strip = ImGui::GetCurrentWindow();
  strip->DrawList->AddLine(strip->Pos, ImVec2(strip->Pos.x + strip->Size.x, strip->Pos.y),
                           ImGui::GetColorU32(ImGuiCol_Separator));
  const ImVec2 origin = ImGui::GetCursorPos();
  footerOrigin_ = {origin.x, origin.y};
  renderContent([this] { onRenderFooter(); });
  ImGui::EndChild();
  // The toasts stand clear of it while it shows.
  if (!frame->Hidden) {
    const ImVec2 at = ImGui::GetItemRectMin(), end = ImGui::GetItemRectMax();
    keepToastsClearOf(at.x, at.y, end.x, end.y);
  }
}

FooterPlace UIWindow::footerPiece(std::size_t index) {
  if (index >= footerRows_.places.size()) return {};
  const FooterPlace& p = footerRows_.places[index];
  ImGui::SetCursorPos(ImVec2(footerOrigin_.x + p.x, footerOrigin_.y + p.y));
  return p;
}

void UIWindow::render() {
  if (!visible_) return;
  // Asked once: the footer the frame is sized for is the one drawn.
  const bool footer = hasFooter() && footerShown();
  const int flags = placeBeforeBegin(windowFlags_, footer);
  if (!shown_) {
    shown_ = true;
    onShow();
  }
  if (bringForward_) ImGui::SetNextWindowFocus();
  bringForward_ = false;
  // A frame with a view and a footer: they take its whole inside.
  if (hasFooter()) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  const bool open = ImGui::Begin(title_.c_str(), &visible_, flags);
  if (hasFooter()) ImGui::PopStyleVar();
  noteBegun();
  if (open && hasFooter()) renderViewAndFooter(footer);
  else if (open) renderMeasuredContent();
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
  limitNextToFreeArea(area);
  settling_ = false;
  // Its first frame, hidden by the GUI, measures it.
  if (!w || !w->WasActive) {
    measuring_ = kMeasuringFrames;
    return;
  }
  const WindowVec2 size = neededSize(w, w, contentExtent(w), {}, true, 0, {});
  takeUserMove(w, false, size, {}, area);
  const WindowRect place = standingPlace(area, size.x, size.y);
  // Moved in as far as its whole size needs: a menu shows all it can.
  WindowRect r = standingRect(place, size.x, size.y, {size.x, size.y}, area);
  // Cut shorter than its content, it scrolls: the bar comes beside the
  // items, moved in as far as that needs, never over their right edge (a
  // menu's check marks stand there).
  if (const float barred = size.x + ImGui::GetStyle().ScrollbarSize; r.height() < size.y)
    r = standingRect({place.left, place.top, place.left + std::max(place.width(), barred), place.bottom}, barred,
                     size.y, {barred, size.y}, area);
  // Sized as measured, as the plain windows are: the GUI would keep it
  // further inside the display than the free area asks.
  showAt(r, true, true);
  // Shown once it stands as the last frame had it, as a plain window.
  if (measuring_ > 0) {
    settling_ = r != rectOf(w);
    measuring_ = settling_ ? measuring_ - 1 : 0;
  }
}

void UIWindow::fitPopup() {
  noteBegun();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushTextWrapPos(textWrapAt(currentArea().free.width(), style.WindowPadding.x, style.ScrollbarSize));
}

void UIWindow::endPopupFitting() { ImGui::PopTextWrapPos(); }

void UIPopupWindow::render() {
  if (openRequested) {
    ImGui::OpenPopup(title_.c_str());
    visible_ = true;
    // At the pointer (on the button that opened it), every time: a menu
    // keeps no place once closed.
    const ImVec2 at = ImGui::GetMousePos();
    if (ImGui::IsMousePosValid(&at)) position_ = {at.x, at.y};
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
    place_.reset();
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

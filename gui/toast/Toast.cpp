#include "gui/toast/Toast.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toast/ToastQueue.h"
#include "gui/windows/ProseWrap.h"
#include "platform/FileDialogs.h"
#include "i18n/Translator.h"

namespace norg::robot_platforms::tarnwell::gui {

namespace {

constexpr float kFullOpacity = 0.8f;

std::mutex g_queueMutex;
ToastQueue g_queue;
// What the stack keeps clear of in this GUI frame's pass; UI thread only.
std::vector<ToastBox> g_clearOf;
int g_clearOfFrame = -1;

// The rectangles kept clear in this GUI frame (those of an earlier frame,
// whose pass never came, are dropped).
std::vector<ToastBox>& clearOfThisFrame() {
  if (g_clearOfFrame != ImGui::GetFrameCount()) g_clearOf.clear();
  g_clearOfFrame = ImGui::GetFrameCount();
  return g_clearOf;
}
std::mutex g_clockMutex;
std::function<std::int64_t()> g_clock;

struct KindStyle {
  const char* icon;   // icon-font glyph, UTF-8; null for none
  ImVec4 colour;
  const char* title;  // English; also the key in the "common" namespace
};

KindStyle styleOf(ToastKind kind) {
  switch (kind) {
    case ToastKind::Success: return {"\xEF\x81\x98", {0.f, 1.f, 0.f, 1.f}, "Success"};     // U+F058
    case ToastKind::Warning: return {"\xEF\x81\xB1", {1.f, 1.f, 0.f, 1.f}, "Warning"};     // U+F071
    case ToastKind::Error: return {"\xEF\x81\xAA", {1.f, 0.f, 0.f, 1.f}, "Error"};         // U+F06A
    case ToastKind::Info: return {"\xEF\x81\x9A", {0.f, 157.f / 255.f, 1.f, 1.f}, "Info"};  // U+F05A
    case ToastKind::None: break;
  }
  return {nullptr, {}, nullptr};
}

constexpr const char* kCloseGlyph = "\xEF\x80\x8D";  // U+F00D

// A cut at the buffer's end must not leave half a UTF-8 sequence behind.
void dropIncompleteUtf8Tail(char* s, std::size_t len) {
  std::size_t i = len;
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
  if (i == 0) return;
  const auto lead = static_cast<unsigned char>(s[i - 1]);
  std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (len - (i - 1) < need) s[i - 1] = '\0';
}

// Copies text into a zero-terminated buffer of `size` bytes, cut at a
// whole UTF-8 character.
void copyCut(char* out, std::size_t size, std::string_view text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  if (n < text.size()) dropIncompleteUtf8Tail(out, n);
}

void setContent(Toast& t, std::string_view text) { copyCut(t.content, Toast::kContentSize, text); }

// Title in the current UI language when a catalogue for it is loaded.
std::string titleText(const char* title) {
  const auto t = i18n::translator();
  if (t && t->hasCatalogue(t->currentLocale(), "common")) return t->translate(title, "common");
  return title;
}

// Stored bit -> named flag. The stored word keeps the newer library's layout,
// where bits 16 and 17 are the two navigation flags; in the library built here
// those bits mean "always use window padding" and nothing.
constexpr struct {
  std::uint32_t stored;
  int named;
} kFlagBits[] = {
    {1u << 0, ImGuiWindowFlags_NoTitleBar},
    {1u << 1, ImGuiWindowFlags_NoResize},
    {1u << 2, ImGuiWindowFlags_NoMove},
    {1u << 3, ImGuiWindowFlags_NoScrollbar},
    {1u << 4, ImGuiWindowFlags_NoScrollWithMouse},
    {1u << 5, ImGuiWindowFlags_NoCollapse},
    {1u << 6, ImGuiWindowFlags_AlwaysAutoResize},
    {1u << 7, ImGuiWindowFlags_NoBackground},
    {1u << 8, ImGuiWindowFlags_NoSavedSettings},
    {1u << 9, ImGuiWindowFlags_NoMouseInputs},
    {1u << 10, ImGuiWindowFlags_MenuBar},
    {1u << 11, ImGuiWindowFlags_HorizontalScrollbar},
    {1u << 12, ImGuiWindowFlags_NoFocusOnAppearing},
    {1u << 13, ImGuiWindowFlags_NoBringToFrontOnFocus},
    {1u << 14, ImGuiWindowFlags_AlwaysVerticalScrollbar},
    {1u << 15, ImGuiWindowFlags_AlwaysHorizontalScrollbar},
    {1u << 16, ImGuiWindowFlags_NoNavInputs},
    {1u << 17, ImGuiWindowFlags_NoNavFocus},
};

// A toast's window as the pass lays it out, worked out from its content
// alone before it is drawn: the stack is placed from these sizes, and each
// window is given its own, so none shows the size of a toast drawn before it.
struct ToastLayout {
  float width = 0, height = 0;
  float closeX = 0;  // window-local x of the close button
};

// The name every toast's window starts with.
constexpr const char* kToastWindowName = "##TOAST";

// A press held on a control of another window: a toast that comes over the
// control meanwhile takes none of the pointer, so that the release still
// lands where the press did.
bool pressHeldOutsideToasts() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.ActiveId == 0 || !g.ActiveIdWindow || !ImGui::IsAnyMouseDown()) return false;
  return std::strncmp(g.ActiveIdWindow->RootWindow->Name, kToastWindowName, std::strlen(kToastWindowName)) != 0;
}

ToastLayout layoutOf(const Toast& toast, float wrap) {
  const ImGuiStyle& gui = ImGui::GetStyle();
  const KindStyle style = styleOf(toast.kind);
  const ImVec2 pad = gui.WindowPadding;
  float lineEnd = pad.x;  // the heading's end, where the close button follows
  if (style.icon) lineEnd += ImGui::CalcTextSize(style.icon).x + gui.ItemSpacing.x;
  if (toast.title[0] != '\0') lineEnd += ImGui::CalcTextSize(toast.title).x + gui.ItemSpacing.x;
  const float closeWidth = ImGui::CalcTextSize(kCloseGlyph).x + gui.FramePadding.x * 2.f;
  const float textWidth = std::min(std::ceil(ImGui::CalcTextSize(toast.content).x), wrap - pad.x);
  ToastLayout out;
  out.width = std::ceil(std::max(lineEnd + gui.ItemSpacing.x + closeWidth + pad.x, textWidth + 2.f * pad.x));
  out.closeX = out.width - pad.x - closeWidth;
  // The heading's line is as high as the close button; the text wraps at `wrap`.
  const bool headed = style.icon || toast.title[0] != '\0';
  const float heading = ImGui::GetFontSize() + gui.FramePadding.y * 2.f + gui.ItemSpacing.y;
  const float gap = headed && toast.content[0] != '\0' ? 5.f : 0.f;
  const float text = ui::wrappedTextSize(toast.content, std::max(1.f, wrap - pad.x)).y;
  out.height = std::ceil(pad.y + heading + gap + text + pad.y);
  return out;
}

// The close button stands in a window of its own over the toast's body, the
// one part of a toast that takes clicks.
bool closeButton(const char* toastName, ImVec2 at, int extraFlags) {
  char name[60];
  std::snprintf(name, sizeof name, "%s.close", toastName);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.f, 0.f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.f, 1.f));
  ImGui::SetNextWindowPos(at, ImGuiCond_Always);
  ImGui::Begin(name, nullptr, toastWindowFlags(Toast::kWindowFlags) | ImGuiWindowFlags_NoBackground | extraFlags);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  const bool closed = ImGui::Button(kCloseGlyph);
  ImGui::End();
  ImGui::PopStyleVar(2);
  return closed;
}

// The opacity a toast is drawn with: it fades in over its first drawn
// frames and out by its age, so one held under the pointer while it faded
// in does not stay faint.
float drawnOpacity(const Toast& toast, std::int64_t now) {
  const ToastState state = toast.phase();
  const float drawnMs = toast.firstShownAt ? static_cast<float>(now - *toast.firstShownAt) / 10000.f : 0.f;
  const float fadeIn = std::clamp(drawnMs / Toast::kFadeMs, 0.f, 1.f) * kFullOpacity;
  return std::min(state.phase == ToastPhase::FadingIn ? kFullOpacity : state.opacity, fadeIn);
}

}  // namespace

Toast::Toast(ToastKind k, std::int32_t duration, const char* format, ...)
    : kind(k), durationMs(duration), createdAt(toastNow()) {
  // With the content, which its caller has just made in the language in force.
  if (const char* heading = styleOf(kind).title) copyCut(title, kTitleSize, titleText(heading));
  if (!format) return;
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(content, kContentSize, format, ap);
  va_end(ap);
  if (n < 0) {
    content[0] = '\0';
  } else if (static_cast<std::size_t>(n) >= kContentSize) {
    dropIncompleteUtf8Tail(content, kContentSize - 1);
  }
}

Toast Toast::text(ToastKind k, std::int32_t duration, std::string_view text) {
  Toast t(k, duration);
  setContent(t, text);
  return t;
}

ToastState Toast::phase() const {
  const std::int64_t e = shownMs();
  const std::int64_t d = durationMs;
  if (e > d + 2 * kFadeMs) return {ToastPhase::Expired, 0.f};
  if (e > d + kFadeMs)
    return {ToastPhase::FadingOut, (1.f - static_cast<float>(e - kFadeMs - d) / kFadeMs) * kFullOpacity};
  if (e > kFadeMs) return {ToastPhase::Shown, kFullOpacity};
  return {ToastPhase::FadingIn, static_cast<float>(e) / kFadeMs * kFullOpacity};
}

std::string toastWindowName(const Toast& toast) {
  return kToastWindowName + std::to_string(toast.serial);
}

int toastWindowFlags(std::uint32_t stored) {
  int flags = 0;
  for (const auto& bit : kFlagBits)
    if (stored & bit.stored) flags |= bit.named;
  return flags;
}

std::int64_t toastNow() {
  {
    std::lock_guard lock(g_clockMutex);
    if (g_clock) return g_clock();
  }
  // It stands still while a file dialog is open: the stack is behind it.
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<Ticks>(now - qz::varnelcore::tools::remote::platform::timeInFileDialogs()).count();
}

void setToastClock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_clockMutex);
  g_clock = std::move(clock);
}

void pushToast(const Toast& toast) {
  std::lock_guard lock(g_queueMutex);
  g_queue.push(toast);
}

void removeToast(std::size_t index) {
  std::lock_guard lock(g_queueMutex);
  g_queue.remove(index);
}

void withdrawToasts(std::uint8_t subject) {
  std::lock_guard lock(g_queueMutex);
  g_queue.withdraw(subject);
}

std::size_t toastCount() {
  std::lock_guard lock(g_queueMutex);
  return g_queue.size();
}

std::vector<Toast> toastSnapshot() {
  std::lock_guard lock(g_queueMutex);
  return g_queue.toasts();
}

void clearToasts() {
  std::lock_guard lock(g_queueMutex);
  g_queue.clear();
}

void keepToastsClearOf(float left, float top, float right, float bottom) {
  clearOfThisFrame().push_back({left, top, right, bottom});
}

void renderToasts(float rightInset, std::optional<ToastPointer> pointer) {
  std::lock_guard lock(g_queueMutex);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImGuiStyle& gui = ImGui::GetStyle();
  // An open popup or modal stays in front of the toasts and keeps its clicks:
  // the GUI hands a click to the front window under the pointer, and a click
  // on a toast closes a popup or, under a modal, goes nowhere.
  const ImVector<ImGuiPopupData>& popups = ImGui::GetCurrentContext()->OpenPopupStack;
  // Nor does a toast take the pointer from a control pressed in a window:
  // the release must reach that control.
  const int inputFlags = popups.empty() && !pressHeldOutsideToasts() ? 0 : ImGuiWindowFlags_NoMouseInputs;
  // The windows drawn before the toasts this frame took the pointer: it
  // rests on one of their controls, which a click on the toast reaches, so
  // the toast must not stay there.
  const bool onControlBeneath = ImGui::GetCurrentContext()->HoveredId != 0;
  if (!popups.empty() || onControlBeneath) pointer.reset();
  const std::int64_t now = toastNow();
  g_queue.begin(now, pointer ? pointer->x : -FLT_MAX, pointer ? pointer->y : -FLT_MAX);
  const float wrap = vp->Size.x / 3.f;
  const ToastRoom room{vp->Pos.x + vp->Size.x - rightInset, vp->Pos.y + vp->Size.y - kToastDefaultInset,
                       vp->Size.y - 2.f * kToastDefaultInset, gui.ScrollbarSize, std::exchange(clearOfThisFrame(), {})};
  const std::vector<PlacedToast> placed = g_queue.arrange(
      [wrap](const Toast& t) {
        const ToastLayout l = layoutOf(t, wrap);
        return ToastSize{l.width, l.height};
      },
      room);
  std::optional<std::size_t> closedIndex;
  for (const PlacedToast& place : placed) {
    const std::size_t i = place.index;
    // An open popup, drawn in front of the stack, hides what it overlaps.
    for (const ImGuiPopupData& popup : popups)
      if (popup.Window && popup.Window->Active &&
          popup.Window->Rect().Overlaps(ImRect(place.box.left, place.box.top, place.box.right, place.box.bottom)))
        g_queue.covered(i);
    const Toast& toast = g_queue.at(i);
    const float opacity = drawnOpacity(toast, now);
    const ToastLayout layout = layoutOf(toast, wrap);
    // The body lets clicks through to what lies beneath; a scrolling one
    // keeps them for its scroll bar.
    int flags = toastWindowFlags(toast.windowFlags) | inputFlags;
    if (place.scrolls)
      flags = (flags & ~ImGuiWindowFlags_NoScrollbar) | ImGuiWindowFlags_AlwaysVerticalScrollbar;
    else
      flags |= ImGuiWindowFlags_NoMouseInputs;
    const std::string name = toastWindowName(toast);
    ImGui::SetNextWindowBgAlpha(opacity);
    ImGui::SetNextWindowPos(ImVec2(place.box.right, place.box.bottom), ImGuiCond_Always, ImVec2(1.f, 1.f));
    ImGui::SetNextWindowSize(ImVec2(place.box.width(), place.box.height()), ImGuiCond_Always);
    ImGui::Begin(name.c_str(), nullptr, flags);
    // In front of every plain window: a notice may cover a window for its
    // few seconds, never the other way round.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::PushTextWrapPos(wrap);

    const KindStyle style = styleOf(toast.kind);
    const bool headed = style.icon || toast.title[0] != '\0';
    if (style.icon) {
      ImVec4 c = style.colour;
      c.w = opacity;
      ImGui::PushStyleColor(ImGuiCol_Text, c);
      ImGui::TextUnformatted(style.icon);
      ImGui::PopStyleColor();
      ImGui::SameLine();
    }
    if (toast.title[0] != '\0') {
      ImGui::TextUnformatted(toast.title);
      ImGui::SameLine();
    }
    ImGui::SetCursorPosX(layout.closeX);
    // Where the button stands unscrolled: a scrolling toast keeps it in view.
    const ImVec2 closeAt(ImGui::GetWindowPos().x + layout.closeX, ImGui::GetWindowPos().y + ImGui::GetCursorPosY());
    // The close button's place, kept free for the window that takes its click.
    ImGui::Dummy(ImVec2(ImGui::CalcTextSize(kCloseGlyph).x + gui.FramePadding.x * 2.f, ImGui::GetFrameHeight()));

    if (headed && toast.content[0] != '\0') ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5.f);
    ui::wrappedText(toast.content);  // never a format: content may hold '%'

    ImGui::PopTextWrapPos();
    ImGui::End();
    if (closeButton(name.c_str(), closeAt, inputFlags)) closedIndex = i;
  }
  // Removed after the pass, so that the indices above stay as they are.
  if (closedIndex) g_queue.remove(*closedIndex);
  // Innermost popup last, so each stays in front of the one it opened from.
  for (const ImGuiPopupData& popup : popups)
    if (popup.Window) ImGui::BringWindowToDisplayFront(popup.Window);
}

}  // namespace norg::robot_platforms::tarnwell::gui

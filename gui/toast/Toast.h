#pragma once
// Toast notifications: short notices in the bottom right corner of the window
// that fade in, stay, fade out and disappear. Any thread pushes into one
// process-wide queue; the front end draws it once per frame on the UI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norg::robot_platforms::tarnwell::gui {

enum class ToastKind : std::uint8_t { None = 0, Success = 1, Warning = 2, Error = 3, Info = 4 };

// Who a toast speaks for: the result of the user's own action (a transfer, an
// export, a recording, a command), an event of the device, or the link's news.
// The device's events give the others their place.
enum class ToastSource : std::uint8_t { Action = 0, Event = 1, Link = 2 };

enum class ToastPhase { FadingIn, Shown, FadingOut, Expired };

struct ToastState {
  ToastPhase phase;
  float opacity;  // 0 when expired
};

// Toast::subject: what a toast tells of, where newer news makes an older
// toast untrue.
inline constexpr std::uint8_t kNoToastSubject = 0;
inline constexpr std::uint8_t kLinkToastSubject = 1;     // the link's loss and its reconnect
inline constexpr std::uint8_t kConnectToastSubject = 2;  // why the last connect failed

struct Toast {
  static constexpr std::size_t kContentSize = 4096;
  static constexpr std::size_t kTitleSize = 64;
  // No title bar, resize, scroll bar, collapse; auto-resize; no focus on appearing,
  // no bring-to-front on focus, no keyboard navigation. Stored in the newer
  // GUI library's bit layout (navigation in bits 16-17); toastWindowFlags()
  // turns it into the flags of the library we build against.
  static constexpr std::uint32_t kWindowFlags = 0x3306B;
  static constexpr int kFadeMs = 150;

  std::uint32_t windowFlags = kWindowFlags;
  ToastKind kind = ToastKind::None;
  char content[kContentSize] = {};  // zero-terminated, at most 4095 bytes
  // The kind's title, made with the toast in the language then in force, as
  // its content is: a toast speaks one language while it stands, whatever
  // language the user picks meanwhile. Empty for a kind without one.
  char title[kTitleSize] = {};
  std::int32_t durationMs = 0;      // fully shown time
  std::int64_t createdAt = 0;       // 100 ns ticks of the toast clock
  ToastSource source = ToastSource::Action;
  // What it tells of, where newer news makes an older toast untrue (one of
  // the subjects above); none: a device's event tells of its text.
  std::uint8_t subject = kNoToastSubject;
  // The link to the device is gone: the device's events told before it are
  // news of a link that no longer is.
  bool endsDeviceEvents = false;
  // Given by the queue at push, one per toast of the process: its window's
  // name, which no push or removal of another toast changes.
  std::uint64_t serial = 0;
  // Its age: the time it stood in view, not held under the pointer. It shows
  // its whole time however long it waited.
  std::int64_t shownTicks = 0;
  // The time the pointer held it in view.
  std::int64_t heldTicks = 0;
  // When it was first drawn; none while it waits.
  std::optional<std::int64_t> firstShownAt;

  // printf-style; a finished text (translation, path) must go through "%s" or
  // through text() below, never as the format itself.
  Toast(ToastKind kind, std::int32_t durationMs, const char* format = nullptr, ...)
      __attribute__((format(printf, 4, 5)));
  // The text shown as it is, percent signs included.
  static Toast text(ToastKind kind, std::int32_t durationMs, std::string_view text);

  // By its age (shownTicks).
  ToastState phase() const;
  std::int64_t shownMs() const { return shownTicks / 10000; }
};

// The GUI window a toast is drawn in, named by its serial: a toast pushed or
// closed meanwhile leaves the name, and so a press held on its close button
// (the window of that name with ".close"), as it was.
std::string toastWindowName(const Toast& toast);

// Distance of the toasts from the window's right and bottom edges.
constexpr float kToastDefaultInset = 20.f;

// The GUI window flags for a stored flag word (Toast::windowFlags), bit by
// bit through the library's named flags; bits without a meaning are dropped.
int toastWindowFlags(std::uint32_t stored);

// The clock of the toasts: 100 ns ticks of the steady clock, which no change
// of the system time moves, less the time spent in file dialogs: a toast
// stands behind one unread. Tests may inject their own; an empty function
// restores the steady clock.
std::int64_t toastNow();
void setToastClock(std::function<std::int64_t()> clock);

// Appends a copy of the toast. Any thread.
void pushToast(const Toast& toast);

// Pushes toasts of a finished text (shown as it is): `constexpr TextToasts
// toast{5000};` then toast(kind, text), or toast(kind, ms, text) for another
// duration.
struct TextToasts {
  std::int32_t durationMs;
  void operator()(ToastKind kind, std::string_view text) const { pushToast(Toast::text(kind, durationMs, text)); }
  void operator()(ToastKind kind, std::int32_t ms, std::string_view text) const {
    pushToast(Toast::text(kind, ms, text));
  }
};
// The pointer in window coordinates, where the toasts may take it: over the
// program's window, with that window in front.
struct ToastPointer {
  float x = 0, y = 0;
};

// Draws and ages the queue; UI thread, inside a GUI frame. The toasts'
// right edge stays rightInset pixels from the window's right edge, so they
// never cover what the caller keeps along that edge. The stack's rule is
// ToastQueue's. A click on a toast's body goes to what lies beneath it; only
// its close button takes one. The queue holds while `pointer` rests on a
// toast, not on a control of a window beneath: the caller asks the window
// system where the pointer is each frame, since the GUI's own position is
// the last one it heard of and stays inside the window after the pointer
// left it. None (the pointer elsewhere) never holds.
void renderToasts(float rightInset = kToastDefaultInset, std::optional<ToastPointer> pointer = std::nullopt);
// Until the next renderToasts, the stack stands clear of this rectangle
// (window coordinates): a window's footer drawn in this frame, whose Cancel
// or Generate a toast must never cover. UI thread.
void keepToastsClearOf(float left, float top, float right, float bottom);
// Queue inspection and reset, for the tests and for shutdown.
// Removes one entry; later entries keep their order. Any thread.
void removeToast(std::size_t index);
// Removes every toast of that subject, shown or not: what it told is no
// longer true. Any thread.
void withdrawToasts(std::uint8_t subject);
std::size_t toastCount();
std::vector<Toast> toastSnapshot();
void clearToasts();

}  // namespace norg::robot_platforms::tarnwell::gui

#pragma once

#include <vector>

namespace varnel::test {

// An X server resets when its last client leaves and refuses connections for
// a moment; tests that open and close windows in a row hold one extra
// connection for the life of the process (opened with retries). False when
// no display could be reached.
bool holdDisplayConnection();

// What a window asks of the window manager: its minimum size (0 x 0 when it
// asks for none) and its icon (_NET_WM_ICON: width, height, ARGB pixels).
struct WindowManagerHints {
  int minWidth = 0;
  int minHeight = 0;
  std::vector<unsigned long> icon;
};
WindowManagerHints readWindowManagerHints(unsigned long window);

// A point of the screen, in root coordinates.
struct ScreenPoint {
  int x = 0, y = 0;
};
// A point of the screen well away from the window: a corner of the screen
// the window does not reach.
ScreenPoint pointOutside(unsigned long window);

// Puts the pointer on the screen's bottom right corner, which no window of a
// test reaches (they open at the top left): a test starts with the pointer
// on none of its controls or toasts, whatever the test before left. False
// when no display could be reached.
bool parkPointer();

// Another program's small window, beside `beside` (at a corner of the screen
// it does not reach), holding the keyboard focus while it lives. The focus
// follows the pointer again once it goes.
class FocusedOtherWindow {
 public:
  explicit FocusedOtherWindow(unsigned long beside);
  ~FocusedOtherWindow();
  FocusedOtherWindow(const FocusedOtherWindow&) = delete;
  FocusedOtherWindow& operator=(const FocusedOtherWindow&) = delete;
  bool focused() const { return focused_; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
  bool focused_ = false;
};

// ThreadSanitizer suppressions for the GL driver's, TBB's and GDAL's own threads and
// locks, for this process and for the programs the tests start.
inline constexpr const char* kForeignThreadSuppressions =
    "race:swrast_dri.so\n"
    "thread:swrast_dri.so\n"
    "mutex:swrast_dri.so\n"
    "deadlock:swrast_dri.so\n"
    "deadlock:libgdal.so\n"
    "race:libtbb.so\n";

}  // namespace varnel::test

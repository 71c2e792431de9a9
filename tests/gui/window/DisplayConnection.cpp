#include "tests/gui/window/DisplayConnection.h"

#include <dlfcn.h>

#include <chrono>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace varnel::test {

namespace {

// Mesa's GLX leaks a small block per process that LeakSanitizer can only see
// as unreachable once the software driver has been unloaded at exit. Keeping
// the driver loaded keeps the block reachable, so leak checks of sanitizer
// builds report only our own leaks. Nothing happens where the driver is absent.
void pinSoftwareGlDriver() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"})
    if (dlopen(path, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL)) return;
}

}  // namespace

bool holdDisplayConnection() {
  static Display* display = [] {
    pinSoftwareGlDriver();
    Display* d = nullptr;
    for (int i = 0; i < 100 && !d; ++i) {
      d = XOpenDisplay(nullptr);
      if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return d;
  }();
  return display != nullptr;
}

bool parkPointer() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Screen* screen = DefaultScreenOfDisplay(d);
  XWarpPointer(d, None, RootWindowOfScreen(screen), 0, 0, 0, 0, WidthOfScreen(screen) - 3, HeightOfScreen(screen) - 3);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

WindowManagerHints readWindowManagerHints(unsigned long window) {
  WindowManagerHints out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(d, window, &hints, &supplied) && (hints.flags & PMinSize)) {
    out.minWidth = hints.min_width;
    out.minHeight = hints.min_height;
  }
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                         &format, &items, &after, &data) == Success &&
      data && format == 32) {
    // 32-bit items come as longs, sign-extended: keep the low 32 bits.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < items; ++i) out.icon.push_back(values[i] & 0xFFFFFFFFul);
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return out;
}

ScreenPoint pointOutside(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {};
  XWindowAttributes a{};
  int x = 0, y = 0;
  Window child = 0;
  ScreenPoint out;
  if (XGetWindowAttributes(d, window, &a) && XTranslateCoordinates(d, window, a.root, 0, 0, &x, &y, &child)) {
    const int w = WidthOfScreen(a.screen), h = HeightOfScreen(a.screen);
    constexpr int kMargin = 40;  // clear of a frame a window manager may draw
    const ScreenPoint corners[] = {{w - 3, h - 3}, {w - 3, 2}, {2, h - 3}, {2, 2}};
    for (const ScreenPoint& c : corners) {
      const bool inside = c.x >= x - kMargin && c.x < x + a.width + kMargin && c.y >= y - kMargin &&
                          c.y < y + a.height + kMargin;
      if (!inside) {
        out = c;
        break;
      }
    }
  }
  XCloseDisplay(d);
  return out;
}

FocusedOtherWindow::FocusedOtherWindow(unsigned long beside) {
  const ScreenPoint at = pointOutside(beside);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  display_ = d;
  constexpr int kSide = 60;
  const int x = at.x < kSide ? at.x : at.x - kSide, y = at.y < kSide ? at.y : at.y - kSide;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, kSide, kSide, 0, 0, 0xFFFFFF);
  window_ = w;
  XSelectInput(d, w, StructureNotifyMask | FocusChangeMask);
  XMapRaised(d, w);
  // The focus can go only to a window that is shown.
  XEvent e;
  do XWindowEvent(d, w, StructureNotifyMask, &e);
  while (e.type != MapNotify);
  XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  focused_ = focus == w;
}

FocusedOtherWindow::~FocusedOtherWindow() {
  auto* d = static_cast<Display*>(display_);
  if (!d) return;
  XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
  if (window_) XDestroyWindow(d, window_);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace varnel::test

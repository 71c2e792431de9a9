/*
 * Polls the window's map state about every 2 ms on a thread of its own and stores the first moment
 * it is not viewable, which msAfter() turns into milliseconds.
 */
#include "bench/gui_scene/UnmapWatch.h"

#include <X11/Xlib.h>

namespace varnel::bench {

using Clock = std::chrono::steady_clock;

// thread_ is declared last, so both atomics are initialised before run() reads them.
UnmapWatch::UnmapWatch(unsigned long window) : window_(window), thread_([this] { run(); }) {}

UnmapWatch::~UnmapWatch() {
  stop_ = true;
  thread_.join();
}

double UnmapWatch::msAfter(Clock::time_point from) const {
  const std::int64_t at = unmappedAt_.load();
  if (at == 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(at)) - from).count();
}

void UnmapWatch::run() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  while (!stop_) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window_, &a) || a.map_state != IsViewable) {
      unmappedAt_ = Clock::now().time_since_epoch().count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  XCloseDisplay(d);
}

}  // namespace varnel::bench

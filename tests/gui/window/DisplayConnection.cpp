#include "tests/gui/window/DisplayConnection.h"

#include <chrono>
#include <thread>

#include <X11/Xlib.h>

namespace varnel::test {

bool holdDisplayConnection() {
  static Display* display = [] {
    Display* d = nullptr;
    for (int i = 0; i < 100 && !d; ++i) {
      d = XOpenDisplay(nullptr);
      if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return d;
  }();
  return display != nullptr;
}

}  // namespace varnel::test

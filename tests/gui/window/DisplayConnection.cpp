#include "tests/gui/window/DisplayConnection.h"

#include <dlfcn.h>

#include <chrono>
#include <thread>

#include <X11/Xlib.h>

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

}  // namespace varnel::test

#pragma once
// What the engine does not offer on X11: two window-manager hints, the window
// icon (_NET_WM_ICON) and the minimum window size (WM_NORMAL_HINTS), and where
// the pointer really is. All take the display and window the OpenGL driver
// exposes; a null display does nothing.

#include <cstdint>
#include <string>
#include <vector>

namespace qz::varnelcore::tools::remote::gui {

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;  // row by row, 0xAARRGGBB
};

// The PNG at path as ARGB pixels, scaled to side x side; empty when the file
// cannot be read.
IconImage loadIconImage(const std::string& path, int side);

bool setX11WindowIcon(void* display, unsigned long window, const IconImage& icon);
// Asks the window manager to keep the window at least width x height. A window
// manager may ignore it; the layout copes with smaller windows.
bool setX11MinimumSize(void* display, unsigned long window, int width, int height);

// Takes the window off the screen at once (withdrawn, as the window manager
// is told), before whatever the program still has to do as it ends.
bool hideX11Window(void* display, unsigned long window);

// The pointer as the X server has it now. The engine only hears of the
// pointer while it moves over the window, so the last position it heard
// stays inside after the pointer has left.
struct X11Pointer {
  bool over = false;     // over the window's width x height, no other window in front of it there
  int x = 0, y = 0;      // in window coordinates, when over
  bool inFront = false;  // the keys go to the window: it or its frame has the focus, or the
                         // focus follows the pointer and the pointer is over it
};
X11Pointer queryX11Pointer(void* display, unsigned long window, int width, int height);

}  // namespace qz::varnelcore::tools::remote::gui

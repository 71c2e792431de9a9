#include "gui/frontend/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace qz::varnelcore::tools::remote::gui {

namespace {

// The window's parent (None when the server cannot tell) and the root.
Window parentOf(Display* d, Window w, Window& root) {
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return None;
  if (children) XFree(children);
  return parent;
}

// The child of the root that holds the window: the window itself, or the
// frame a window manager put around it. None when the server cannot tell.
Window topLevelOf(Display* d, Window w, Window& root) {
  for (int depth = 0; depth < 32 && w != None; ++depth) {
    const Window parent = parentOf(d, w, root);
    if (parent == root) return w;
    w = parent;
  }
  return None;
}

// The focus may lie in another program's window, which may go at any
// moment: an error about it is no reason to end this program (Xlib's own
// handler would).
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Whether `w` is `top` or lies inside it.
bool holds(Display* d, Window top, Window w, Window root) {
  if (w == top) return true;
  XErrorHandler previous = XSetErrorHandler(ignoreXError);
  Window r = None;
  for (int depth = 0; depth < 32 && w != None && w != root && w != top; ++depth) w = parentOf(d, w, r);
  XSetErrorHandler(previous);
  return w == top;
}

}  // namespace

IconImage loadIconImage(const std::string& path, int side) {
  IconImage icon;
  if (side <= 0) return icon;
  cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (image.empty()) return icon;
  if (image.channels() == 1) cv::cvtColor(image, image, cv::COLOR_GRAY2BGRA);
  if (image.channels() == 3) cv::cvtColor(image, image, cv::COLOR_BGR2BGRA);
  if (image.depth() != CV_8U || image.channels() != 4) return icon;
  if (image.cols != side || image.rows != side) cv::resize(image, image, cv::Size(side, side), 0, 0, cv::INTER_AREA);
  icon.width = icon.height = side;
  icon.argb.reserve(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const cv::Vec4b p = image.at<cv::Vec4b>(y, x);  // B, G, R, A
      icon.argb.push_back(std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
    }
  return icon;
}

bool setX11WindowIcon(void* display, unsigned long window, const IconImage& icon) {
  auto* d = static_cast<Display*>(display);
  if (!d || !window || icon.width <= 0 || icon.height <= 0 ||
      icon.argb.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height))
    return false;
  // The property is a list of CARDINALs, which Xlib passes as longs: width,
  // height, then the pixels.
  std::vector<unsigned long> data;
  data.reserve(icon.argb.size() + 2);
  data.push_back(static_cast<unsigned long>(icon.width));
  data.push_back(static_cast<unsigned long>(icon.height));
  for (std::uint32_t p : icon.argb) data.push_back(p);
  const Atom property = XInternAtom(d, "_NET_WM_ICON", False);
  XChangeProperty(d, static_cast<Window>(window), property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  XFlush(d);
  return true;
}

bool setX11MinimumSize(void* display, unsigned long window, int width, int height) {
  auto* d = static_cast<Display*>(display);
  if (!d || !window || width <= 0 || height <= 0) return false;
  // Keep whatever else the engine put into the hints.
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return false;
  long supplied = 0;
  XGetWMNormalHints(d, static_cast<Window>(window), hints, &supplied);
  hints->flags |= PMinSize;
  hints->min_width = width;
  hints->min_height = height;
  XSetWMNormalHints(d, static_cast<Window>(window), hints);
  XFree(hints);
  XFlush(d);
  return true;
}

bool hideX11Window(void* display, unsigned long window) {
  auto* d = static_cast<Display*>(display);
  if (!d || !window) return false;
  const bool withdrawn = XWithdrawWindow(d, static_cast<Window>(window), DefaultScreen(d)) != 0;
  XFlush(d);
  return withdrawn;
}

X11Pointer queryX11Pointer(void* display, unsigned long window, int width, int height) {
  X11Pointer out;
  auto* d = static_cast<Display*>(display);
  if (!d || !window) return out;
  Window root = None;
  const Window top = topLevelOf(d, static_cast<Window>(window), root);
  if (top == None) return out;
  // The top-level window under the pointer: another one in front of ours
  // takes the pointer even where ours lies below.
  Window rootReturn = None, under = None;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int buttons = 0;
  if (XQueryPointer(d, root, &rootReturn, &under, &rootX, &rootY, &x, &y, &buttons) && under == top) {
    Window child = None;
    // Window coordinates; on a frame's title bar or border they lie outside.
    if (XQueryPointer(d, static_cast<Window>(window), &rootReturn, &child, &rootX, &rootY, &x, &y, &buttons) &&
        x >= 0 && y >= 0 && x < width && y < height) {
      out.over = true;
      out.x = x;
      out.y = y;
    }
  }
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == PointerRoot || focus == root) {
    out.inFront = out.over;  // the keys go to the window under the pointer
  } else {
    out.inFront = focus != None && holds(d, top, focus, root);
  }
  return out;
}

}  // namespace qz::varnelcore::tools::remote::gui

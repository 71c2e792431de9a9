#pragma once
// Drives the program's real window as a user would: runs frames, moves the
// X pointer and clicks with xdotool at the rectangles the item probe
// recorded, types text, and takes screenshots of the window.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/windows/ItemProbe.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/gui/window/Screenshots.h"

namespace varnel::test {

class WindowDriver {
 public:
  WindowDriver(qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl& frontEnd,
               norg::robot_platforms::tarnwell::gui::ui::ItemProbe& probe)
      : frontEnd_(frontEnd), probe_(probe) {}

  void frames(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(runFrame());
  }
  // Runs frames until done (or the time-out went by); true when done.
  bool framesUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      if (!runFrame()) return done();
    }
    return done();
  }
  // The longest frame the driver ran since the last reset (a frame that
  // waited for something shows here).
  std::chrono::steady_clock::duration longestFrame() const { return longestFrame_; }
  void resetLongestFrame() { longestFrame_ = {}; }
  // Called after every frame the driver runs (empty: none), so a test can
  // record what each frame showed, whatever step runs the frames.
  void afterEachFrame(std::function<void()> observer) { afterEachFrame_ = std::move(observer); }
  unsigned long xWindow() const { return frontEnd_.driver()->getExposedVideoData().OpenGLLinux.X11Window; }

  // Runs xdotool with these arguments (its output dropped).
  void xdo(const std::string& commands) { ASSERT_EQ(run("xdotool " + commands), 0) << commands; }
  // Moves the pointer there; settle frames follow once the engine has seen it
  // (or `seen` went by).
  void moveTo(int x, int y, int settle = 2, std::chrono::seconds seen = std::chrono::seconds(30)) {
    const auto there = [&] {
      const auto p = frontEnd_.device()->getCursorControl()->getPosition();
      return p.X == x && p.Y == y;
    };
    // xdotool's --sync waits for the pointer to move: where it is already,
    // that wait only ends at xdotool's own time-out (15 s).
    if (!there())
      xdo("mousemove --sync --window " + std::to_string(xWindow()) + " " + std::to_string(x) + " " + std::to_string(y));
    framesUntil(there, seen);
    frames(settle);
  }
  // Moves the pointer out of the program's window, to a corner of the screen
  // the window does not reach (the engine hears nothing of it: the GUI keeps
  // the last position it saw inside); settle frames follow once the window
  // system has it outside.
  void moveOutside(int settle = 2) {
    if (!frontEnd_.pointerNow().over) return frames(settle);
    const ScreenPoint p = pointOutside(xWindow());
    xdo("mousemove --sync " + std::to_string(p.x) + " " + std::to_string(p.y));
    ASSERT_TRUE(framesUntil([&] { return !frontEnd_.pointerNow().over; })) << "the pointer stays over the window";
    frames(settle);
  }
  // Press and release with frames between; afterRelease frames follow.
  void clickAt(int x, int y, int afterRelease = 3, int settle = 2) {
    moveTo(x, y, settle);
    xdo("mousedown 1");
    frames(3);
    xdo("mouseup 1");
    frames(afterRelease);
  }
  // The probe's item with this label in this window, once it has been drawn.
  std::optional<norg::robot_platforms::tarnwell::gui::ui::ProbedItem> item(const std::string& label,
                                                                          const std::string& windowId) {
    std::optional<norg::robot_platforms::tarnwell::gui::ui::ProbedItem> found;
    framesUntil([&] { return bool(found = probe_.find(label, windowId)); }, std::chrono::seconds(10));
    return found;
  }
  void clickItem(const std::string& label, const std::string& windowId, int afterRelease = 3) {
    const auto found = item(label, windowId);
    ASSERT_TRUE(found) << "not drawn: " << label;
    clickAt(int(found->centreX()), int(found->centreY()), afterRelease);
  }
  // Resizes the program's window as the window manager would; true once the
  // front end runs at that size.
  bool resizeWindow(int width, int height, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    xdo("windowsize --sync " + std::to_string(xWindow()) + " " + std::to_string(width) + " " + std::to_string(height));
    return framesUntil([&] { return frontEnd_.viewport() == qz::varnelcore::tools::remote::gui::Viewport{0, 0, width, height}; },
                       timeout);
  }
  // Replaces the text of the focused input with text (select all, delete, type).
  void retype(const std::string& text) {
    xdo("key ctrl+a BackSpace");
    frames(3);
    if (!text.empty()) xdo("type --delay 30 '" + text + "'");
    frames(5);
  }
  // The window as the X server shows it (see Screenshots.h: kept per process,
  // a failed one stops the test).
  cv::Mat screenshot(const std::string& name) {
    frames(2);
    return windowScreenshot(xWindow(), name);
  }

 private:
  static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
  bool runFrame() {
    const auto t0 = std::chrono::steady_clock::now();
    const bool running = frontEnd_.runFrame();
    longestFrame_ = std::max(longestFrame_, std::chrono::steady_clock::now() - t0);
    if (afterEachFrame_) afterEachFrame_();
    return running;
  }

  qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl& frontEnd_;
  norg::robot_platforms::tarnwell::gui::ui::ItemProbe& probe_;
  std::chrono::steady_clock::duration longestFrame_{};
  std::function<void()> afterEachFrame_;
};

}  // namespace varnel::test

// The visualizer program itself under the X server of the test run: it opens
// its window, writes a screenshot through the environment hooks, and ends
// with exit code 0 when its exit button is clicked (driven with xdotool).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "tests/gui/window/DisplayConnection.h"
#include "tests/support/TestPaths.h"
#include "tests/support/PrivateDisplay.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a shell command; its standard output, trailing newline removed.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Waits for the child; -1000 when it did not end in time (it is then killed).
int waitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1000;
}

TEST(VisualizerProcess, ClickingTheExitButtonEndsWithCodeZero) {
  if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
  if (capture("command -v xdotool").empty()) GTEST_SKIP() << "xdotool missing";
  ASSERT_TRUE(varnel::test::holdDisplayConnection());
  const fs::path exe = varnel::test::binaryDir() / "bin" / "varnel-visualizer";
  ASSERT_TRUE(fs::exists(exe)) << exe;
  const fs::path shot = fs::temp_directory_path() / ("varnel-visualizer-" + std::to_string(getpid()) + ".png");
  fs::remove(shot);

  const fs::path suppressions = fs::temp_directory_path() / ("varnel-tsan-" + std::to_string(getpid()) + ".supp");
  {
    std::ofstream(suppressions) << varnel::test::kForeignThreadSuppressions;
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(varnel::test::sourceDir().c_str()) != 0) _exit(120);
    setenv("VARNEL_SCOUTING", "off", 1);
    setenv("VARNEL_SCREENSHOT", shot.c_str(), 1);
    setenv("VARNEL_SCREENSHOT_AFTER_MS", "500", 1);
    setenv("VARNEL_EXIT_AFTER_MS", "40000", 1);  // a safety net, not the way out
    // The program keeps open device sessions in the user's state folder: not the real one.
    setenv("XDG_STATE_HOME", (fs::temp_directory_path() / ("varnel-state-" + std::to_string(getpid()))).c_str(), 1);
    // In sanitizer builds Mesa's GLX leaks a block at exit (see
    // DisplayConnection.cpp); the front end's own leaks are checked in process
    // by the other window tests, so the program's exit code stays the app's.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
    setenv("TSAN_OPTIONS", ("suppressions=" + suppressions.string()).c_str(), 0);
    // A loopback target keeps the start-up connection window (a modal that
    // holds the GUI's input) closed; whether the connect succeeds or not,
    // the scene runs.
    execl(exe.c_str(), exe.c_str(), "--size", "900x640", "127.0.0.1", static_cast<char*>(nullptr));
    _exit(121);
  }

  // Generous: a loaded machine starts the program slowly; the loop ends with the screenshot.
  for (int i = 0; i < 1200 && !fs::exists(shot); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(shot)) << "no screenshot";
  const cv::Mat img = cv::imread(shot.string(), cv::IMREAD_COLOR);
  EXPECT_EQ(img.cols, 900);
  EXPECT_EQ(img.rows, 640);

  // Other GUI tests may have windows with the same caption open meanwhile:
  // pick ours by its unusual size.
  const std::string window = capture(
      "for w in $(xdotool search --onlyvisible --name 'VarnelCore Remote Visualizer'); do "
      "xdotool getwindowgeometry \"$w\" | grep -q 'Geometry: 900x640' && echo \"$w\" && break; done");
  ASSERT_FALSE(window.empty()) << "window not found";
  // The exit button sits in the bottom left corner, 46 x 46 pixels.
  capture("xdotool mousemove --window " + window + " 23 617 sleep 0.2 click 1");
  EXPECT_EQ(waitExit(pid, 30s), 0);
  fs::remove(shot);
  fs::remove(suppressions);
}

}  // namespace

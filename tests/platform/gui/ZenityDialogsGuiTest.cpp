// The zenity dialogs for real, on the (virtual) display, with xdotool as the
// user: proves that zenity accepts the argument vectors we build and that the
// extension and overwrite question work end to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "platform/ZenityFileDialogs.h"

namespace qz::varnelcore::tools::remote::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool have(const char* program) {
  const auto r = runProcess({"sh", "-c", std::string("command -v ") + program});
  return r && r->exitCode == 0;
}

// Window ids whose title is exactly `title`.
std::vector<std::string> windowsNamed(const std::string& title) {
  std::vector<std::string> ids;
  const auto r = runProcess({"xdotool", "search", "--name", "^" + title + "$"});
  if (!r) return ids;
  std::string cur;
  for (char c : r->output) {
    if (c == '\n') {
      if (!cur.empty()) ids.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return ids;
}

// Waits (up to 20 s) for a window with this title other than `except`,
// focuses it and sends the keys. Returns the window id, empty on time-out.
std::string actOnWindow(const std::string& title, const std::string& except, const std::vector<std::string>& keys,
                        const std::string& typed = {}) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& id : windowsNamed(title)) {
      if (id == except) continue;
      std::this_thread::sleep_for(700ms);  // let the dialog settle before typing
      runProcess({"xdotool", "windowfocus", "--sync", id});
      if (!typed.empty()) runProcess({"xdotool", "type", "--delay", "30", typed});
      std::this_thread::sleep_for(300ms);
      for (const auto& k : keys) runProcess({"xdotool", "key", k});
      return id;
    }
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

class ZenityOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !have("zenity") || !have("xdotool")) {
      GTEST_SKIP() << "needs a display, zenity and xdotool";
    }
    _dir = fs::temp_directory_path() / ("varnel-zenity-" + std::to_string(::getpid()));
    fs::create_directories(_dir);
    _oldCwd = fs::current_path();
    fs::current_path(_dir);  // zenity starts in the working directory
  }
  void TearDown() override {
    if (_dir.empty()) return;
    fs::current_path(_oldCwd);
    fs::remove_all(_dir);
  }
  fs::path _dir, _oldCwd;
};

TEST_F(ZenityOnDisplay, SaveAddsExtensionAndConfirmsOverwrite) {
  std::ofstream(_dir / "floor.bmp") << "old";
  const std::string title = "Varnel Save Test";
  auto user = std::async(std::launch::async, [&] {
    const std::string dialog = actOnWindow(title, {}, {"Return"}, "floor");
    return !dialog.empty() && !actOnWindow(title, dialog, {"Return"}).empty();  // "Yes"
  });
  ZenityFileDialogsImpl dialogs;
  const auto chosen = dialogs.saveFile(title, {{"BMP image file", "*.bmp"}, {"All files", "*.*"}});
  EXPECT_TRUE(user.get()) << "the overwrite question did not appear";
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(fs::weakly_canonical(*chosen), fs::weakly_canonical(_dir / "floor.bmp"));
}

TEST_F(ZenityOnDisplay, EscapeCancelsTheFolderDialog) {
  const std::string title = "Varnel Folder Test";
  auto user = std::async(std::launch::async, [&] { return !actOnWindow(title, {}, {"Escape"}).empty(); });
  ZenityFileDialogsImpl dialogs;
  EXPECT_EQ(dialogs.pickFolder(title), std::nullopt);
  EXPECT_TRUE(user.get());
}

}  // namespace
}  // namespace qz::varnelcore::tools::remote::platform

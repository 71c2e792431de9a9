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
#include "tests/support/PrivateDisplay.h"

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

// Waits for a window with this title other than `except`; empty on time-out.
std::string waitForWindow(const std::string& title, const std::string& except, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (const auto& id : windowsNamed(title)) {
      if (id != except) return id;
    }
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return {};
}

bool windowExists(const std::string& title, const std::string& id) {
  for (const auto& w : windowsNamed(title)) {
    if (w == id) return true;
  }
  return false;
}

// Presses keys on the window until it goes away (a busy machine can drop
// keys sent before the dialog is ready). True when it went away.
bool pressUntilGone(const std::string& title, const std::string& id, const std::vector<std::string>& keys) {
  for (int attempt = 0; attempt < 6; ++attempt) {
    runProcess({"xdotool", "windowfocus", "--sync", id});
    for (const auto& k : keys) runProcess({"xdotool", "key", k});
    for (int i = 0; i < 20 && windowExists(title, id); ++i) std::this_thread::sleep_for(100ms);
    if (!windowExists(title, id)) return true;
  }
  return false;
}

// Ends whatever dialog is still open, so a failing test fails at once
// instead of waiting for a person.
void closeWindows(const std::string& title) {
  for (const auto& id : windowsNamed(title)) runProcess({"xdotool", "windowkill", id});
}

class ZenityOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!varnel::test::usePrivateDisplay() || !have("zenity") || !have("xdotool")) {
      GTEST_SKIP() << "needs a display, zenity and xdotool";
    }
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no wait for an accessibility bus that is not there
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
  auto user = std::async(std::launch::async, [&]() -> std::string {
    const std::string dialog = waitForWindow(title, {}, 30s);
    if (dialog.empty()) return "the save dialog did not appear";
    std::this_thread::sleep_for(700ms);
    std::string question;
    for (int attempt = 0; attempt < 6 && question.empty(); ++attempt) {
      runProcess({"xdotool", "windowfocus", "--sync", dialog});
      runProcess({"xdotool", "key", "ctrl+a"});
      runProcess({"xdotool", "type", "--delay", "30", "floor"});
      std::this_thread::sleep_for(300ms);
      runProcess({"xdotool", "key", "Return"});
      question = waitForWindow(title, dialog, 3s);
    }
    if (question.empty()) {
      closeWindows(title);
      return "the overwrite question did not appear";
    }
    std::this_thread::sleep_for(500ms);
    if (!pressUntilGone(title, question, {"Return"})) {  // "Yes" is the default button
      closeWindows(title);
      return "the overwrite question did not take the answer";
    }
    return {};
  });
  ZenityFileDialogsImpl dialogs;
  const auto chosen = dialogs.saveFile(title, {{"BMP image file", "*.bmp"}, {"All files", "*.*"}});
  EXPECT_EQ(user.get(), "");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(fs::weakly_canonical(*chosen), fs::weakly_canonical(_dir / "floor.bmp"));
}

TEST_F(ZenityOnDisplay, EscapeCancelsTheFolderDialog) {
  const std::string title = "Varnel Folder Test";
  auto user = std::async(std::launch::async, [&] {
    const std::string dialog = waitForWindow(title, {}, 30s);
    if (dialog.empty()) return false;
    std::this_thread::sleep_for(700ms);
    if (pressUntilGone(title, dialog, {"Escape"})) return true;
    closeWindows(title);
    return false;
  });
  ZenityFileDialogsImpl dialogs;
  EXPECT_EQ(dialogs.pickFolder(title), std::nullopt);
  EXPECT_TRUE(user.get());
}

}  // namespace
}  // namespace qz::varnelcore::tools::remote::platform

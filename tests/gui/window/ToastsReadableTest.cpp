// A toast ages only while it can be read, under Xvfb at 800 x 500, display
// scale 2, without a device: "Write as EuRoC", then 1.5 s later "Write as
// ASCII point cloud", each answered in a file dialog the user takes two
// seconds over (a window of its own in front of the program's, the frames
// stopped meanwhile). Both error toasts show their whole time in the frames
// drawn, none of it spent behind the dialog.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "i18n/Translator.h"
#include "platform/ScriptedFileDialogs.h"
#include "tests/gui/window/DrawnToasts.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/NoDeviceScene.h"

namespace {

using namespace varnel::test;
using Clock = std::chrono::steady_clock;

constexpr auto kUserInDialog = std::chrono::seconds(2);

// Save dialogs the user answers after a while; the UI thread waits in them.
class DialogsTakingTime : public platform::ScriptedFileDialogs {
 public:
  std::optional<std::filesystem::path> saveFile(const std::string& title, const platform::FileFilters& filters,
                                                const std::string& requiredExtension = {}) override {
    const auto opened = Clock::now();
    std::this_thread::sleep_for(kUserInDialog);
    open.emplace_back(opened, Clock::now());
    return ScriptedFileDialogs::saveFile(title, filters, requiredExtension);
  }
  std::vector<std::pair<Clock::time_point, Clock::time_point>> open;
};

class ToastsReadable : public SceneWindowTest {
 protected:
  void SetUp() override {
    SceneWindowTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", "2", 1);
    ASSERT_TRUE(translator_->setLocale("en-US"));
    dialogs_ = std::make_shared<DialogsTakingTime>();
    platform::setFileDialogs(dialogs_);
    using namespace qz::varnelcore::tools::remote::gui;
    startScene(800, 500, nullptr,
               [this](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
                 auto s = std::make_shared<MainScene>(client, &fe, &remote_);
                 s->windows().connection = std::make_shared<InertPopup>();
                 return s;
               },
               5);
  }
  void TearDown() override {
    SceneWindowTest::TearDown();
    platform::setFileDialogs(nullptr);
  }
  NoDeviceRemote remote_;
  std::shared_ptr<DialogsTakingTime> dialogs_;
};

TEST_F(ToastsReadable, TwoExportsEachShowTheirWholeTimeInFrontOfTheUser) {
  clickToolbar("download");
  const auto exporter = scene_->windows().dataDownload;
  ASSERT_TRUE(exporter && exporter->isVisible());
  const fs::path dir = "/nonexistent-folder-of-the-toast-test";
  dialogs_->pushAnswer(dir / "trajectory");
  dialogs_->pushAnswer(dir / "points");
  // For each toast (by when it was made), its text and the time it stood
  // drawn between two frames with no dialog over it.
  struct Seen {
    std::string text;
    double readMs = 0;
  };
  std::map<std::int64_t, Seen> seen;
  std::vector<std::int64_t> drawnBefore;
  Clock::time_point lastFrame = Clock::now();
  driver_->afterEachFrame([&] {
    const Clock::time_point now = Clock::now();
    bool dialogBetween = false;
    for (const auto& [opened, closed] : dialogs_->open) dialogBetween |= opened < now && closed > lastFrame;
    std::vector<std::int64_t> drawn;
    for (const DrawnToast& t : drawnToasts()) {
      drawn.push_back(t.toast.createdAt);
      Seen& s = seen[t.toast.createdAt];
      s.text = t.text;
      const bool before = std::find(drawnBefore.begin(), drawnBefore.end(), t.toast.createdAt) != drawnBefore.end();
      if (before && !dialogBetween) s.readMs += std::chrono::duration<double, std::milli>(now - lastFrame).count();
    }
    drawnBefore = drawn;
    lastFrame = now;
  });
  clickWheeledIntoView(*exporter, i18n::tr("Write as EuRoC", "datadownload_win"));
  const auto firstClicked = Clock::now();
  driver_->framesUntil([&] { return Clock::now() - firstClicked >= std::chrono::milliseconds(1500); });
  clickWheeledIntoView(*exporter, i18n::tr("Write as ASCII point cloud", "datadownload_win"));
  driver_->screenshot("toasts-readable-two-exports");
  driver_->framesUntil([] { return toast::toastCount() == 0; }, std::chrono::seconds(30));
  driver_->afterEachFrame({});
  ASSERT_EQ(dialogs_->open.size(), 2u) << "the two exports did not both ask for a file";
  ASSERT_EQ(seen.size(), 2u) << "not two toasts";
  constexpr int kResultMs = 5000;
  for (const auto& [made, s] : seen) {
    std::printf("\"%s\" read for %.0f ms\n", s.text.c_str(), s.readMs);
    EXPECT_GE(s.readMs, kResultMs) << "\"" << s.text << "\" went before it was read its time";
  }
}

}  // namespace

// The map manager in the main scene's real window: a save runs against the
// real storage controller with scripted session bodies; the screenshot taken
// while it runs shows the progress bar and the red cancel button.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/windows/MapMgrWindow.h"
#include "i18n/Translator.h"
#include "platform/ScriptedFileDialogs.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "storage/SessionProgress.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace toast = norg::robot_platforms::tarnwell::gui;
namespace fs = std::filesystem;
using Sessions = StreamingMapStorageRemoteControllerImpl;

using varnel::test::toastTexts;

// Runs until cancelled: progress half way, some bytes written.
void bodyWaitingForCancel(Sessions& s) {
  s.setState(qz::varnelcore::slam::storage::session_state::kRunning);
  s.setProgress({128, qz::varnelcore::slam::storage::session_state::kRunning});
  s.sessionIO()->write("partial", 7);
  for (int i = 0; i < 3000 && !s.isCancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void bodyDone(Sessions& s) {
  s.sessionIO()->write("whole map", 9);
  s.setProgress({255, qz::varnelcore::slam::storage::session_state::kDone});
  s.setState(qz::varnelcore::slam::storage::session_state::kDone);
}

// Never drawn: the scene opens its connection window at start when it has no
// target, and that modal would take the clicks meant for the map manager.
struct InertConnectionPopup : ui::UIPopupWindow {
  void render() override {}
};

TEST(MapMgrWindowScreen, SaveShowsProgressCancelsAndCommits) {
  if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
  ASSERT_TRUE(varnel::test::holdDisplayConnection());
  ::setenv("VARNEL_SCOUTING", "off", 1);
  fs::current_path(varnel::test::sourceDir());
  toast::clearToasts();
  auto translator = std::make_shared<i18n::Translator>(i18n::TranslatorOptions{});
  translator->loadLocales();
  i18n::setTranslator(translator);
  const fs::path dir = fs::temp_directory_path() / ("varnel-mapmgr-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A folder named like a map file: its load fails before any session.
  const fs::path folder = fs::temp_directory_path() / ("varnel-mapmgr-folder-" + std::to_string(::getpid()) + ".cvcm");
  fs::create_directories(folder);
  auto dialogs = std::make_shared<qz::varnelcore::tools::remote::platform::ScriptedFileDialogs>();
  dialogs->pushAnswer(folder);
  for (int i = 0; i < 2; ++i) dialogs->pushAnswer(dir / "map");
  qz::varnelcore::tools::remote::platform::setFileDialogs(dialogs);

  AppOptions options;
  options.localeAutoDetect = false;
  VarnelRemoteClientImpl remote;
  auto* sessions = dynamic_cast<Sessions*>(remote.getController()->getMapStorageController());
  ASSERT_NE(sessions, nullptr);
  sessions->setSessionBody(bodyWaitingForCancel);

  IrrVisualFrontEndImpl frontEnd(&options);
  frontEnd.setTestHooks(TestHooks{});
  ASSERT_TRUE(frontEnd.init(1000, 700, false));
  MainScene* scene = nullptr;
  frontEnd.setSceneFactory([&](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
    auto s = std::make_shared<MainScene>(client, &fe, &remote);
    s->windows().connection = std::make_shared<InertConnectionPopup>();  // no start-up modal over the window
    scene = s.get();
    return s;
  });
  frontEnd.attachClient(nullptr);
  ASSERT_NE(scene, nullptr);
  auto window = std::dynamic_pointer_cast<ui::MapMgrWindow>(scene->windows().mapManager);
  ASSERT_NE(window, nullptr);
  window->setVisible(true);
  // The open failure says why, in the system's words (in the screenshot too).
  window->onStartStreamingLoad();
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Failed to load the file " + folder.string() + ": cannot open " +
                                                   folder.string() + " (Is a directory)"});
  EXPECT_FALSE(sessions->isSessionActive());
  window->onStartStreamingSave();
  EXPECT_TRUE(sessions->isSessionActive());
  EXPECT_EQ(sessions->getSessionKind(), 0);
  // Counted in frames, not time: on a loaded machine a second after the start
  // can be the window's first frame, which it does not show yet.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(frontEnd.runFrame());
  const cv::Mat img = varnel::test::frontEndScreenshot(frontEnd, "mapmgr-session");

  // Cancel: failure toast, nothing left in the folder.
  toast::clearToasts();
  sessions->stopSession();
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Failed to download the map file"});
  EXPECT_TRUE(fs::is_empty(dir));

  // A session that completes: success toast with the path, the file committed.
  toast::clearToasts();
  sessions->setSessionBody(bodyDone);
  window->onStartStreamingSave();
  // Not connected, so no status thread: the session finishes by itself.
  for (int i = 0; i < 500 && toastTexts().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(sessions->isSessionActive());
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Map has been saved to " + (dir / "map.cvcm").string()});
  EXPECT_TRUE(fs::exists(dir / "map.cvcm"));
  frontEnd.runFrame();
  frontEnd.shutdown();
  qz::varnelcore::tools::remote::platform::setFileDialogs(nullptr);
  i18n::setTranslator(nullptr);
  toast::clearToasts();
  fs::remove_all(dir);
  fs::remove_all(folder);

  // The cancel button's red, HSV (0, 0.6, 0.6) = (153, 61, 61).
  const auto cancelRed = [](cv::Vec3b p) { return std::abs(p[2] - 153) <= 3 && std::abs(p[1] - 61) <= 3 && std::abs(p[0] - 61) <= 3; };
  EXPECT_GT(varnel::test::countPixels(img, {200, 150, 600, 400}, cancelRed), 100);  // the centred window
}

// A scene whose controller has never connected (the device is down).
class MapMgrWithoutDevice : public varnel::test::SceneWindowTest {
 protected:
  void SetUp() override {
    SceneWindowTest::SetUp();
    if (setUpStopped()) return;
    dir_ = varnel::test::freshTestFolder("mapmgr-nodevice");
    dialogs_ = std::make_shared<qz::varnelcore::tools::remote::platform::ScriptedFileDialogs>();
    qz::varnelcore::tools::remote::platform::setFileDialogs(dialogs_);
    startScene(
        1000, 700, nullptr,
        [this](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
          auto s = std::make_shared<MainScene>(client, &fe, &remote_);
          s->windows().connection = std::make_shared<InertConnectionPopup>();
          return s;
        },
        3);
    if (setUpStopped()) return;
    window_ = std::dynamic_pointer_cast<ui::MapMgrWindow>(scene_->windows().mapManager);
    ASSERT_NE(window_, nullptr);
    window_->setVisible(true);
  }
  void TearDown() override {
    shutdownScene();
    qz::varnelcore::tools::remote::platform::setFileDialogs(nullptr);
    SceneWindowTest::TearDown();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  VarnelRemoteClientImpl remote_;
  fs::path dir_;
  std::shared_ptr<qz::varnelcore::tools::remote::platform::ScriptedFileDialogs> dialogs_;
  std::shared_ptr<ui::MapMgrWindow> window_;
};

// A save clicked while no device is connected ends at once with its reason;
// both transfer buttons take clicks again and no file is left behind.
TEST_F(MapMgrWithoutDevice, ASaveEndsAtOnceWithItsReason) {
  const std::string id = window_->id();
  dialogs_->pushAnswer(dir_ / "map");
  driver_->clickItem("download", id, 0);
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(driver_->framesUntil([] { return !toastTexts().empty(); }, std::chrono::seconds(5)))
      << "the save never ended";
  std::printf("the failure showed %.0f ms after the click\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked).count());
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Failed to download the map file: not connected to a device"});
  driver_->screenshot("mapmgr-nodevice");
  EXPECT_TRUE(fs::is_empty(dir_));

  // Both buttons work again: each opens its dialog (answered "cancelled").
  for (const char* button : {"download", "upload"}) {
    const std::size_t before = dialogs_->calls().size();
    dialogs_->pushAnswer(std::nullopt);
    driver_->clickItem(button, id);
    EXPECT_EQ(dialogs_->calls().size(), before + 1) << button;
  }
}

}  // namespace

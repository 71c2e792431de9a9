// A click lands on what stood under the pointer when the user aimed, in a
// real window under Xvfb driven with real X input, connected to the simulated
// device on loopback:
// - a click on the map manager's Cancel that comes as the transfer ends
//   opens nothing, though another control takes Cancel's place then.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/scene/MainScene.h"
#include "gui/windows/MapMgrWindow.h"
#include "gui/windows/UIContainer.h"
#include "remote/controller/Controller.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;
using Clock = std::chrono::steady_clock;
using platform::ScriptedFileDialogs;

class AimedClicks : public DeviceSceneTest {
 protected:
  void startAt(const char* scale, int width, int height) {
    ::setenv("VARNEL_DPI_SCALE", scale, 1);
    sim::DeviceSimOptions o = prebuiltMapDevice(80, 800);
    o.images = false;
    o.commandPort = 0;
    if (!setUpConnected(o, width, height, "aimedclicks")) return;
    sessions_ = client_->getClient()->getController()->getMapStorageController();
    ASSERT_NE(sessions_, nullptr);
    dynamic_cast<qz::varnelcore::tools::remote::StreamingMapStorageRemoteControllerImpl&>(*sessions_).setCommandPort(0);
  }
  // The file dialogs opened with this title so far.
  std::size_t dialogsTitled(const std::string& title) const {
    return std::count_if(dialogs_->calls().begin(), dialogs_->calls().end(),
                         [&](const ScriptedFileDialogs::Call& c) { return c.title == title; });
  }

  qz::varnelcore::slam::storage::StreamingMapStorageRemoteController* sessions_ = nullptr;
};

// Mend: at 800 x 500, scale 2, with the map manager cut by the window's
// edge, "Upload from file" stands where Cancel stood once a save ends; a
// Cancel click that came as the save finished opened "Load map from file".
// Now a control that comes under the resting pointer takes no press in its
// first 0.3 s there, and a click once they are over. A try counts where
// the press reached the GUI within that time of the save's end (a loaded
// machine may be slower: then another save is tried).
TEST_F(AimedClicks, ACancelClickAsTheSaveEndsOpensNothing) {
  startAt("2", 800, 500);
  if (setUpStopped()) return;
  clickToolbar("mapmgr");
  ui::UIWindow& manager = *scene_->windows().mapManager;
  const std::string id = manager.id();
  ImGuiWindow* g = drawnGuiWindow(manager);
  ASSERT_NE(g, nullptr);
  // Dropped past the bottom edge: cut there, it shows moved up just as far
  // as its title bar and a row need.
  dragTitleBar(manager, 0, int(scene_->container()->windowArea({}).free.bottom - g->Pos.y));
  driver_->frames(15);
  device_->setStorageReplyDelays(std::chrono::milliseconds(300), std::chrono::milliseconds(1500));
  // When the first frame saw the left button down.
  std::optional<Clock::time_point> pressed;
  driver_->afterEachFrame([&] {
    if (!pressed && ImGui::GetIO().MouseDown[0]) pressed = Clock::now();
  });
  const auto settle = std::chrono::duration<double>(ui::UIWindow::kSwapSettleSeconds);
  const auto waitSettle = [&] {
    const Clock::time_point settled = Clock::now() + std::chrono::duration_cast<Clock::duration>(settle);
    driver_->framesUntil([&] { return Clock::now() >= settled; });
  };
  // A save until Cancel shows; the spot where "Upload from file" comes
  // once the save ended is then known from a first save.
  auto startSave = [&](int n) -> std::optional<ui::ProbedItem> {
    waitSettle();  // after the last save's end, as a user's next click comes
    dialogs_->pushAnswer(dir_ / ("saved" + std::to_string(n)));
    const auto download = driver_->item("download", id);
    if (!download) return std::nullopt;
    driver_->clickAt(int(download->centreX()), int(download->centreY()));
    if (!driver_->framesUntil([&] { return probe_->find("cancel", id).has_value(); }, std::chrono::seconds(20)))
      return std::nullopt;
    driver_->frames(5);
    return probe_->find("cancel", id);
  };
  const auto firstCancel = startSave(0);
  ASSERT_TRUE(firstCancel) << "no Cancel during a save";
  driver_->screenshot("aimed-late-cancel-during");
  ASSERT_TRUE(driver_->framesUntil([&] { return !sessions_->isSessionActive(); }, std::chrono::seconds(30)));
  driver_->frames(10);
  const auto uploadAfter = probe_->find("upload", id);
  ASSERT_TRUE(uploadAfter);
  const ui::WindowRect both{std::max(firstCancel->minX, uploadAfter->minX), std::max(firstCancel->minY, uploadAfter->minY),
                            std::min(firstCancel->maxX, uploadAfter->maxX), std::min(firstCancel->maxY, uploadAfter->maxY)};
  std::printf("Cancel during the save %s, \"Upload from file\" after it %s\n", describe(rectOf(*firstCancel)).c_str(),
              describe(rectOf(*uploadAfter)).c_str());
  ASSERT_FALSE(both.empty()) << "\"Upload from file\" does not come where Cancel stood: the case does not arise";
  const int x = int((both.left + both.right) / 2), y = int((both.top + both.bottom) / 2);
  int counted = 0;
  for (int attempt = 1; attempt <= 4 && counted == 0; ++attempt) {
    SCOPED_TRACE("save " + std::to_string(attempt));
    ASSERT_TRUE(startSave(attempt)) << "no Cancel during a save";
    driver_->moveTo(x, y);
    ASSERT_TRUE(driver_->framesUntil([&] { return !sessions_->isSessionActive(); }, std::chrono::seconds(30)));
    const Clock::time_point ended = Clock::now();
    // The press comes once "Upload from file" stands under the pointer ...
    ASSERT_TRUE(driver_->framesUntil(
        [&] {
          const auto upload = probe_->find("upload", id);
          return upload && upload->minX <= x && x < upload->maxX && upload->minY <= y && y < upload->maxY;
        },
        std::chrono::seconds(2)));
    // And once the GUI has the pointer over it (it sees the windows of the
    // frame before).
    driver_->frames(2);
    const std::size_t loadsBefore = dialogsTitled("Load map from file");
    pressed.reset();
    driver_->xdo("mousedown 1");
    driver_->frames(3);
    driver_->xdo("mouseup 1");
    driver_->frames(10);
    ASSERT_TRUE(pressed) << "the press never reached the GUI";
    const auto late = std::chrono::duration<double>(*pressed - ended);
    std::printf("save %d: the press reached the GUI %.0f ms after the end\n", attempt, late.count() * 1000);
    if (late >= settle * 0.8) continue;
    ++counted;
    driver_->screenshot("aimed-late-cancel-after");
    EXPECT_EQ(dialogsTitled("Load map from file"), loadsBefore) << "the late Cancel click opened the load dialog";
    // Once the rows settled, "Upload from file" takes a click again.
    waitSettle();
    driver_->clickAt(x, y);
    EXPECT_EQ(dialogsTitled("Load map from file"), loadsBefore + 1) << "\"Upload from file\" took no click";
  }
  driver_->afterEachFrame({});
  if (counted == 0) GTEST_SKIP() << "no press reached the GUI soon enough after a save's end";
}

}  // namespace

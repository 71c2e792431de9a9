// The smallest screens under Xvfb at display scale 2 (800 x 500), connected
// to the simulated device: the map manager, at its own place during a
// transfer, shows Cancel without scrolling; the IMU plots show their axis
// labels whole.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/scene/MainScene.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/UIContainer.h"
#include "remote/controller/Controller.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;

class SmallScreen : public DeviceSceneTest {
 protected:
  void startAt(const char* scale, int width, int height) {
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", scale, 1);
    sim::DeviceSimOptions o = prebuiltMapDevice(80, 800);
    o.images = false;
    o.commandPort = 0;
    useFilesAndDialogs("smallscreen");
    startConnected(o, width, height);
  }
  // At 800 x 500, scale 2, the map manager open over a device that answers
  // the storage commands slowly (the 2D map not sent), so that a transfer
  // runs long enough to be looked at.
  void openMapManagerOverSlowStorage() {
    startAt("2", 800, 500);
    if (setUpStopped()) return;
    sessions_ = client_->getClient()->getController()->getMapStorageController();
    ASSERT_NE(sessions_, nullptr);
    dynamic_cast<qz::varnelcore::tools::remote::StreamingMapStorageRemoteControllerImpl&>(*sessions_).setCommandPort(0);
    device_->setStorageReplyDelays(std::chrono::milliseconds(1500), std::chrono::milliseconds(3000));
    clickToolbar("mapmgr");
  }

  qz::varnelcore::slam::storage::StreamingMapStorageRemoteController* sessions_ = nullptr;
};

// A save the device answers slowly: while it runs, Cancel stands inside the
// map manager's view, unscrolled, and the window is as high as its content
// where the screen has room.
TEST_F(SmallScreen, MapManagerShowsCancelDuringATransfer) {
  openMapManagerOverSlowStorage();
  if (setUpStopped()) return;
  const ui::UIWindow& manager = *scene_->windows().mapManager;
  const std::string id = manager.id();
  dialogs_->pushAnswer(dir_ / "slow");
  driver_->clickItem("download", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return probe_->find("cancel", id).has_value(); }, std::chrono::seconds(20)));
  driver_->frames(10);
  const ImGuiWindow* w = ImGui::FindWindowByName(manager.title().c_str());
  ASSERT_NE(w, nullptr);
  const auto cancel = driver_->item("cancel", id);
  ASSERT_TRUE(cancel);
  const ui::WindowArea area = scene_->container()->windowArea({0, 0, 800, 500});
  std::printf("free area %s; map manager %s, %.0f px high, scrolled %.0f; Cancel y %.0f - %.0f, view ends at %.0f\n",
              describe(area.free).c_str(), describe(rectOf(w)).c_str(), w->Size.y, w->Scroll.y, cancel->minY,
              cancel->maxY, w->InnerClipRect.Max.y);
  driver_->screenshot("small-mapmgr-transfer");
  EXPECT_EQ(w->Scroll.y, 0);
  EXPECT_LE(cancel->maxY, w->InnerClipRect.Max.y) << "Cancel hidden below the view";
}

// Mend: with the "2D Map (Comap)" section open, a save scrolled the map
// manager by 524 px 0.4 s after the click (the program brought Cancel into
// view): the height-range options came under the pointer, and the window
// stayed scrolled. The program never scrolls a window now: the transfer's
// progress and Cancel stand in a strip at the window's bottom that does not
// scroll, and nothing in the window moves while the save runs or after it.
TEST_F(SmallScreen, MapManagerNeverScrollsWhenATransferStarts) {
  openMapManagerOverSlowStorage();
  if (setUpStopped()) return;
  const ui::UIWindow& manager = *scene_->windows().mapManager;
  const std::string id = manager.id();
  driver_->clickItem("comap section", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return probe_->find("auto floor", id).has_value(); }));
  driver_->frames(10);
  const std::vector<std::string> controls = {"upload", "download", "comap section", "comap export", "resolution"};
  const auto look = [&] {
    std::string out;
    for (const std::string& label : controls)
      if (const auto item = probe_->find(label, id))
        out += label + " (" + std::to_string(int(item->minX)) + ", " + std::to_string(int(item->minY)) + ") ";
    return out;
  };
  const ImGuiWindow* w = ImGui::FindWindowByName(manager.title().c_str());
  ASSERT_NE(w, nullptr);
  const std::string before = look();
  const float scrolled = w->Scroll.y;
  driver_->screenshot("small-mapmgr-comap-before");
  dialogs_->pushAnswer(dir_ / "section");
  driver_->clickItem("download", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return probe_->find("cancel", id).has_value(); }, std::chrono::seconds(20)));
  std::string moved;
  float mostScrolled = scrolled;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  driver_->framesUntil([&] {
    mostScrolled = std::max(mostScrolled, w->Scroll.y);
    if (moved.empty() && look() != before) moved = look();
    return std::chrono::steady_clock::now() >= until;
  });
  driver_->screenshot("small-mapmgr-comap-transfer");
  const auto cancel = probe_->find("cancel", id);
  ASSERT_TRUE(cancel) << "the transfer ended too soon";
  EXPECT_LE(cancel->maxY, w->InnerClipRect.Max.y) << "Cancel below the view";
  EXPECT_GE(cancel->minY, w->InnerClipRect.Min.y) << "Cancel above the view";
  std::printf("scrolled %.0f before the save, at most %.0f during it\n", scrolled, mostScrolled);
  EXPECT_EQ(mostScrolled, scrolled) << "the window scrolled";
  EXPECT_EQ(moved, "") << "before: " << before;
  ASSERT_TRUE(driver_->framesUntil([&] { return !sessions_->isSessionActive(); }, std::chrono::seconds(30)));
  driver_->frames(10);
  EXPECT_EQ(w->Scroll.y, scrolled);
  EXPECT_EQ(look(), before) << "moved after the save";
}

// The IMU plots once samples arrive: the window shows both plots, each
// with its axis labels, whole without scrolling where the screen has room,
// at 800 x 500 scale 2 and at the default size.
struct ImuScreen {
  const char* scale;
  int width, height;
};

class ImuPlots : public SmallScreen, public ::testing::WithParamInterface<ImuScreen> {};

TEST_P(ImuPlots, ShowTheirAxisLabelsWhole) {
  const ImuScreen screen = GetParam();
  startAt(screen.scale, screen.width, screen.height);
  if (setUpStopped() || HasFatalFailure()) return;
  clickToolbar("imuview");
  const ui::UIWindow& imu = *scene_->windows().imuPreview;
  ASSERT_TRUE(driver_->framesUntil([&] { return probe_->find("Accel Plot", imu.id()).has_value(); }));
  driver_->frames(10);
  const ImGuiWindow* w = ImGui::FindWindowByName(imu.title().c_str());
  ASSERT_NE(w, nullptr);
  const ImRect view = w->InnerClipRect;
  std::printf("IMU window %s, view y %.0f - %.0f x %.0f - %.0f\n", describe(rectOf(w)).c_str(), view.Min.y,
              view.Max.y, view.Min.x, view.Max.x);
  driver_->screenshot(std::string("imu-plots-") + std::to_string(screen.width));
  for (const char* plot : {"Gyro Plot", "Accel Plot"}) {
    SCOPED_TRACE(plot);
    const auto item = driver_->item(plot, imu.id());
    ASSERT_TRUE(item);
    std::printf("%s: x %.0f - %.0f, y %.0f - %.0f\n", plot, item->minX, item->maxX, item->minY, item->maxY);
    // The plot's item holds its labels: whole inside the view.
    EXPECT_GE(item->minX, view.Min.x);
    EXPECT_LE(item->maxX, view.Max.x);
    EXPECT_GE(item->minY, view.Min.y);
    EXPECT_LE(item->maxY, view.Max.y);
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, ImuPlots,
                         ::testing::Values(ImuScreen{"2", 800, 500}, ImuScreen{"1", 1200, 750}),
                         [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

}  // namespace

// The smallest screens under Xvfb at display scale 2 (800 x 500), connected
// to the simulated device: the map manager, at its own place during a
// transfer, shows Cancel without scrolling; the IMU plots show their axis
// labels whole.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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
};

// A save the device answers slowly: while it runs, Cancel stands inside the
// map manager's view, unscrolled, and the window is as high as its content
// where the screen has room.
TEST_F(SmallScreen, MapManagerShowsCancelDuringATransfer) {
  startAt("2", 800, 500);
  if (setUpStopped() || HasFatalFailure()) return;
  auto* sessions = client_->getClient()->getController()->getMapStorageController();
  ASSERT_NE(sessions, nullptr);
  dynamic_cast<qz::varnelcore::tools::remote::StreamingMapStorageRemoteControllerImpl&>(*sessions).setCommandPort(0);
  device_->setStorageReplyDelays(std::chrono::milliseconds(1500), std::chrono::milliseconds(3000));
  clickToolbar("mapmgr");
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

// A transfer's Cancel stays in reach wherever the map manager stands, in a
// real window under Xvfb driven with real X input, connected to the
// simulated device on loopback: the map manager dropped with its title bar
// at the program window's bottom edge, a save from "Download to file"
// brings its footer; under the pointer still resting on the window nothing
// moves, and once the pointer leaves it the window shows moved up, Cancel
// drawn whole inside the program's window, and a click on what shows there
// stops the save. The footer gone, the window stays under the pointer still
// resting on it, and stands where it stood once the pointer moves.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/core.hpp>

#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/windows/UIContainer.h"
#include "remote/controller/Controller.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;

struct Look {
  const char* scale;
  int width, height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height) + "_scale" + scale; }
};

// The red of the map manager's Cancel, HSV (0, 0.6, 0.6) = (153, 61, 61);
// nothing else in that window is drawn in it.
bool cancelRed(cv::Vec3b p) { return std::abs(p[2] - 153) <= 4 && std::abs(p[1] - 61) <= 4 && std::abs(p[0] - 61) <= 4; }

// The bounding box of the pixels of `area` that pred holds for (empty: none).
template <typename Pred>
cv::Rect boundsOf(const cv::Mat& shot, cv::Rect area, Pred pred) {
  area &= cv::Rect(0, 0, shot.cols, shot.rows);
  cv::Rect box;
  for (int y = area.y; y < area.y + area.height; ++y)
    for (int x = area.x; x < area.x + area.width; ++x)
      if (pred(at(shot, x, y))) box |= cv::Rect(x, y, 1, 1);
  return box;
}

// A spot of the free area over no window of the GUI (the 3D view there).
std::optional<ImVec2> overNoWindow(const ui::WindowRect& free) {
  const ImVector<ImGuiWindow*>& all = ImGui::GetCurrentContext()->Windows;
  for (float y = free.top + 0.5f * free.height(); y > free.top; y -= 0.1f * free.height())
    for (float x = free.left + 0.05f * free.width(); x < free.right; x += 0.1f * free.width()) {
      const bool over = std::any_of(all.begin(), all.end(), [&](const ImGuiWindow* w) {
        return w->Active && !w->Hidden && w->Rect().Contains(ImVec2(x, y));
      });
      if (!over) return ImVec2(std::floor(x), std::floor(y));
    }
  return std::nullopt;
}

class CancelInReach : public DeviceSceneTest, public ::testing::WithParamInterface<Look> {
 protected:
  void SetUp() override {
    ::setenv("VARNEL_DPI_SCALE", GetParam().scale, 1);
    sim::DeviceSimOptions o = prebuiltMapDevice(60, 600);
    o.images = false;
    o.commandPort = 0;
    if (!setUpConnected(o, GetParam().width, GetParam().height, "cancel-in-reach")) return;
    sessions_ = client_->getClient()->getController()->getMapStorageController();
    ASSERT_NE(sessions_, nullptr);
    // The 3D map only.
    dynamic_cast<qz::varnelcore::tools::remote::StreamingMapStorageRemoteControllerImpl&>(*sessions_).setCommandPort(0);
  }

  qz::varnelcore::slam::storage::StreamingMapStorageRemoteController* sessions_ = nullptr;
};

TEST_P(CancelInReach, CancelShowsWholeAndStopsTheSaveWithTheWindowAtTheBottomEdge) {
  const std::string look = GetParam().name();
  ui::UIWindow& manager = *scene_->windows().mapManager;
  const std::string id = manager.id();
  clickToolbar("mapmgr");
  ImGuiWindow* g = drawnGuiWindow(manager);
  ASSERT_NE(g, nullptr);
  const ui::WindowRect free = scene_->container()->windowArea({}).free;
  // Its title bar dropped at the bottom edge: it shows moved up as far as
  // its title bar and a row need.
  dragTitleBar(manager, 0, int(free.bottom - g->Pos.y - g->TitleBarHeight() / 2));
  driver_->frames(15);
  const ui::WindowRect stood = rectOf(g);
  ASSERT_GT(stood.top + 3 * g->TitleBarHeight(), free.bottom) << "not at the bottom edge: " << describe(stood);

  // The save lasts until it is cancelled: the device holds its pulls.
  constexpr const char* kPull = "query/vslam/streaming_storage_pull";
  device_->setFault(kPull, sim::Fault::silence());
  dialogs_->pushAnswer(dir_ / "saved");
  // Its view scrolled to "Download to file", as the user does with the wheel.
  clickWheeledIntoView(manager, "download");
  ASSERT_TRUE(driver_->framesUntil([&] { return device_->queryCount(kPull) >= 1; }));
  ASSERT_TRUE(driver_->framesUntil([&] { return probe_->find("cancel", id).has_value(); }, std::chrono::seconds(10)));
  driver_->frames(10);
  // The pointer still rests where it clicked: nothing moved under it.
  EXPECT_EQ(rectOf(g).left, stood.left) << "moved under the resting pointer";
  EXPECT_EQ(rectOf(g).top, stood.top) << "moved under the resting pointer";

  // The pointer leaves the window, for the 3D view beside it.
  const std::optional<ImVec2> away = overNoWindow(free);
  ASSERT_TRUE(away) << "no spot off the windows";
  driver_->moveTo(int(away->x), int(away->y), 10);
  ASSERT_EQ(ImGui::GetCurrentContext()->HoveredWindow, nullptr) << "the pointer is over a window";
  const cv::Mat shot = driver_->screenshot("cancel-in-reach-" + look);
  const ui::WindowRect during = rectOf(g);
  const cv::Rect red = boundsOf(
      shot, cv::Rect(cv::Point(int(during.left), int(during.top)), cv::Point(int(during.right), int(during.bottom))),
      cancelRed);
  std::printf("%s: stood at %s, during the save %s, Cancel's red at (%d, %d) %d x %d in a %d x %d window\n",
              look.c_str(), describe(stood).c_str(), describe(during).c_str(), red.x, red.y, red.width, red.height,
              shot.cols, shot.rows);
  ASSERT_FALSE(red.empty()) << "Cancel does not show";
  EXPECT_GE(red.height, int(ImGui::GetFrameHeight()) - 2) << "Cancel cut";
  EXPECT_LE(red.y + red.height, int(free.bottom)) << "Cancel below the free area";
  EXPECT_EQ(during.left, stood.left) << "moved sideways";

  // A click on what shows stops the save.
  toast::clearToasts();
  driver_->clickAt(red.x + red.width / 2, red.y + red.height / 2, 3);
  EXPECT_TRUE(driver_->framesUntil([&] { return !sessions_->isSessionActive(); }, std::chrono::seconds(10)))
      << "the click on Cancel did not stop the save";
  EXPECT_TRUE(driver_->framesUntil([&] { return !toastTexts(toast::ToastKind::Error).empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(toastTexts(toast::ToastKind::Error),
            std::vector<std::string>{"Failed to download the map file: stopped by the user"});
  device_->clearFault(kPull);
  // The footer went under the pointer resting where Cancel stood: nothing moved.
  EXPECT_EQ(rectOf(g).top, during.top) << "moved under the resting pointer";

  // The footer gone and the pointer away, it stands where it stood.
  driver_->moveTo(int(away->x), int(away->y) + 4, 10);
  EXPECT_TRUE(rectOf(g) == stood) << "not back where it stood: " << describe(rectOf(g));
}

INSTANTIATE_TEST_SUITE_P(Looks, CancelInReach, ::testing::Values(Look{"2", 800, 500}, Look{"1", 1200, 750}),
                         [](const ::testing::TestParamInfo<Look>& p) { return p.param.name(); });

}  // namespace

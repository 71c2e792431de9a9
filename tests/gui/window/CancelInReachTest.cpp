// A transfer's footer moves nothing and its Cancel is in reach wherever the
// map manager stands, in a real window under Xvfb driven with real X input,
// connected to the simulated device on loopback:
// - dragged to the program window's bottom edge, the map manager stops
//   where its title bar, a row and its footer's room show, as at the
//   screen's edge: nothing moves as it is let go;
// - a save from "Download to file" brings its footer: Cancel's red is whole
//   in the first screenshot after the click, the pointer not moved, and no
//   toast stands over the footer;
// - the pointer moves in steps to the collapse arrow, where the user saw it,
//   and clicks: the window collapses and the save goes on, five times;
// - the footer goes under the pointer resting on the window; a click where
//   "Upload from file" was seen opens its file dialog.
// The window's frame and every row of its view stand at the same pixels
// before the save, during it and after it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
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
#include "tests/gui/window/DrawnToasts.h"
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

cv::Rect pixelsOf(const ui::WindowRect& r) {
  return cv::Rect(cv::Point(int(r.left), int(r.top)), cv::Point(int(r.right), int(r.bottom)));
}

constexpr const char* kPull = "query/vslam/streaming_storage_pull";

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

  // Moves the pointer from where it is to (x, y) in `steps` steps, as a hand does.
  void moveInSteps(int x, int y, int steps = 10) {
    const ImVec2 from = ImGui::GetIO().MousePos;
    for (int i = 1; i <= steps; ++i)
      driver_->moveTo(int(std::lround(from.x + (x - from.x) * i / steps)),
                      int(std::lround(from.y + (y - from.y) * i / steps)), 1);
  }
  // Press and release where the pointer rests.
  void clickHere(int afterRelease = 8) {
    driver_->xdo("mousedown 1");
    driver_->frames(3);
    driver_->xdo("mouseup 1");
    driver_->frames(afterRelease);
  }
  // Where each item of the window was drawn in the last frame.
  std::map<std::string, ImVec2> rowsOf(const std::string& id) const {
    std::map<std::string, ImVec2> rows;
    for (const ui::ProbedItem& i : probe_->items())
      if (i.windowId == id) rows[i.label] = ImVec2(i.minX, i.minY);
    return rows;
  }
  // The items of `before` that stand elsewhere in `now`.
  static std::string movedRows(const std::map<std::string, ImVec2>& before, const std::map<std::string, ImVec2>& now) {
    std::string moved;
    for (const auto& [label, at] : before) {
      const auto it = now.find(label);
      if (it != now.end() && (it->second.x != at.x || it->second.y != at.y))
        moved += "\"" + label + "\" " + std::to_string(int(at.y)) + " -> " + std::to_string(int(it->second.y)) + "; ";
    }
    return moved;
  }

  qz::varnelcore::slam::storage::StreamingMapStorageRemoteController* sessions_ = nullptr;
};

TEST_P(CancelInReach, AFooterMovesNothingAndItsCancelIsWholeFromTheFirstFrameAtTheBottomEdge) {
  const std::string look = GetParam().name();
  ui::UIWindow& manager = *scene_->windows().mapManager;
  const std::string id = manager.id();
  clickToolbar("mapmgr");
  ImGuiWindow* g = drawnGuiWindow(manager);
  ASSERT_NE(g, nullptr);
  const ui::WindowRect free = scene_->container()->windowArea({}).free;

  // Dragged with its title bar to the bottom edge: it stops where its title
  // bar, a row and its footer's room still show, and stays there let go.
  std::optional<float> heldTop, lowestHeldTop;
  driver_->afterEachFrame([&] {
    if (!ImGui::GetIO().MouseDown[0]) return;
    heldTop = g->Pos.y;
    lowestHeldTop = std::max(lowestHeldTop.value_or(g->Pos.y), g->Pos.y);
  });
  dragTitleBar(manager, 0, int(free.bottom - g->Pos.y - g->TitleBarHeight() / 2));
  driver_->frames(15);
  driver_->afterEachFrame({});
  const ui::WindowRect stood = rectOf(g);
  ASSERT_TRUE(heldTop && lowestHeldTop);
  EXPECT_EQ(*heldTop, stood.top) << "it moved as it was let go";
  EXPECT_LE(*lowestHeldTop, stood.top) << "it stood lower while dragged";
  EXPECT_EQ(stood.bottom, free.bottom) << "not at the bottom edge: " << describe(stood);

  // The save lasts until the device answers its pulls.
  device_->setFault(kPull, sim::Fault::silence());
  dialogs_->pushAnswer(dir_ / "saved");
  // Its view scrolled to "Download to file", as the user does with the wheel.
  const auto download = wheeledIntoView(manager, "download");
  ASSERT_TRUE(download) << "cannot reach \"Download to file\"";
  driver_->frames(5);
  const std::map<std::string, ImVec2> rows = rowsOf(id);
  const auto upload = probe_->find("upload", id);
  ASSERT_TRUE(upload);
  const float scroll = viewOf(g)->Scroll.y;

  // Every frame of the save: no toast over the footer.
  std::vector<std::string> covered;
  driver_->afterEachFrame([&] {
    const ImGuiWindow* footer = footerOf(g);
    if (!footer || covered.size() > 5) return;
    for (const DrawnToast& t : drawnToasts())
      if (t.window->Rect().Overlaps(footer->Rect()))
        covered.push_back("\"" + t.text + "\" over the footer at " + describe(rectOf(footer)));
  });
  driver_->clickAt(int(download->centreX()), int(download->centreY()), 1);
  // The first screenshot after the click, the pointer where it clicked.
  const cv::Mat shot = driver_->screenshot("cancel-in-reach-" + look);
  ASSERT_TRUE(sessions_->isSessionActive()) << "the save did not start";
  const ui::WindowRect during = rectOf(g);
  const cv::Rect red = boundsOf(shot, pixelsOf(during), cancelRed);
  std::printf("%s: stood at %s, during the save %s, Cancel's red at (%d, %d) %d x %d\n", look.c_str(),
              describe(stood).c_str(), describe(during).c_str(), red.x, red.y, red.width, red.height);
  ASSERT_FALSE(red.empty()) << "Cancel does not show";
  EXPECT_GE(red.height, int(ImGui::GetFrameHeight()) - 2) << "Cancel cut";
  EXPECT_LE(red.y + red.height, int(free.bottom)) << "Cancel below the free area";
  EXPECT_TRUE(during == stood) << "the footer moved the window: " << describe(during);
  EXPECT_EQ(viewOf(g)->Scroll.y, scroll) << "the footer scrolled the view";
  EXPECT_EQ(movedRows(rows, rowsOf(id)), "") << "rows moved as the footer came";

  // Five times: in steps to the collapse arrow where it was seen, a click:
  // the window collapses and the save goes on; opened again, it stands
  // where it stood.
  const auto arrow = collapseArrowAt(manager);
  ASSERT_TRUE(arrow);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    moveInSteps(int(download->centreX()), int(download->centreY()));
    moveInSteps(int(arrow->x), int(arrow->y));
    clickHere();
    EXPECT_TRUE(g->Collapsed) << "the click on the arrow did not collapse the window";
    EXPECT_TRUE(sessions_->isSessionActive()) << "the click stopped the save";
    driver_->moveTo(int(arrow->x) + 1, int(arrow->y), 3);
    clickHere(15);
    ASSERT_FALSE(g->Collapsed);
    EXPECT_TRUE(rectOf(g) == stood) << "opened elsewhere: " << describe(rectOf(g));
  }
  EXPECT_TRUE(sessions_->isSessionActive());
  driver_->afterEachFrame({});
  for (const std::string& c : covered) ADD_FAILURE() << c;

  // The footer goes under the pointer resting where Cancel stood.
  driver_->moveTo(red.x + red.width / 2, red.y + red.height / 2, 10);
  device_->clearFaults();  // the held pull ends unanswered: the save fails
  ASSERT_TRUE(driver_->framesUntil([&] { return !sessions_->isSessionActive(); }, std::chrono::seconds(20)));
  driver_->frames(15);
  driver_->screenshot("cancel-in-reach-after-" + look);
  EXPECT_TRUE(rectOf(g) == stood) << "the footer's going moved the window: " << describe(rectOf(g));
  EXPECT_EQ(movedRows(rows, rowsOf(id)), "") << "rows moved as the footer went";

  // A click where "Upload from file" was seen opens its file dialog.
  const std::size_t dialogs = dialogs_->calls().size();
  moveInSteps(int(upload->centreX()), int(upload->centreY()));
  const double until = ImGui::GetTime() + 0.5;  // settled under the pointer
  ASSERT_TRUE(driver_->framesUntil([&] { return ImGui::GetTime() >= until; }));
  clickHere();
  ASSERT_EQ(dialogs_->calls().size(), dialogs + 1) << "the click opened no dialog";
  EXPECT_EQ(dialogs_->calls().back().title, "Load map from file");
}

INSTANTIATE_TEST_SUITE_P(Looks, CancelInReach, ::testing::Values(Look{"2", 800, 500}, Look{"1", 1200, 750}),
                         [](const ::testing::TestParamInfo<Look>& p) { return p.param.name(); });

}  // namespace

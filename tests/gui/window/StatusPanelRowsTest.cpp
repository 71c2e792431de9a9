// The status panel under Xvfb at display scale 2, at 1200 x 750 and at
// 800 x 500 (where the panel has less room than its rows), while the
// simulated device walks and its map grows, so its counts keep changing: its
// rows stay one line each and stand where they are, look after look, as does
// the section header below them, and a click where the user saw a section's
// label lands on it every time. The pose overlay meanwhile never narrows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataFetchStatWindow.h"
#include "tests/gui/window/GuiWindowFixtures.h"

namespace {

using namespace varnel::test;
using Clock = std::chrono::steady_clock;

constexpr const char* kSection = "Auto Floor Detection";
constexpr int kLooks = 40;

struct Screen {
  int width, height;
};

// The scene at display scale 2 connected to a walking device whose map grows.
class ScaledWalkingDevice : public DeviceSceneTest {
 protected:
  void startAt(Screen screen) {
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", "2", 1);
    sim::DeviceSimOptions o = prebuiltMapDevice(870, 8700);
    o.images = false;
    startConnected(o, screen.width, screen.height);
  }
  // Runs frames for that long, as the user waits between looks.
  void wait(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    driver_->framesUntil([&] { return Clock::now() >= end; });
  }
};

class StatusPanelRows : public ScaledWalkingDevice, public ::testing::WithParamInterface<Screen> {
 protected:
  void SetUp() override {
    startAt(GetParam());
    if (setUpStopped()) return;
    panel_ = std::dynamic_pointer_cast<ui::DataFetchStatWindow>(scene_->windows().fetchStatistics);
    ASSERT_TRUE(panel_);
    auto* button = scene_->upperToolbar()->findButton("fetchstat");
    ASSERT_NE(button, nullptr);
    const auto centre = button->getAbsolutePosition().getCenter();
    driver_->clickAt(centre.X, centre.Y, 5);
    ASSERT_TRUE(driver_->framesUntil([&] { return panel_->isVisible(); }));
    ASSERT_TRUE(driver_->item(kSection, panel_->id())) << "the panel shows its sections";
    driver_->frames(10);
  }

  // Top of every row and of the section header, as drawn in the last frame;
  // a row higher than two lines fails (a value takes the line below its
  // label where the panel lacks the room beside it, never more).
  std::map<std::string, float> tops() const {
    std::map<std::string, float> at;
    const float line = ImGui::GetTextLineHeight();
    for (const auto& item : probe_->items()) {
      if (item.windowId != panel_->id()) continue;
      const bool row = item.label.rfind("row ", 0) == 0;
      if (row && item.maxY - item.minY > line * 2.5f && wrapped_.insert(item.label).second)
        ADD_FAILURE() << item.label << " wraps: " << item.maxY - item.minY << " px high";
      if (row || item.label == kSection) at[item.label] = item.minY;
    }
    return at;
  }
  // The floor view is open: one of its items is drawn.
  bool floorViewOpen() const {
    return probe_->find("no data", panel_->id()) || probe_->find("histogram plot", panel_->id());
  }
  std::string rowTexts() const {
    std::string texts;
    for (const auto& [row, labelled] : panel_->rows()) texts += labelled.text() + "\n";
    return texts;
  }

  std::shared_ptr<ui::DataFetchStatWindow> panel_;
  mutable std::set<std::string> wrapped_;  // rows already reported
};

// Looked at twice a second for 20 s: no row and no header moved between two
// looks, and the panel kept its corner, though the numbers changed meanwhile.
TEST_P(StatusPanelRows, RowsStayPutWhileTheNumbersChange) {
  const std::string firstTexts = rowTexts();
  std::map<std::string, float> before = tops();
  ASSERT_TRUE(before.count("row 7")) << "the map point fetches row is shown";
  const ImGuiWindow* window = ImGui::FindWindowByName(panel_->title().c_str());
  ASSERT_NE(window, nullptr);
  const ImVec2 corner = window->Pos;
  int moves = 0;
  for (int look = 0; look < kLooks; ++look) {
    wait(std::chrono::milliseconds(500));
    // Widening numbers never move the window under the pointer.
    EXPECT_TRUE(window->Pos.x == corner.x && window->Pos.y == corner.y)
        << "look " << look << ": the panel moved from " << corner.x << ", " << corner.y << " to " << window->Pos.x
        << ", " << window->Pos.y;
    const std::map<std::string, float> now = tops();
    if (now != before) {
      ++moves;
      for (const auto& [label, y] : now)
        if (before.count(label) && before.at(label) != y)
          ADD_FAILURE() << "look " << look << ": " << label << " moved " << before.at(label) << " -> " << y;
    }
    before = now;
  }
  std::printf("rows moved in %d of %d looks\n", moves, kLooks);
  EXPECT_NE(rowTexts(), firstTexts) << "the numbers changed while the rows were watched";
  EXPECT_EQ(moves, 0);
  driver_->screenshot("status-panel-rows-scale2-" + std::to_string(GetParam().width));
}

// The user sees the section's label, looks away briefly and clicks where it
// was: ten clicks, ten toggles of the section, the numbers changing throughout.
TEST_P(StatusPanelRows, ASectionLabelTakesEveryClick) {
  ASSERT_TRUE(wheeledIntoView(*panel_, kSection)) << "the section's label can be shown";
  driver_->frames(5);
  int toggles = 0;
  for (int click = 0; click < 10; ++click) {
    const bool wasOpen = floorViewOpen();
    const auto label = probe_->find(kSection, panel_->id());
    ASSERT_TRUE(label);
    // On the label's text, at its start: where the user reads it.
    const int x = int(label->minX + ImGui::GetFontSize() * 3), y = int(label->centreY());
    wait(std::chrono::milliseconds(300));
    driver_->clickAt(x, y, 4);
    if (floorViewOpen() != wasOpen) ++toggles;
    wait(std::chrono::milliseconds(200));
  }
  std::printf("the section label toggled %d of 10 clicks\n", toggles);
  EXPECT_EQ(toggles, 10);
  driver_->screenshot("status-panel-section-clicks-" + std::to_string(GetParam().width));
}

INSTANTIATE_TEST_SUITE_P(Screens, StatusPanelRows, ::testing::Values(Screen{1200, 750}, Screen{800, 500}),
                         [](const ::testing::TestParamInfo<Screen>& p) {
                           return std::to_string(p.param.width) + "x" + std::to_string(p.param.height);
                         });

class PoseOverlay : public ScaledWalkingDevice {
 protected:
  void SetUp() override { startAt({1200, 750}); }
};

// The overlay's numbers change ten times a second while the device walks:
// watched for 10 s, the overlay never gets narrower.
TEST_F(PoseOverlay, NeverNarrowsWhileThePoseChanges) {
  const std::string title = scene_->windows().infoOverlay->title();
  auto width = [&] {
    const ImGuiWindow* w = ImGui::FindWindowByName(title.c_str());
    return w ? w->Size.x : 0.0f;
  };
  wait(std::chrono::milliseconds(500));
  float last = width(), narrowest = last, widest = last;
  int narrowed = 0;
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    driver_->frames(1);
    const float now = width();
    if (now < last) ++narrowed;
    narrowest = std::min(narrowest, now);
    widest = std::max(widest, now);
    last = now;
  }
  std::printf("overlay width %.0f .. %.0f px, narrowed %d times\n", narrowest, widest, narrowed);
  EXPECT_GT(narrowest, 0.0f);
  EXPECT_EQ(narrowed, 0);
  driver_->screenshot("pose-overlay-scale2");
}

}  // namespace

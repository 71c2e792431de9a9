// The status panel under Xvfb while the simulated device walks and its map
// grows (a pre-built map of some 870 key frames, so the counts have many
// digits that keep changing), at 1200 x 750 in English and in Chinese:
// opened from the toolbar at its first place and watched for 7.5 s, then
// worked in (a click on its title) and watched for 7.5 s more. Its right
// edge, where its close button stands, never moves left while it is
// watched: numbers that change may widen it, never narrow it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataFetchStatWindow.h"
#include "i18n/Translator.h"
#include "tests/gui/window/GuiWindowFixtures.h"

namespace {

using namespace varnel::test;
using Clock = std::chrono::steady_clock;

class StatusPanelSettle : public DeviceSceneTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    sim::DeviceSimOptions o = prebuiltMapDevice(870, 8700);
    o.images = false;
    if (!setUpConnected(o, 1200, 750)) return;
    ASSERT_TRUE(translator_->setLocale(GetParam()));
    driver_->frames(3);
  }
};

TEST_P(StatusPanelSettle, NeverNarrowsWhileTheMapGrows) {
  const ui::UIWindow& panel = *scene_->windows().fetchStatistics;
  auto* button = scene_->upperToolbar()->findButton("fetchstat");
  ASSERT_NE(button, nullptr);
  const auto centre = button->getAbsolutePosition().getCenter();
  driver_->clickAt(centre.X, centre.Y, 5);
  ASSERT_TRUE(driver_->framesUntil([&] { return panel.isVisible(); }));
  driver_->frames(8);
  auto window = [&] { return ImGui::FindWindowByName(panel.title().c_str()); };
  ASSERT_NE(window(), nullptr);

  // Its right edge frame by frame for that long: how often it moved left.
  int narrowed = 0, changes = 0;
  float narrowest = 1e9f, widest = 0;
  std::map<int, int> frames;  // right edge -> frames it stood there
  auto watch = [&](std::chrono::milliseconds span, const char* stage) {
    float right = window()->Pos.x + window()->Size.x;
    const auto start = Clock::now();
    while (Clock::now() - start < span) {
      driver_->frames(1);
      const ImGuiWindow* w = window();
      ASSERT_NE(w, nullptr);
      const float now = w->Pos.x + w->Size.x;
      if (now != right) ++changes;
      if (now < right && narrowed++ == 0)
        ADD_FAILURE() << stage << ": narrowed at " << std::chrono::duration<double>(Clock::now() - start).count()
                      << " s, right edge " << right << " -> " << now;
      right = now;
      narrowest = std::min(narrowest, now);
      widest = std::max(widest, now);
      ++frames[int(now)];
    }
  };
  watch(std::chrono::milliseconds(7500), "opening");
  const ImRect title = window()->TitleBarRect();
  driver_->clickAt(int(title.Min.x + title.GetWidth() / 3), int((title.Min.y + title.Max.y) / 2), 8);
  watch(std::chrono::milliseconds(7500), "worked in");
  std::printf("%s: right edge %.0f .. %.0f px, %d changes, %d of them narrowing; frames per edge:", GetParam(),
              narrowest, widest, changes, narrowed);
  for (const auto& [edge, n] : frames) std::printf(" %d:%d", edge, n);
  std::printf("\n");
  EXPECT_EQ(narrowed, 0);
  driver_->screenshot(std::string("status-panel-settle-") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Languages, StatusPanelSettle, ::testing::Values("en-US", "zh-CN"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param) == "zh-CN" ? "zh" : "en";
                         });

}  // namespace

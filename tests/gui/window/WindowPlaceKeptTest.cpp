// A window's place is taken once and kept, in a real window under Xvfb
// driven as a user drives it: the program's window shrunk and grown back
// leaves every window where it stood, none hidden behind another; a window
// closed and opened again opens where it stood, so a click aimed there lands
// on it; a resize moves no window; the same steps give the same first place;
// a window opened where no place is clear covers none of the buttons of the
// window it came from.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/UIContainer.h"
#include "gui/windows/UIWindow.h"
#include "i18n/Translator.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/NoDeviceScene.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;

class WindowPlaceKept : public varnel::test::SceneWindowTest {
 protected:
  void start(const char* scale, int width, int height, const char* locale = "en-US") {
    ::setenv("VARNEL_DPI_SCALE", scale, 1);
    ASSERT_TRUE(translator_->setLocale(locale));
    startScene(
        width, height, nullptr,
        [this](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
          auto s = std::make_shared<MainScene>(client, &fe, &remote_);
          s->windows().connection = std::make_shared<varnel::test::InertPopup>();
          return s;
        },
        5);
  }
  ui::DataDownloadWindow& exporter() { return dynamic_cast<ui::DataDownloadWindow&>(*scene_->windows().dataDownload); }
  std::string exporterText(const char* key) { return i18n::tr(key, "datadownload_win"); }

  struct Named {
    const char* name;
    const ui::UIWindow* window;
  };
  // The toolbar's five windows, then the dataset recorder from the exporter.
  std::vector<Named> openSix() {
    MainSceneWindows& w = scene_->windows();
    for (const auto& [button, window] : toolbarWindows()) openFromToolbar(button, *window);
    // Where the exporter has room to show its last button.
    if (wheeledIntoView(exporter(), exporterText("Dataset Recorder")))
      clickWheeledIntoView(exporter(), exporterText("Dataset Recorder"));
    else
      exporter().showRecorder();
    driver_->frames(8);
    return {{"map manager", w.mapManager.get()},    {"camera preview", w.camPreview.get()},
            {"IMU plot", w.imuPreview.get()},       {"status panel", w.fetchStatistics.get()},
            {"data exporter", w.dataDownload.get()}, {"dataset recorder", exporter().recorderWindow.get()}};
  }
  std::map<std::string, ui::WindowRect> rects(const std::vector<Named>& windows) {
    std::map<std::string, ui::WindowRect> out;
    for (const Named& n : windows)
      if (const ImGuiWindow* w = shownGuiWindow(*n.window)) out[n.name] = rectOf(w);
    return out;
  }
  void resize(int width, int height) {
    const bool reached = driver_->resizeWindow(width, height, std::chrono::seconds(5));
    driver_->frames(10);
    const Viewport v = frontEnd_->viewport();
    std::printf("the program's window %s %d x %d\n", reached ? "is" : "stopped at", v.width(), v.height());
  }
  // The windows wholly behind one window in front of them.
  std::vector<std::string> hidden(const std::vector<Named>& windows) {
    std::vector<std::string> out;
    for (const Named& n : windows) {
      const ImGuiWindow* w = shownGuiWindow(*n.window);
      if (!w) continue;
      for (const Named& o : windows) {
        const ImGuiWindow* f = shownGuiWindow(*o.window);
        if (f && f != w && displayIndex(f) > displayIndex(w) && rectOf(f).contains(rectOf(w)))
          out.push_back(std::string(n.name) + " behind " + o.name);
      }
    }
    return out;
  }

  varnel::test::NoDeviceRemote remote_;
};

// Six windows open; the program's window shrinks and grows back: every
// window stands where it stood, at its size, and none is hidden wholly
// behind another.
TEST_F(WindowPlaceKept, TheProgramsWindowShrunkAndGrownBackLeavesEveryWindowWhereItStood) {
  struct Case {
    int width, height, smallWidth, smallHeight;
  };
  for (const Case c : {Case{500, 350, 300, 200}, Case{1200, 750, 900, 600}}) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(name);
    start("1", c.width, c.height);
    const std::vector<Named> six = openSix();
    if (HasFatalFailure()) return;
    const std::map<std::string, ui::WindowRect> before = rects(six);
    driver_->screenshot("place-kept-" + name + "-before");
    ASSERT_EQ(before.size(), six.size()) << "not every window opened";
    const std::vector<std::string> hiddenBefore = hidden(six);
    resize(c.smallWidth, c.smallHeight);
    driver_->screenshot("place-kept-" + name + "-shrunk");
    resize(c.width, c.height);
    driver_->screenshot("place-kept-" + name + "-back");
    const std::map<std::string, ui::WindowRect> after = rects(six);
    for (const auto& [window, r] : before) {
      ASSERT_TRUE(after.count(window)) << window << " gone";
      std::printf("%s: %s -> %s\n", window.c_str(), describe(r).c_str(), describe(after.at(window)).c_str());
      EXPECT_EQ(after.at(window), r) << window << " did not return to " << describe(r);
    }
    const std::vector<std::string> hiddenAfter = hidden(six);
    EXPECT_EQ(hiddenAfter, hiddenBefore) << "hidden behind another after the resize: "
                                         << (hiddenAfter.empty() ? "" : hiddenAfter.front());
    if (c.width >= 1200) {
      EXPECT_TRUE(hiddenBefore.empty()) << hiddenBefore.front();
    }
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// Mend: at 700 x 450 the map manager (its corner at 308, 291) showed 51 px
// further left, and came back at 1200 x 750. Now a resize moves no window:
// each, dropped at a spot at 1200 x 750, shows its corner there at 700 x 450
// (cut where the program's window ends) and back at 1200 x 750 stands as it
// stood.
TEST_F(WindowPlaceKept, AResizeMovesNoWindow) {
  start("1", 1200, 750);
  const std::vector<Named> six = openSix();
  if (HasFatalFailure()) return;
  struct Spot {
    const char* window;
    float x, y;
  };
  const Spot spots[] = {{"map manager", 308, 291},    {"camera preview", 90, 60},   {"IMU plot", 120, 250},
                        {"status panel", 420, 40},    {"data exporter", 470, 180}, {"dataset recorder", 200, 330}};
  for (const Spot& spot : spots) {
    const auto named = std::find_if(six.begin(), six.end(), [&](const Named& n) { return n.name == std::string(spot.window); });
    ASSERT_NE(named, six.end());
    ImGuiWindow* w = shownGuiWindow(*named->window);
    ASSERT_NE(w, nullptr) << spot.window;
    // In front: its title bar is what the drag takes.
    ImGui::FocusWindow(w);
    driver_->frames(3);
    dragTitleBar(*named->window, int(spot.x - w->Pos.x), int(spot.y - w->Pos.y));
    driver_->frames(10);
    ASSERT_EQ(w->Pos.x, spot.x) << spot.window << " not dropped there";
    ASSERT_EQ(w->Pos.y, spot.y) << spot.window << " not dropped there";
  }
  driver_->moveOutside();
  const std::map<std::string, ui::WindowRect> before = rects(six);
  driver_->screenshot("place-kept-spots-1200x750");
  resize(700, 450);
  driver_->screenshot("place-kept-spots-700x450");
  const ui::WindowRect free = scene_->container()->windowArea({}).free;
  for (const auto& [window, r] : rects(six)) {
    std::printf("%s: %s at 1200 x 750, %s at 700 x 450\n", window.c_str(), describe(before.at(window)).c_str(),
                describe(r).c_str());
    EXPECT_EQ(r.left, before.at(window).left) << window << " moved";
    EXPECT_EQ(r.top, before.at(window).top) << window << " moved";
    EXPECT_TRUE(free.contains(r)) << window << " not cut where the free area ends: " << describe(r);
  }
  resize(1200, 750);
  const std::map<std::string, ui::WindowRect> after = rects(six);
  for (const auto& [window, r] : before) EXPECT_TRUE(after.count(window) && after.at(window) == r) << window << " did not return";
}

// The status panel at 800 x 500, scale 2: a section closed, the panel closed
// and opened again: it opens where it stood, and a click on its section's
// header where it stood opens the section.
TEST_F(WindowPlaceKept, AWindowOpenedAgainOpensWhereItStood) {
  start("2", 800, 500);
  ui::UIWindow& panel = *scene_->windows().fetchStatistics;
  clickToolbar("fetchstat");
  const std::string header = i18n::tr("Fetch Statistics", "data_stat_win");
  clickWheeledIntoView(panel, header);
  driver_->frames(8);
  const ImGuiWindow* w = shownGuiWindow(panel);
  ASSERT_NE(w, nullptr);
  const ui::WindowRect stood = rectOf(w);
  const auto item = probe_->find(header, panel.id());
  ASSERT_TRUE(item);
  const float contentClosed = w->ContentSize.y;
  clickToolbar("fetchstat");
  ASSERT_EQ(shownGuiWindow(panel), nullptr) << "not closed";
  clickToolbar("fetchstat");
  w = shownGuiWindow(panel);
  ASSERT_NE(w, nullptr);
  std::printf("status panel stood at %s, opened again at %s\n", describe(stood).c_str(), describe(rectOf(w)).c_str());
  driver_->screenshot("place-kept-reopened-panel");
  EXPECT_EQ(w->Pos.x, stood.left);
  EXPECT_EQ(w->Pos.y, stood.top);
  driver_->clickAt(int(item->minX + 2 * ImGui::GetStyle().FramePadding.x + 2 * ImGui::GetFontSize()),
                   int(item->centreY()), 8);
  w = shownGuiWindow(panel);
  ASSERT_NE(w, nullptr);
  EXPECT_GT(w->ContentSize.y, contentClosed) << "the click where the header stood did not open its section";
}

// The same steps twice, each in a fresh program: the data exporter opened
// from the toolbar at 800 x 500, scale 2, first stands at the same place.
TEST_F(WindowPlaceKept, TheSameStepsGiveTheSameFirstPlace) {
  std::vector<ui::WindowRect> first;
  for (int run = 0; run < 3; ++run) {
    start("2", 800, 500);
    clickToolbar("download");
    const ImGuiWindow* w = shownGuiWindow(exporter());
    ASSERT_NE(w, nullptr);
    first.push_back(rectOf(w));
    std::printf("run %d: the data exporter first stands at %s\n", run, describe(first.back()).c_str());
    shutdownScene();
    if (HasFatalFailure()) return;
  }
  for (std::size_t run = 1; run < first.size(); ++run) {
    EXPECT_EQ(first[run].left, first[0].left) << "run " << run;
    EXPECT_EQ(first[run].top, first[0].top) << "run " << run;
  }
}

// Five windows open at 1200 x 750: the dataset recorder, opened from the
// data exporter where no place is clear of the open windows, covers none of
// the exporter's buttons.
TEST_F(WindowPlaceKept, AWindowWithNoClearPlaceCoversNoneOfTheButtonsOfTheWindowItCameFrom) {
  start("1", 1200, 750);
  const std::vector<Named> six = openSix();
  if (HasFatalFailure()) return;
  const ImGuiWindow* recorder = shownGuiWindow(*exporter().recorderWindow);
  ASSERT_NE(recorder, nullptr);
  driver_->screenshot("place-kept-recorder-over-five");
  std::printf("dataset recorder opened at %s\n", describe(rectOf(recorder)).c_str());
  int buttons = 0;
  for (const char* key : {"Open Map Manager", "Open Comap Export", "Force Refresh Data", "Write as EuRoC",
                          "Write as ASCII point cloud", "Dataset Recorder"}) {
    const auto item = probe_->find(exporterText(key), exporter().id());
    if (!item) continue;
    ++buttons;
    EXPECT_FALSE(rectOf(recorder).overlaps(rectOf(*item))) << "covers \"" << key << "\"";
  }
  EXPECT_GE(buttons, 5);
}

}  // namespace

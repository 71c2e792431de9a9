// Every window the toolbar opens, opened as a user opens it (toolbar clicks,
// then the data exporter's buttons, scrolling to them where the exporter is
// small), at 1200 x 750 at display scale 1 and 2 and at 800 x 500, in English
// and in Chinese: each window lies inside the free area (the viewport minus
// the toolbar columns), and at their first places no window covers another,
// the info overlay, the logo or the exit button. After the main window
// shrinks, every window is inside the new free area.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/UIWindow.h"
#include "gui/windows/WindowLayout.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/NoDeviceScene.h"

namespace {

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace tb = norg::robot_platforms::tarnwell::gui;

using varnel::test::InertPopup;
using varnel::test::NoDeviceRemote;

ui::WindowRect rectOf(irr::gui::IGUIElement* e) {
  const irr::core::recti r = e->getAbsolutePosition();
  return {float(r.UpperLeftCorner.X), float(r.UpperLeftCorner.Y), float(r.LowerRightCorner.X),
          float(r.LowerRightCorner.Y)};
}

ImGuiWindow* guiWindow(const ui::UIWindow& w) { return ImGui::FindWindowByName(w.title().c_str()); }

ui::WindowRect rectOf(const ImGuiWindow* w) { return {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}; }

std::string describe(const ui::WindowRect& r) {
  return "(" + std::to_string(int(r.left)) + ", " + std::to_string(int(r.top)) + ") - (" +
         std::to_string(int(r.right)) + ", " + std::to_string(int(r.bottom)) + ")";
}

class WindowPlacement : public varnel::test::SceneWindowTest {
 protected:
  void start(int width, int height) {
    startScene(
        width, height, nullptr,
        [this](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
          auto s = std::make_shared<MainScene>(client, &fe, &remote_);
          s->windows().connection = std::make_shared<InertPopup>();
          return s;
        },
        5);
  }

  // The toolbar's windows, then the two the data exporter opens.
  struct Named {
    const char* name;
    std::shared_ptr<ui::UIWindow> window;
  };
  std::vector<Named> windows() {
    MainSceneWindows& w = scene_->windows();
    auto* exporter = dynamic_cast<ui::DataDownloadWindow*>(w.dataDownload.get());
    return {{"map manager", w.mapManager},          {"camera preview", w.camPreview},
            {"IMU plot", w.imuPreview},             {"status panel", w.fetchStatistics},
            {"data exporter", w.dataDownload},      {"dataset recorder", exporter->recorderWindow},
            {"2D map export", w.comapExporter}};
  }

  void clickToolbar(const char* name) {
    irr::gui::IGUIButton* b = scene_->upperToolbar()->findButton(name);
    ASSERT_NE(b, nullptr) << name;
    const ui::WindowRect r = rectOf(b);
    driver_->clickAt(int((r.left + r.right) / 2), int((r.top + r.bottom) / 2), 5);
  }

  // Clicks a button of the data exporter. Where the exporter is too small
  // for it, a click on its title first lets it grow to its content (within
  // the free area), then the wheel scrolls it into view if still needed.
  void clickExporterButton(const char* key) {
    const std::string caption = i18n::tr(key, "datadownload_win");
    const std::string id = scene_->windows().dataDownload->id();
    ImGuiWindow* w = guiWindow(*scene_->windows().dataDownload);
    ASSERT_NE(w, nullptr);
    auto visible = [&](const ui::ProbedItem& item) {
      const ImRect inner = w->InnerClipRect;
      return item.minY >= inner.Min.y && item.maxY <= inner.Max.y && item.minX >= inner.Min.x &&
             item.maxX <= inner.Max.x;
    };
    auto item = driver_->item(caption, id);
    ASSERT_TRUE(item) << caption;
    if (!visible(*item)) {
      const ImRect title = w->TitleBarRect();
      driver_->clickAt(int((title.Min.x + title.Max.x) / 2), int((title.Min.y + title.Max.y) / 2), 5);
    }
    for (int wheel = 0; wheel < 10; ++wheel) {
      item = probe_->find(caption, id);
      ASSERT_TRUE(item) << caption;
      if (visible(*item)) {
        driver_->clickAt(int(item->centreX()), int(item->centreY()), 5);
        return;
      }
      const ImRect inner = w->InnerClipRect;
      driver_->moveTo(int((inner.Min.x + inner.Max.x) / 2), int((inner.Min.y + inner.Max.y) / 2));
      driver_->xdo(item->minY < inner.Min.y ? "click 4" : "click 5");
      driver_->frames(3);
    }
    driver_->screenshot("windows-no-" + std::string(key));
    FAIL() << "could not reach " << caption;
  }

  // Opens each window as a user does and notes its rectangle as it first
  // shows, before anything is clicked in it.
  void openEveryWindow() {
    firstRects_.clear();
    const char* buttons[] = {"mapmgr", "frameview", "imuview", "fetchstat", "download"};
    for (const char* button : buttons) {
      clickToolbar(button);
      noteFirstRects();
      std::printf("opened with %s\n", button);
    }
    clickExporterButton("Open Comap Export");
    noteFirstRects();
    clickExporterButton("Dataset Recorder");
    noteFirstRects();
    ASSERT_EQ(firstRects_.size(), windows().size());
  }
  void noteFirstRects() {
    driver_->frames(5);  // sizes settled
    for (const Named& n : windows())
      if (ImGuiWindow* w = n.window->isVisible() ? guiWindow(*n.window) : nullptr)
        if (w->Active && !firstRects_.count(n.name)) firstRects_[n.name] = rectOf(w);
  }

  // The viewport minus the toolbar columns.
  ui::WindowRect freeArea() {
    float left = float(frontEnd_->viewport().width());
    for (tb::IrrToolBar* bar : {scene_->upperToolbar(), scene_->lowerToolbar()})
      for (const auto& e : bar->entries())
        if (e.button) left = std::min(left, rectOf(e.button).left);
    return {0, 0, left, float(frontEnd_->viewport().height())};
  }

  // Every window open and inside the free area.
  void checkInside() {
    const ui::WindowRect free = freeArea();
    for (const Named& n : windows()) {
      ASSERT_TRUE(n.window->isVisible()) << n.name;
      ImGuiWindow* w = guiWindow(*n.window);
      ASSERT_NE(w, nullptr) << n.name;
      ASSERT_TRUE(w->Active) << n.name;
      const ui::WindowRect r = rectOf(w);
      EXPECT_TRUE(free.contains(r)) << n.name << " " << describe(r) << " outside " << describe(free);
    }
  }

  // As they first showed, no window covered another, the info overlay, the
  // logo or the exit button.
  void checkFirstPlaces() {
    ImGuiWindow* overlay = guiWindow(*scene_->windows().infoOverlay);
    ASSERT_NE(overlay, nullptr);
    const std::pair<std::string, ui::WindowRect> fixed[] = {{"info overlay", rectOf(overlay)},
                                                            {"logo", rectOf(frontEnd_->logo())},
                                                            {"exit button", rectOf(frontEnd_->exitButton())}};
    for (auto i = firstRects_.begin(); i != firstRects_.end(); ++i) {
      for (auto j = std::next(i); j != firstRects_.end(); ++j)
        EXPECT_FALSE(i->second.overlaps(j->second))
            << i->first << " " << describe(i->second) << " covers " << j->first << " " << describe(j->second);
      for (const auto& [name, r] : fixed)
        EXPECT_FALSE(i->second.overlaps(r))
            << i->first << " " << describe(i->second) << " covers the " << name << " " << describe(r);
    }
  }

  std::map<std::string, ui::WindowRect> firstRects_;
  NoDeviceRemote remote_;
};

TEST_F(WindowPlacement, EveryWindowOpensInsideTheFreeAreaAtAPlaceOfItsOwn) {
  struct Case {
    const char* scale;
    int width, height;
  };
  for (const Case c : {Case{"2", 1200, 750}, Case{"1", 1200, 750}, Case{"1", 800, 500}}) {
    const std::string name = "scale" + std::string(c.scale) + "-" + std::to_string(c.width) + "x" +
                             std::to_string(c.height);
    SCOPED_TRACE(name);
    ::setenv("VARNEL_DPI_SCALE", c.scale, 1);
    ASSERT_TRUE(translator_->setLocale("en-US"));
    start(c.width, c.height);
    openEveryWindow();
    if (HasFatalFailure()) return;
    checkInside();
    checkFirstPlaces();
    driver_->screenshot("windows-" + name + "-en");

    // In the other language the same: the windows keep their places, and
    // opened again they take the same first places.
    ASSERT_TRUE(translator_->setLocale("zh-CN"));
    driver_->frames(10);
    checkInside();
    for (const Named& n : windows()) n.window->setVisible(false);
    driver_->frames(3);
    openEveryWindow();
    if (HasFatalFailure()) return;
    checkInside();
    checkFirstPlaces();
    driver_->screenshot("windows-" + name + "-zh");

    // The main window shrinks: every window moves into the smaller free area.
    const int w = c.width * 3 / 4, h = c.height * 4 / 5;
    driver_->xdo("windowsize --sync " + std::to_string(driver_->xWindow()) + " " + std::to_string(w) + " " +
                 std::to_string(h));
    ASSERT_TRUE(driver_->framesUntil([&] { return frontEnd_->viewport() == Viewport{0, 0, w, h}; }));
    driver_->frames(10);
    checkInside();
    if (c.width == 800) driver_->screenshot("windows-" + name + "-shrunk");
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

}  // namespace

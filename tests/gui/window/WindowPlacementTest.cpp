// Every window the toolbar opens, opened as a user opens it (toolbar clicks,
// then the data exporter's buttons, scrolling to them only where the exporter
// is larger than the free area), at 1200 x 750 at display scale 1 and 2 and
// at 800 x 500, in English and in Chinese: each window lies inside the free
// area (the viewport minus the toolbar columns) and shows its whole content
// as it first opens (no scroll bar, unless its content is larger than the
// free area), never covering the exit button; a window opened from another
// is in front of it, and a click brings a window behind forward. After the
// main window shrinks, every window is inside the new free area.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/UIWindow.h"
#include "gui/windows/WindowLayout.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/NoDeviceScene.h"
#include "tests/gui/window/ScreenshotPixels.h"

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

  // Clicks a button of the data exporter. Where the exporter is larger than
  // the free area, the wheel scrolls the button into view first.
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

  // Opens each window as a user does and notes how it first shows, before
  // anything is clicked in it. A window opened from the data exporter is in
  // front of it.
  void openEveryWindow() {
    firstRects_.clear();
    whole_.clear();
    const char* buttons[] = {"mapmgr", "frameview", "imuview", "fetchstat", "download"};
    for (const char* button : buttons) {
      clickToolbar(button);
      noteFirstRects();
      std::printf("opened with %s\n", button);
    }
    clickExporterButton("Open Comap Export");
    noteFirstRects();
    checkInFrontOf(*scene_->windows().comapExporter, *scene_->windows().dataDownload, "2D map export");
    // The exporter clicked in front again, then the 2D map export opened
    // again from it while still open: in front once more.
    if (ImGuiWindow* exporter = guiWindow(*scene_->windows().dataDownload))
      if (const auto p = uncoveredPoint(exporter)) driver_->clickAt(int(p->x), int(p->y), 5);
    clickExporterButton("Open Comap Export");
    checkInFrontOf(*scene_->windows().comapExporter, *scene_->windows().dataDownload, "2D map export opened again");
    clickExporterButton("Dataset Recorder");
    noteFirstRects();
    checkInFrontOf(*windows()[5].window, *scene_->windows().dataDownload, "dataset recorder");
    ASSERT_EQ(firstRects_.size(), windows().size());
  }
  void noteFirstRects() {
    driver_->frames(8);  // sizes settled
    const ui::WindowRect free = freeArea();
    for (const Named& n : windows()) {
      ImGuiWindow* w = n.window->isVisible() ? guiWindow(*n.window) : nullptr;
      if (!w || !w->Active || firstRects_.count(n.name)) continue;
      firstRects_[n.name] = rectOf(w);
      // Whole: nothing to scroll to on an axis, unless the window takes the
      // free area's whole extent on it.
      const bool wholeX = w->ScrollMax.x < 1 || w->Size.x >= free.width() - 1;
      const bool wholeY = w->ScrollMax.y < 1 || w->Size.y >= free.height() - 1;
      if (!wholeX || !wholeY)
        whole_[n.name] = "scrolls " + std::to_string(int(w->ScrollMax.x)) + " x " + std::to_string(int(w->ScrollMax.y));
    }
  }

  // Display order, back to front.
  static int displayIndex(const ImGuiWindow* w) {
    const ImVector<ImGuiWindow*>& all = ImGui::GetCurrentContext()->Windows;
    for (int i = 0; i < all.Size; ++i)
      if (all[i] == w) return i;
    return -1;
  }
  void checkInFrontOf(const ui::UIWindow& front, const ui::UIWindow& back, const char* name) {
    driver_->frames(8);
    ImGuiWindow* f = guiWindow(front);
    ImGuiWindow* b = guiWindow(back);
    ASSERT_TRUE(f && b) << name;
    EXPECT_GT(displayIndex(f), displayIndex(b)) << name << " opened behind the data exporter";
  }

  // A point of the window that no window in front of it covers, if any.
  std::optional<ImVec2> uncoveredPoint(const ImGuiWindow* w) {
    const ImRect title = w->TitleBarRect();
    const float button = title.GetHeight() * 1.5f;  // the collapse arrow and the close button stay untouched
    for (float x = title.Min.x + button; x < title.Max.x - button; x += 8) {
      const ImVec2 p(x, (title.Min.y + title.Max.y) / 2);
      bool covered = false;
      for (const Named& n : windows()) {
        ImGuiWindow* o = n.window->isVisible() ? guiWindow(*n.window) : nullptr;
        if (o && o != w && o->Active && displayIndex(o) > displayIndex(w) && o->Rect().Contains(p)) covered = true;
      }
      if (!covered) return p;
    }
    return std::nullopt;
  }

  // A click on a window behind another brings it in front of every window.
  void checkClickBringsForward() {
    for (const Named& n : windows()) {
      ImGuiWindow* w = guiWindow(*n.window);
      bool behind = false;
      for (const Named& o : windows())
        if (ImGuiWindow* ow = guiWindow(*o.window); ow != w && displayIndex(ow) > displayIndex(w) &&
                                                      rectOf(ow).overlaps(rectOf(w)))
          behind = true;
      if (!behind) continue;
      const auto p = uncoveredPoint(w);
      if (!p) continue;
      std::printf("clicking %s, behind another window\n", n.name);
      driver_->clickAt(int(p->x), int(p->y), 5);
      for (const Named& o : windows()) {
        ImGuiWindow* ow = guiWindow(*o.window);
        if (ow != w && rectOf(ow).overlaps(rectOf(w))) {
          EXPECT_GT(displayIndex(w), displayIndex(ow)) << n.name << " clicked stays behind " << o.name;
        }
      }
      return;
    }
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

  // As they first showed, every window showed its whole content and none
  // covered the exit button.
  void checkFirstOpen() {
    const ui::WindowRect exit = rectOf(frontEnd_->exitButton());
    for (const auto& [name, r] : firstRects_)
      EXPECT_FALSE(r.overlaps(exit)) << name << " " << describe(r) << " covers the exit button " << describe(exit);
    for (const auto& [name, why] : whole_) ADD_FAILURE() << name << " opens cut: " << why;
  }

  std::map<std::string, ui::WindowRect> firstRects_;
  std::map<std::string, std::string> whole_;  // the windows that opened cut, and how
  NoDeviceRemote remote_;
};

TEST_F(WindowPlacement, EveryWindowOpensWholeInsideTheFreeAreaAndInFront) {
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
    checkFirstOpen();
    driver_->screenshot("windows-" + name + "-en");
    checkClickBringsForward();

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
    checkFirstOpen();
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

// A toast is never hidden: raised while a window covers the toasts' corner
// (dragged there by the user), it is drawn in front of that window, its icon
// visible in the screenshot. And where the windows open at their first
// places, the toast covers none of them.
TEST_F(WindowPlacement, AToastRaisedWhileAWindowIsOpenIsInFront) {
  ASSERT_TRUE(translator_->setLocale("en-US"));
  start(1200, 750);
  for (const char* button : {"mapmgr", "download"}) clickToolbar(button);
  clickExporterButton("Open Comap Export");
  driver_->frames(8);
  ImGuiWindow* mapExport = guiWindow(*scene_->windows().comapExporter);
  ASSERT_NE(mapExport, nullptr);

  auto toastWindow = [] { return ImGui::FindWindowByName("##TOAST0"); };
  auto raise = [&](const char* text) {
    tb::pushToast(tb::Toast::text(tb::ToastKind::Success, 600000, text));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // faded in
    driver_->frames(5);
    ASSERT_NE(toastWindow(), nullptr);
  };
  raise("Map has been saved to /a/folder/with/a/rather/long/name/map.cvcm");
  for (const Named& n : windows()) {
    ImGuiWindow* w = n.window->isVisible() ? guiWindow(*n.window) : nullptr;
    if (w) {
      EXPECT_FALSE(rectOf(w).overlaps(rectOf(toastWindow()))) << n.name << " at its first place under the toast";
    }
  }
  const ui::WindowRect toastPlace = rectOf(toastWindow());
  tb::clearToasts();
  driver_->frames(3);

  // The 2D map export dragged by its title down over the toast's place, its
  // left edge just left of the toast's icon.
  const ImRect title = mapExport->TitleBarRect();
  const int grabX = int(title.Min.x + 20), grabY = int((title.Min.y + title.Max.y) / 2);
  driver_->moveTo(grabX, grabY);
  driver_->xdo("mousedown 1");
  driver_->frames(3);
  driver_->moveTo(grabX + int(toastPlace.left - 10 - mapExport->Pos.x), 740);
  driver_->frames(3);
  driver_->xdo("mouseup 1");
  driver_->frames(5);
  raise("Map has been saved to /a/folder/with/a/rather/long/name/map.cvcm");
  ImGuiWindow* t = toastWindow();
  ASSERT_TRUE(rectOf(mapExport).overlaps(rectOf(t))) << "the drag did not bring the window over the toast";
  EXPECT_GT(displayIndex(t), displayIndex(mapExport)) << "toast behind the window";
  const cv::Mat shot = driver_->screenshot("toast-over-window");
  ASSERT_FALSE(shot.empty());
  const cv::Rect area(int(t->Pos.x), int(t->Pos.y), int(t->Size.x), int(t->Size.y));
  auto successGreen = [](cv::Vec3b p) { return p[1] > 150 && p[0] < 90 && p[2] < 90; };
  EXPECT_GT(varnel::test::countPixels(shot, area, successGreen), 20) << "the toast's icon is hidden";
}

}  // namespace

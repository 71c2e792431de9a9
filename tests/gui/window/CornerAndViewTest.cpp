// A window is a frame the user places and a view that scrolls inside it, in
// a real window under Xvfb driven with real X input:
// - nothing is drawn over the map manager's view: every control that stands
//   in it shows whole, also in the "2D Map (Comap)" section;
// - a transfer's progress and Cancel stand in a footer below the view and
//   move none of its rows, nor its scroll;
// - a click on a section header of a window standing low, or near the right
//   edge, leaves the header under the pointer: a second click there hits it;
// - a menu opens at its button, also after the program's window was resized;
// - a collapsed window opens at its corner; a window dropped at the bottom
//   edge (open, or collapsed and then opened) shows its title bar and its
//   view's first row;
// - a window dropped past the edge keeps the corner it shows at, and stands
//   there, at its width, once the program's window grows;
// - the 2D map export's Generate stays in view with all its options shown.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/scene/MainScene.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/UIContainer.h"
#include "gui/windows/UIWindow.h"
#include "i18n/Translator.h"
#include "remote/controller/Controller.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/NoDeviceScene.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;

struct Look {
  const char* scale;
  int width, height;
  const char* locale;
  std::string name() const {
    return std::to_string(width) + "x" + std::to_string(height) + "-scale" + scale + "-" + locale;
  }
};

bool overlaps(const ImRect& a, const ImRect& b) {
  return a.Min.x < b.Max.x && b.Min.x < a.Max.x && a.Min.y < b.Max.y && b.Min.y < a.Max.y;
}
bool holds(const ImRect& outer, const ui::ProbedItem& i) {
  return i.minX >= outer.Min.x && i.maxX <= outer.Max.x && i.minY >= outer.Min.y && i.maxY <= outer.Max.y;
}
using varnel::test::describe;
std::string describe(const ImRect& r) { return describe(ui::WindowRect{r.Min.x, r.Min.y, r.Max.x, r.Max.y}); }

// The windows the GUI draws over `view`, a window's view: its own other
// children, and every window in front of it.
std::vector<std::string> drawnOver(const ImGuiWindow* frame, const ImGuiWindow* view) {
  std::vector<std::string> out;
  const ImVector<ImGuiWindow*>& all = ImGui::GetCurrentContext()->Windows;
  const int at = displayIndex(frame);
  for (int i = 0; i < all.Size; ++i) {
    const ImGuiWindow* w = all[i];
    if (!w->Active || w->Hidden || w == frame || w == view || !overlaps(w->Rect(), view->InnerClipRect)) continue;
    const bool own = w->RootWindow == frame;
    if (own || (i > at && !(w->Flags & ImGuiWindowFlags_ChildWindow) && !(w->Flags & ImGuiWindowFlags_Tooltip)))
      out.push_back(std::string(w->Name) + " at " + describe(w->Rect()));
  }
  return out;
}

// Whether anything is drawn in that area of the screenshot: a row the
// window's background covers shows one flat colour there.
bool drawnIn(const cv::Mat& shot, const cv::Rect& area) {
  int lo = 255 * 3, hi = 0;
  countPixels(shot, area, [&](cv::Vec3b p) {
    const int sum = p[0] + p[1] + p[2];
    lo = std::min(lo, sum);
    hi = std::max(hi, sum);
    return false;
  });
  return hi - lo > 120;
}
cv::Rect pixels(const ImRect& r) { return cv::Rect(cv::Point(int(r.Min.x), int(r.Min.y)), cv::Point(int(r.Max.x), int(r.Max.y))); }

class CornerAndView : public SceneWindowTest {
 protected:
  void start(const Look& look) {
    ::setenv("VARNEL_DPI_SCALE", look.scale, 1);
    options_.locale = look.locale;
    startScene(
        look.width, look.height, nullptr,
        [this](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
          auto s = std::make_shared<MainScene>(client, &fe, &remote_);
          s->windows().connection = std::make_shared<InertPopup>();
          return s;
        },
        5);
  }
  ui::WindowArea area() const { return scene_->container()->windowArea({}); }
  // Drags the window by its title bar by (dx, dy) and lets it settle.
  void drag(const ui::UIWindow& window, int dx, int dy) {
    dragTitleBar(window, dx, dy);
    driver_->frames(15);
  }
  // Drags the window so that its corner lands at (x, y).
  void dragTo(const ui::UIWindow& window, float x, float y) {
    const ImGuiWindow* w = drawnGuiWindow(window);
    ASSERT_NE(w, nullptr);
    drag(window, int(x - w->Pos.x), int(y - w->Pos.y));
  }
  void openExport() {
    MainSceneWindows& w = scene_->windows();
    clickToolbar("download");
    clickWheeledIntoView(*w.dataDownload, i18n::tr("Open Comap Export", "datadownload_win"));
    w.dataDownload->setVisible(false);
    driver_->frames(10);
  }

  NoDeviceRemote remote_;
};

// Mend: the map manager kept the room of a transfer's rows as unseen rows
// and drew an empty strip over the last rows of its view; at 800 x 500,
// scale 2, the opened "2D Map (Comap)" section showed nothing under its
// header, and rows were cut in half at the strip's edge. Now nothing is drawn
// over the view, and each control standing in it shows.
TEST_F(CornerAndView, EveryControlInTheMapManagersViewShowsWhole) {
  for (const Look& look : {Look{"2", 800, 500, "en-US"}, Look{"1", 800, 500, "en-US"}, Look{"2", 1200, 750, "en-US"},
                           Look{"1", 1200, 750, "en-US"}, Look{"2", 800, 500, "zh-CN"}}) {
    SCOPED_TRACE(look.name());
    start(look);
    ui::UIWindow& manager = *scene_->windows().mapManager;
    clickToolbar("mapmgr");
    clickWheeledIntoView(manager, "comap section");
    ASSERT_TRUE(driver_->item("comap export", manager.id())) << "the section did not open";
    driver_->frames(10);
    const cv::Mat shot = driver_->screenshot("corner-view-map-manager-" + look.name());
    ImGuiWindow* frame = drawnGuiWindow(manager);
    ASSERT_NE(frame, nullptr);
    const ImGuiWindow* view = viewOf(frame);
    for (const std::string& over : drawnOver(frame, view))
      ADD_FAILURE() << "drawn over the view at " << describe(view->InnerClipRect) << ": " << over;
    // Each control standing in the view, whole or in part, shows there.
    int inView = 0;
    for (const ui::ProbedItem& item : probe_->items()) {
      ImRect shown(item.minX, item.minY, item.maxX, item.maxY);
      if (item.windowId != manager.id() || !overlaps(view->InnerClipRect, shown)) continue;
      shown.ClipWith(view->InnerClipRect);
      ++inView;
      EXPECT_TRUE(drawnIn(shot, pixels(shown))) << "\"" << item.label << "\" at " << describe(rectOf(item))
                                                << " stands in the view but does not show there";
    }
    std::printf("%s: view %s, %d controls in it\n", look.name().c_str(), describe(view->InnerClipRect).c_str(), inView);
    const auto first = probe_->find("comap export", manager.id());
    ASSERT_TRUE(first);
    EXPECT_TRUE(overlaps(view->InnerClipRect, ImRect(first->minX, first->minY, first->maxX, first->maxY)))
        << "the section's first row is out of view: " << describe(rectOf(*first));
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// Mend: a click on "2D Map (Comap)", "2D Map Info" or "Specify the export
// options" of a window standing near the bottom moved the window up, away
// from the pointer (up to 324 px), and a second click on the same spot hit
// nothing. Now the window keeps its corner, grows down (cut at the free
// area's bottom, its view scrolling) and right, and the header stays under
// the pointer: a second click there closes the section again.
TEST_F(CornerAndView, ASectionOpenedOnAWindowStandingLowStaysUnderThePointer) {
  for (const Look& look : {Look{"1", 1200, 750, "en-US"}, Look{"2", 800, 500, "zh-CN"}}) {
    SCOPED_TRACE(look.name());
    start(look);
    MainSceneWindows& w = scene_->windows();
    struct Header {
      const char* name;
      ui::UIWindow* window;
      std::string label;
      const char* opens;  // an item the section shows once open
      bool closes;        // a second click closes it again (a header, not a choice)
    };
    const Header headers[] = {
        {"map manager", w.mapManager.get(), "comap section", "comap export", true},
        {"status panel", w.fetchStatistics.get(), i18n::tr("Comap Info", "data_stat_win"), "dimension", true},
        {"2D map export", w.comapExporter.get(), "mode 1", "resolution", false}};
    for (const Header& h : headers) {
      SCOPED_TRACE(h.name);
      if (h.window == w.comapExporter.get()) openExport();
      else h.window->setVisible(true);
      driver_->frames(10);
      // Low near the bottom (a window higher than half the free area: its
      // header brought into view there), then also near the right edge.
      for (const bool right : {false, true}) {
        const ImGuiWindow* g = drawnGuiWindow(*h.window);
        ASSERT_NE(g, nullptr);
        const ui::WindowRect f = area().free;
        const float x = right ? f.right - g->Size.x - 10 : g->Pos.x;
        dragTo(*h.window, x, f.bottom - std::min(g->Size.y, f.height() / 2) - 10);
        const ui::WindowRect stood = rectOf(g);
        const auto before = wheeledIntoView(*h.window, h.label);
        ASSERT_TRUE(before) << "the header is out of reach";
        const int px = int(before->centreX()), py = int(before->centreY());
        driver_->clickAt(px, py, 8);
        driver_->frames(10);
        const ui::WindowRect grown = rectOf(g);
        const auto after = driver_->item(h.label, h.window->id());
        ASSERT_TRUE(after);
        std::printf("%s %s%s: %s, clicked at (%d, %d): %s, the header %s -> %s\n", look.name().c_str(), h.name,
                    right ? " at the right" : "", describe(stood).c_str(), px, py, describe(grown).c_str(),
                    describe(rectOf(*before)).c_str(), describe(rectOf(*after)).c_str());
        driver_->screenshot("corner-view-low-" + std::string(h.name) + (right ? "-right-" : "-") + look.name());
        EXPECT_EQ(grown.left, stood.left) << "the window moved";
        EXPECT_EQ(grown.top, stood.top) << "the window moved";
        EXPECT_EQ(after->minX, before->minX) << "the header moved";
        EXPECT_EQ(after->minY, before->minY) << "the header moved";
        EXPECT_TRUE(probe_->find(h.opens, h.window->id())) << "the section did not open";
        // The same spot again: the same header.
        driver_->clickAt(px, py, 8);
        driver_->frames(10);
        const auto again = driver_->item(h.label, h.window->id());
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->minX <= px && px < again->maxX && again->minY <= py && py < again->maxY)
            << "a second click at (" << px << ", " << py << ") misses the header at " << describe(rectOf(*again));
        if (h.closes) EXPECT_FALSE(probe_->find(h.opens, h.window->id())) << "the second click did not close it";
        else driver_->clickItem("mode 0", h.window->id(), 8);
        driver_->frames(5);
        if (HasFatalFailure()) return;
      }
      h.window->setVisible(false);
      driver_->frames(3);
    }
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// Mend: a menu kept the place it first opened at: opened again after the
// program's window grew to 1500 x 937 it stood 304 px from its button, and
// at 840 x 525 28 and 55 px. Now each menu opens at the pointer on its
// button, moved into the free area only as far as its size needs, every
// time.
TEST_F(CornerAndView, AMenuOpensAtItsButtonAfterTheProgramsWindowWasResized) {
  start(Look{"1", 1200, 750, "en-US"});
  auto openMenuWindow = []() -> const ImGuiWindow* {
    const ImVector<ImGuiPopupData>& open = ImGui::GetCurrentContext()->OpenPopupStack;
    return !open.empty() && open.back().Window && open.back().Window->Active && !open.back().Window->Hidden
               ? open.back().Window
               : nullptr;
  };
  for (const auto& [width, height] : {std::pair{1200, 750}, std::pair{1500, 937}, std::pair{840, 525}}) {
    ASSERT_TRUE(driver_->resizeWindow(width, height, std::chrono::seconds(10)));
    driver_->frames(10);
    for (const ToolbarMenu& m : toolbarMenus()) {
      SCOPED_TRACE(std::string(m.name) + " at " + std::to_string(width) + "x" + std::to_string(height));
      ASSERT_TRUE(openMenu(m)) << "did not open";
      ASSERT_TRUE(driver_->framesUntil([&] { return openMenuWindow() != nullptr; }, std::chrono::seconds(5)));
      driver_->frames(5);
      const ImGuiWindow* menu = openMenuWindow();
      ASSERT_NE(menu, nullptr);
      const auto button = m.bar->findButton(m.button)->getAbsolutePosition().getCenter();
      const ui::WindowRect f = area().free;
      const float left = std::max(f.left, std::min(float(button.X), f.right - menu->Size.x));
      const float top = std::max(f.top, std::min(float(button.Y), f.bottom - menu->Size.y));
      std::printf("%dx%d %s: button at (%d, %d), menu at %s\n", width, height, m.name, button.X, button.Y,
                  describe(rectOf(menu)).c_str());
      EXPECT_NEAR(menu->Pos.x, left, 1.0f) << "not at its button";
      EXPECT_NEAR(menu->Pos.y, top, 1.0f) << "not at its button";
      driver_->clickAt(4, height / 2, 10);  // a click outside closes it
      ASSERT_TRUE(driver_->framesUntil([&] { return !m.window->isVisible(); }, std::chrono::seconds(5)));
    }
  }
}

// Mend: at 800 x 500, scale 2, the map manager collapsed and dropped at
// (44, 132) opened at (92, 52), moved off the exit button and up to show
// whole. Now it opens at its corner, cut above the exit button, its view
// scrolling.
TEST_F(CornerAndView, ACollapsedWindowOpensAtItsCorner) {
  for (const Look& look : {Look{"2", 800, 500, "en-US"}, Look{"2", 800, 500, "zh-CN"}}) {
    SCOPED_TRACE(look.name());
    start(look);
    ui::UIWindow& manager = *scene_->windows().mapManager;
    clickToolbar("mapmgr");
    const ImGuiWindow* g = drawnGuiWindow(manager);
    ASSERT_NE(g, nullptr);
    const float openWidth = g->Size.x;
    clickCollapseArrow(manager);
    ASSERT_TRUE(g->Collapsed);
    dragTo(manager, 44, 132);
    ASSERT_EQ(g->Pos.x, 44.0f) << "not dropped there";
    ASSERT_EQ(g->Pos.y, 132.0f) << "not dropped there";
    clickCollapseArrow(manager);
    driver_->frames(10);
    ASSERT_FALSE(g->Collapsed);
    driver_->screenshot("corner-view-collapsed-opened-" + look.name());
    std::printf("%s: dropped collapsed at (44, 132), opened at %s\n", look.name().c_str(), describe(rectOf(g)).c_str());
    EXPECT_EQ(g->Pos.x, 44.0f);
    EXPECT_EQ(g->Pos.y, 132.0f);
    EXPECT_EQ(g->Size.x, openWidth);
    EXPECT_FALSE(rectOf(g).overlaps(rectOf(frontEnd_->exitButton()))) << "over the exit button";
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// Mend: at 1200 x 750, scale 1, the map manager collapsed, dragged down until
// its title bar stood at the program window's bottom edge and opened showed
// 337 x 32, its frame ending 12 px below the program's window and its view
// 0 px tall; dropped open there, it showed the same. Now it shows moved up as
// far as its title bar and the first row of its view need, that row drawn
// whole with nothing over it. Collapsed, its place stays where it was dropped
// and holds the size it opens at, not its title bar's; open, its place is
// where it shows.
TEST_F(CornerAndView, AWindowDroppedAtTheBottomEdgeShowsItsFirstRow) {
  struct Drop {
    Look look;
    bool collapsed;
  };
  for (const Drop& d : {Drop{Look{"1", 1200, 750, "en-US"}, true}, Drop{Look{"2", 800, 500, "zh-CN"}, true},
                        Drop{Look{"1", 1200, 750, "en-US"}, false}}) {
    const std::string name = d.look.name() + (d.collapsed ? "-collapsed" : "-open");
    SCOPED_TRACE(name);
    start(d.look);
    ui::UIWindow& manager = *scene_->windows().mapManager;
    clickToolbar("mapmgr");
    ImGuiWindow* g = drawnGuiWindow(manager);
    ASSERT_NE(g, nullptr);
    if (d.collapsed) {
      clickCollapseArrow(manager);
      driver_->frames(5);
      ASSERT_TRUE(g->Collapsed);
    }
    const ui::WindowRect f = area().free;
    const float title = g->TitleBarHeight();
    dragTo(manager, g->Pos.x, f.bottom - title);
    const ui::WindowRect dropped = *manager.place();
    if (d.collapsed) {
      ASSERT_EQ(g->Pos.y + g->Size.y, f.bottom) << "its title bar is not at the bottom edge: " << describe(rectOf(g));
      EXPECT_GT(dropped.height(), title) << "its title bar's size stored as its size";
      clickCollapseArrow(manager);
      driver_->frames(10);
      ASSERT_FALSE(g->Collapsed);
    }
    const cv::Mat shot = driver_->screenshot("corner-view-at-the-bottom-" + name);
    const ImGuiWindow* view = viewOf(g);
    const float rowTop = view->DC.CursorStartPos.y, rowBottom = rowTop + ImGui::GetFrameHeight();
    std::printf("%s: its place %s, shows at %s, its view %s\n", name.c_str(), describe(dropped).c_str(),
                describe(rectOf(g)).c_str(), describe(view->InnerClipRect).c_str());
    EXPECT_TRUE(f.contains(rectOf(g))) << "not inside the free area " << describe(f);
    EXPECT_LE(rowBottom, view->InnerClipRect.Max.y) << "its first row is cut at its view's end";
    const ImRect row(view->InnerClipRect.Min.x, rowTop, view->InnerClipRect.Max.x, rowBottom);
    EXPECT_TRUE(drawnIn(shot, pixels(row))) << "its first row " << describe(row) << " shows nothing";
    for (const std::string& over : drawnOver(g, view)) ADD_FAILURE() << "drawn over its view: " << over;
    EXPECT_EQ(manager.place()->left, dropped.left) << "its place moved";
    EXPECT_EQ(manager.place()->top, d.collapsed ? dropped.top : g->Pos.y)
        << (d.collapsed ? "its place moved" : "its place is not where it shows");
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// Mend: at 800 x 500, scale 2, the map manager dropped collapsed at the
// bottom edge opened moved up 72 px (to show its first row); a click on its
// arrow collapsed it back at the corner it was dropped at, 72 px down, and
// the next click at the same spot fell on the 3D view. Now a collapse keeps
// the title bar where it shows: clicks at one spot open and collapse it in
// turn, its title bar still.
TEST_F(CornerAndView, ACollapseKeepsTheTitleBarWhereItShows) {
  for (const Look& look : {Look{"2", 800, 500, "en-US"}, Look{"1", 1200, 750, "en-US"}}) {
    SCOPED_TRACE(look.name());
    start(look);
    ui::UIWindow& manager = *scene_->windows().mapManager;
    clickToolbar("mapmgr");
    ImGuiWindow* g = drawnGuiWindow(manager);
    ASSERT_NE(g, nullptr);
    clickCollapseArrow(manager);
    driver_->frames(5);
    ASSERT_TRUE(g->Collapsed);
    dragTo(manager, g->Pos.x, area().free.bottom - g->TitleBarHeight());
    const float dropped = g->Pos.y;
    clickCollapseArrow(manager);
    driver_->frames(10);
    ASSERT_FALSE(g->Collapsed);
    const float opened = g->Pos.y;
    std::printf("%s: dropped collapsed at y %.0f, opened at y %.0f\n", look.name().c_str(), dropped, opened);
    ASSERT_LT(opened, dropped) << "opened where it was dropped: nothing to keep";
    // Every click at the spot of the last one: collapse, open, collapse.
    const ImVec2 spot = *collapseArrowAt(manager);
    int step = 0;
    for (const bool collapsed : {true, false, true}) {
      SCOPED_TRACE(collapsed ? "collapsed" : "opened");
      ++step;
      driver_->clickAt(int(spot.x), int(spot.y), 10);
      EXPECT_EQ(g->Collapsed, collapsed) << "the click missed the arrow";
      EXPECT_EQ(g->Pos.y, opened) << "its title bar moved";
      EXPECT_EQ(manager.place()->top, opened);
      driver_->screenshot("corner-view-collapse-in-place-" + std::to_string(step) + "-" + look.name());
    }
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// Mend: a window dropped past the bottom edge at 1000 x 650 showed moved in
// but kept the corner it was let go at (y 750); once the program's window
// grew to 1000 x 845 it moved to y 621 and widened. Now the drop keeps the
// corner where the window shows, and the window stands there at its width
// whatever the program's window does after.
TEST_F(CornerAndView, AWindowDroppedPastTheEdgeStandsWhereItShowedOnceTheProgramsWindowGrows) {
  start(Look{"1", 1000, 650, "en-US"});
  std::map<std::string, ui::WindowRect> shown;
  for (const auto& [button, window] : toolbarWindows()) {
    clickToolbar(button);
    ImGuiWindow* g = drawnGuiWindow(*window);
    ASSERT_NE(g, nullptr) << button;
    ImGui::FocusWindow(g);
    driver_->frames(3);
    drag(*window, 0, 650 + 100 - int(g->Pos.y));
    shown[button] = rectOf(g);
    std::printf("%s dropped past the bottom: shows at %s, its place at (%.0f, %.0f)\n", button,
                describe(shown[button]).c_str(), window->place()->left, window->place()->top);
    EXPECT_TRUE(area().free.contains(shown[button])) << button << ": " << describe(shown[button]);
    EXPECT_EQ(window->place()->top, shown[button].top) << button << ": its place is not where it shows";
  }
  ASSERT_TRUE(driver_->resizeWindow(1000, 845, std::chrono::seconds(10)));
  driver_->frames(20);
  driver_->screenshot("corner-view-dropped-regrown");
  for (const auto& [button, window] : toolbarWindows()) {
    const ImGuiWindow* g = drawnGuiWindow(*window);
    ASSERT_NE(g, nullptr) << button;
    std::printf("%s at 1000 x 845: %s\n", button, describe(rectOf(g)).c_str());
    EXPECT_EQ(g->Pos.x, shown[button].left) << button;
    EXPECT_EQ(g->Pos.y, shown[button].top) << button;
    EXPECT_EQ(g->Size.x, shown[button].width()) << button << ": its width changed";
  }
}

// Mend: at 800 x 500, scale 2, the 2D map export with "Specify the export
// options" showed its options in a 284 px view with Generate 540 px below
// it. Now Generate stands in the window's footer below the options' view:
// in view, the window's corner where it was.
TEST_F(CornerAndView, GenerateIsInViewWithAllTheExportOptionsShown) {
  for (const Look& look : {Look{"2", 800, 500, "en-US"}, Look{"2", 800, 500, "zh-CN"}, Look{"1", 1200, 750, "en-US"}}) {
    SCOPED_TRACE(look.name());
    start(look);
    ui::UIWindow& mapExport = *scene_->windows().comapExporter;
    openExport();
    const ImGuiWindow* g = drawnGuiWindow(mapExport);
    ASSERT_NE(g, nullptr);
    const ui::WindowRect before = rectOf(g);
    driver_->clickItem("mode 1", mapExport.id(), 8);
    driver_->frames(10);
    const cv::Mat shot = driver_->screenshot("corner-view-export-options-" + look.name());
    ImGuiWindow* frame = drawnGuiWindow(mapExport);
    ASSERT_NE(frame, nullptr);
    const auto generate = driver_->item("generate", mapExport.id());
    ASSERT_TRUE(generate);
    const ImGuiWindow* view = viewOf(frame);
    std::printf("%s: %s -> %s, view %s, Generate at %s\n", look.name().c_str(), describe(before).c_str(),
                describe(rectOf(frame)).c_str(), describe(view->InnerClipRect).c_str(),
                describe(rectOf(*generate)).c_str());
    EXPECT_EQ(frame->Pos.x, before.left);
    EXPECT_EQ(frame->Pos.y, before.top);
    EXPECT_TRUE(holds(frame->InnerClipRect, *generate)) << "Generate out of the window's view";
    EXPECT_TRUE(area().free.contains(rectOf(*generate)));
    EXPECT_FALSE(overlaps(view->InnerClipRect, ImRect(generate->minX, generate->minY, generate->maxX, generate->maxY)))
        << "Generate under the options' view";
    EXPECT_TRUE(drawnIn(shot, pixelRectOf(*generate))) << "Generate does not show";
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// Mend: a transfer's progress and Cancel stood in a strip drawn over the
// view's last rows. Now they stand in a footer below the view, inside the
// window: the window grows down by it where the free area has room, else
// the view is shortened; no row of the view, nor its top or scroll, moves,
// and no control of the footer stands over the view.
class FooterBelowTheView : public DeviceSceneTest, public ::testing::WithParamInterface<Look> {
 protected:
  void SetUp() override {
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", GetParam().scale, 1);
    useFilesAndDialogs("footer-below-view");
    sim::DeviceSimOptions o = prebuiltMapDevice(60, 600);
    o.images = false;
    o.commandPort = 0;
    startConnected(o, GetParam().width, GetParam().height);
    if (setUpStopped()) return;
    auto* sessions = client_->getClient()->getController()->getMapStorageController();
    ASSERT_NE(sessions, nullptr);
    dynamic_cast<StreamingMapStorageRemoteControllerImpl&>(*sessions).setCommandPort(0);
    device_->setStorageReplyDelays(std::chrono::milliseconds(800), std::chrono::milliseconds(1500));
  }
};

TEST_P(FooterBelowTheView, ATransfersFooterMovesNoRowOfTheView) {
  const std::string look = GetParam().name();
  ui::UIWindow& manager = *scene_->windows().mapManager;
  const std::string id = manager.id();
  clickToolbar("mapmgr");
  clickWheeledIntoView(manager, "comap section");
  ASSERT_TRUE(driver_->item("reset default", id));
  driver_->frames(10);
  ImGuiWindow* frame = drawnGuiWindow(manager);
  ASSERT_NE(frame, nullptr);
  const ui::WindowRect stood = rectOf(frame);
  const ImRect inside = frame->InnerClipRect;
  const ImRect viewBefore = viewOf(frame)->InnerClipRect;
  const float scrollBefore = viewOf(frame)->Scroll.y;
  std::map<std::string, ImVec2> rows;
  for (const ui::ProbedItem& i : probe_->items())
    if (i.windowId == id) rows[i.label] = ImVec2(i.minX, i.minY);
  std::vector<std::string> faults;
  int footerFrames = 0;
  std::optional<ui::WindowRect> during;
  // The probe holds the items of the frame before the one just run: each is
  // judged against where the window and its view stood in that frame.
  struct Stood {
    ImRect frame, view;
    float scroll = 0;
  };
  std::optional<Stood> last;
  driver_->afterEachFrame([&] {
    const std::optional<Stood> was = std::exchange(last, std::nullopt);
    ImGuiWindow* f = drawnGuiWindow(manager);
    if (!f) return;
    const ImGuiWindow* view = viewOf(f);
    last = Stood{f->InnerClipRect, view->InnerClipRect, view->Scroll.y};
    if (!was || faults.size() > 10) return;
    if (was->view.Min.y != viewBefore.Min.y) faults.push_back("the view's top moved");
    if (was->scroll != scrollBefore) faults.push_back("the view scrolled");
    for (const ui::ProbedItem& i : probe_->items()) {
      if (i.windowId != id) continue;
      const auto row = rows.find(i.label);
      if (row != rows.end() && (row->second.x != i.minX || row->second.y != i.minY))
        faults.push_back("\"" + i.label + "\" moved to " + describe(rectOf(i)));
      if (i.label != "cancel" && i.label != "progress bar") continue;
      if (i.label == "cancel") {
        ++footerFrames;
        during = ui::WindowRect{was->frame.Min.x, was->frame.Min.y, was->frame.Max.x, was->frame.Max.y};
      }
      if (overlaps(was->view, ImRect(i.minX, i.minY, i.maxX, i.maxY)))
        faults.push_back("\"" + i.label + "\" at " + describe(rectOf(i)) + " over the view " + describe(was->view));
      if (!holds(was->frame, i))
        faults.push_back("\"" + i.label + "\" at " + describe(rectOf(i)) + " cut by the window at " + describe(was->frame));
    }
  });
  dialogs_->pushAnswer(dir_ / "saved");
  driver_->clickItem("download", id, 3);
  ASSERT_TRUE(driver_->framesUntil([&] { return probe_->find("cancel", id).has_value(); }, std::chrono::seconds(20)));
  driver_->frames(3);
  driver_->screenshot("corner-view-footer-" + look);
  ASSERT_TRUE(driver_->framesUntil([&] { return fs::exists(dir_ / "saved.cvcm") && !probe_->find("cancel", id); },
                                   std::chrono::seconds(60)));
  driver_->frames(10);
  driver_->afterEachFrame({});
  std::printf("%s: stood at %s, during the transfer %s (%d frames with its footer), after it %s\n", look.c_str(),
              describe(stood).c_str(), during ? describe(*during).c_str() : "-", footerFrames,
              describe(rectOf(frame)).c_str());
  for (const std::string& f : faults) ADD_FAILURE() << f;
  EXPECT_GT(footerFrames, 0);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->left, inside.Min.x);
  EXPECT_EQ(during->top, inside.Min.y);
  EXPECT_EQ(during->width(), inside.GetWidth()) << "the footer widened the window";
  EXPECT_TRUE(rectOf(frame) == stood) << "not back after the transfer: " << describe(rectOf(frame));
}

INSTANTIATE_TEST_SUITE_P(Looks, FooterBelowTheView,
                         ::testing::Values(Look{"2", 800, 500, "en-US"}, Look{"1", 1200, 750, "en-US"}),
                         [](const ::testing::TestParamInfo<Look>& p) {
                           return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) + "_scale" +
                                  p.param.scale;
                         });

}  // namespace

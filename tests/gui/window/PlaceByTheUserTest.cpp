// A window's place belongs to the user, in a real window under Xvfb driven
// with real X input: a drag moves a window and it stays where it was let go
// (the connection window too, and a window dragged while collapsed); a
// window opened among others takes a place clear of them for the size it
// shows; and nothing in a window moves while the user types in it.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/scene/MainScene.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/ConnectionSelectionWindow.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/UIContainer.h"
#include "gui/windows/UIWindow.h"
#include "i18n/Translator.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/NoDeviceScene.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;

using varnel::test::describe;
using varnel::test::rectOf;
// Only a window the GUI draws, past the frames that measure it, counts.
ImGuiWindow* guiWindow(const ui::UIWindow& w) { return varnel::test::drawnGuiWindow(w); }

// Where each of these items of a window stands now (screen x, y of its
// top-left corner), and what moved between two such looks.
using Places = std::map<std::string, ImVec2>;
Places placesOf(const ui::ItemProbe& probe, const std::string& windowId, const std::vector<std::string>& labels) {
  Places out;
  for (const std::string& label : labels)
    if (const auto item = probe.find(label, windowId)) out[label] = ImVec2(item->minX, item->minY);
  return out;
}
std::string movedBetween(const Places& before, const Places& now) {
  std::string moved;
  for (const auto& [label, at] : before) {
    const auto it = now.find(label);
    if (it == now.end()) moved += label + " gone; ";
    else if (it->second.x != at.x || it->second.y != at.y)
      moved += label + " (" + std::to_string(int(at.x)) + ", " + std::to_string(int(at.y)) + ") -> (" +
               std::to_string(int(it->second.x)) + ", " + std::to_string(int(it->second.y)) + "); ";
  }
  return moved;
}

struct Look {
  const char* scale;
  int width, height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height) + "-scale" + scale; }
};

class PlaceByTheUser : public varnel::test::SceneWindowTest {
 protected:
  // The main scene without a device; the connection window opens at start
  // unless `connection` stands in for it.
  void start(const Look& look, std::shared_ptr<ui::UIPopupWindow> connection = nullptr) {
    ::setenv("VARNEL_DPI_SCALE", look.scale, 1);
    startScene(
        look.width, look.height, nullptr,
        [this, connection](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
          auto s = std::make_shared<MainScene>(client, &fe, &remote_);
          if (connection) s->windows().connection = connection;
          return s;
        },
        5);
  }
  // Presses at (x, y), moves the pointer by (dx, dy) in steps with frames
  // between, and lets go; then frames, and a while, for anything that would
  // move the window back.
  void drag(int x, int y, int dx, int dy) {
    driver_->moveTo(x, y);
    driver_->xdo("mousedown 1");
    driver_->frames(3);
    // A step past the window's edge is never seen by the engine: a short
    // wait for each step, not the default's 30 s of frames.
    for (int step = 1; step <= 4; ++step)
      driver_->moveTo(x + dx * step / 4, y + dy * step / 4, 2, std::chrono::seconds(2));
    driver_->frames(3);
    driver_->xdo("mouseup 1");
    afterRelease();
  }
  void afterRelease() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    driver_->framesUntil([&] { return std::chrono::steady_clock::now() >= until; });
    driver_->frames(10);
  }
  // A point on the title bar of w, right of its collapse arrow.
  static ImVec2 onTitleBar(const ImGuiWindow* w) {
    return {w->Pos.x + 3 * ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.x,
            w->Pos.y + w->TitleBarHeight() * 0.5f};
  }
  void toggleCollapsed(const ImGuiWindow* w) {
    const ImGuiStyle& style = ImGui::GetStyle();
    driver_->clickAt(int(w->Pos.x + style.FramePadding.x + ImGui::GetFontSize() * 0.5f),
                     int(w->Pos.y + w->TitleBarHeight() * 0.5f), 5);
  }
  // Opens the window with its toolbar button and collapses it; where it
  // stood open (none: it did not show, or did not collapse).
  std::optional<ui::WindowRect> openCollapsed(const char* button, const ui::UIWindow& window) {
    clickToolbar(button);
    const ImGuiWindow* w = guiWindow(window);
    if (!w) {
      ADD_FAILURE() << button << " opened nothing";
      return std::nullopt;
    }
    const ui::WindowRect open = rectOf(w);
    toggleCollapsed(w);
    if (!w->Collapsed) {
      ADD_FAILURE() << "the arrow did not collapse it";
      return std::nullopt;
    }
    return open;
  }
  // Each window in turn opened with its button and collapsed; the check gets
  // the rectangle it stood at open, and the button closes it after. A window
  // that did not show or collapse, or a fatal failure, ends the run.
  using Buttoned = std::pair<const char*, ui::UIWindow*>;
  void forEachCollapsed(const std::vector<Buttoned>& windows,
                        const std::function<void(const char*, ui::UIWindow&, const ui::WindowRect&)>& check) {
    for (const auto& [button, window] : windows) {
      SCOPED_TRACE(button);
      const std::optional<ui::WindowRect> opened = openCollapsed(button, *window);
      if (!opened) return;
      check(button, *window, *opened);
      if (HasFatalFailure()) return;
      clickToolbar(button);
    }
  }

  varnel::test::NoDeviceRemote remote_;
};

// Mend: the connection window did not follow a drag of its title bar (it
// was put back at its place each frame), nor opened from the toolbar. Now
// it stands where the user let it go, and opens there again.
TEST_F(PlaceByTheUser, TheConnectionWindowStaysWhereItWasDragged) {
  for (const Look look : {Look{"1", 1200, 750}, Look{"2", 800, 500}}) {
    SCOPED_TRACE(look.name());
    start(look);
    ui::UIPopupWindow& connection = *scene_->windows().connection;
    ASSERT_TRUE(driver_->framesUntil([&] { return guiWindow(connection) != nullptr; }, std::chrono::seconds(10)));
    driver_->frames(10);
    const std::string cancel = i18n::tr("cancel", "common");
    for (const char* opened : {"at start", "from the toolbar"}) {
      SCOPED_TRACE(opened);
      if (std::string(opened) == "from the toolbar") {
        driver_->clickItem(cancel, connection.id());
        ASSERT_TRUE(driver_->framesUntil([&] { return !connection.isVisible(); }, std::chrono::seconds(10)));
        clickToolbar("connect");
        ASSERT_TRUE(driver_->framesUntil([&] { return guiWindow(connection) != nullptr; }, std::chrono::seconds(10)));
        driver_->frames(10);
      }
      const ImGuiWindow* w = guiWindow(connection);
      ASSERT_NE(w, nullptr);
      const ui::WindowRect before = rectOf(w);
      const ImVec2 at = onTitleBar(w);
      // Right, then back left; down where it has room below (clear of the
      // exit button in the lower left corner, which no window covers).
      const int dx = (opened[0] == 'a' ? 1 : -1) * look.width / 10, dy = before.bottom + look.height / 12 < look.height ? look.height / 12 : 0;
      drag(int(at.x), int(at.y), dx, dy);
      w = guiWindow(connection);
      ASSERT_NE(w, nullptr);
      const ui::WindowRect after = rectOf(w);
      std::printf("%s, %s: %s dragged by (%d, %d) -> %s\n", look.name().c_str(), opened, describe(before).c_str(), dx,
                  dy, describe(after).c_str());
      EXPECT_EQ(after.left, before.left + dx) << "not where it was let go";
      EXPECT_EQ(after.top, before.top + dy) << "not where it was let go";
      driver_->screenshot("place-by-user-connection-dragged-" + look.name() + (opened[0] == 'a' ? "-start" : "-toolbar"));
    }
    // Closed and opened again: where it was let go.
    const ui::WindowRect dragged = rectOf(guiWindow(connection));
    driver_->clickItem(cancel, connection.id());
    ASSERT_TRUE(driver_->framesUntil([&] { return !connection.isVisible(); }, std::chrono::seconds(10)));
    clickToolbar("connect");
    ASSERT_TRUE(driver_->framesUntil([&] { return guiWindow(connection) != nullptr; }, std::chrono::seconds(10)));
    driver_->frames(5);
    EXPECT_EQ(guiWindow(connection)->Pos.x, dragged.left);
    EXPECT_EQ(guiWindow(connection)->Pos.y, dragged.top);
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// Mend: a window dragged while collapsed went back to where it stood
// before the drag once opened again. Now it opens where it was let go.
TEST_F(PlaceByTheUser, AWindowDraggedWhileCollapsedOpensWhereItWasLetGo) {
  start(Look{"1", 1200, 750}, std::make_shared<varnel::test::InertPopup>());
  const std::vector<Buttoned> windows = {{"frameview", scene_->windows().camPreview.get()},
                                         {"mapmgr", scene_->windows().mapManager.get()}};
  forEachCollapsed(windows, [&](const char* button, ui::UIWindow& window, const ui::WindowRect& open) {
    const ImGuiWindow* w = guiWindow(window);
    // Towards the middle, where it is inside the free area.
    const int dx = open.left < 600 ? 150 : -150;
    const ImVec2 at = onTitleBar(w);
    drag(int(at.x), int(at.y), dx, 120);
    const ImVec2 dropped = w->Pos;
    EXPECT_EQ(dropped.x, open.left + dx) << "the drag did not move it";
    toggleCollapsed(w);
    afterRelease();
    w = guiWindow(window);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->Collapsed);
    std::printf("%s: stood at %s, let go collapsed at (%d, %d), opened at %s\n", button, describe(open).c_str(),
                int(dropped.x), int(dropped.y), describe(rectOf(w)).c_str());
    driver_->screenshot(std::string("place-by-user-uncollapsed-") + button);
    EXPECT_EQ(w->Pos.x, dropped.x) << "went back";
    EXPECT_EQ(w->Pos.y, dropped.y) << "went back";
    EXPECT_EQ(w->Size.x, open.width());
    EXPECT_EQ(w->Size.y, open.height());
  });
}

// Mend: at 800 x 500, scale 2, the first character typed into the address
// field moved the field, the radio buttons, Connect and Cancel up by 63 px,
// and a click where Connect had stood hit nothing. Now typing moves nothing
// and Connect takes the click where it stood.
TEST_F(PlaceByTheUser, TypingAnAddressMovesNothingInTheConnectionWindow) {
  for (const Look look : {Look{"2", 800, 500}, Look{"1", 1200, 750}}) {
    SCOPED_TRACE(look.name());
    start(look);
    auto& connection = dynamic_cast<ui::ConnectionSelectionWindow&>(*scene_->windows().connection);
    const std::string id = connection.id();
    const std::string connect = i18n::tr("connect", "common"), cancel = i18n::tr("cancel", "common");
    const std::vector<std::string> controls = {i18n::tr("Select discovered items listed", "connection_win"),
                                               i18n::tr("Input the address manually", "connection_win"),
                                               "manual_input", connect, cancel};
    ASSERT_TRUE(driver_->item(cancel, id));
    driver_->frames(10);
    const Places before = placesOf(*probe_, id, controls);
    ASSERT_EQ(before.size(), controls.size());
    driver_->screenshot("place-by-user-typing-before-" + look.name());
    driver_->clickItem("manual_input", id);
    std::string moved;
    for (const char c : std::string("127.0.0.1")) {
      driver_->xdo(std::string("type '") + c + "'");
      driver_->frames(4);
      moved += movedBetween(before, placesOf(*probe_, id, controls));
    }
    driver_->frames(20);
    moved += movedBetween(before, placesOf(*probe_, id, controls));
    driver_->screenshot("place-by-user-typing-after-" + look.name());
    EXPECT_STREQ(connection.data()->manualInput, "127.0.0.1");
    EXPECT_EQ(moved, "") << "moved while typing";
    // A click where Connect stood before the typing starts a connect (the
    // idle controller refuses it: one failure).
    const ImVec2 at = before.at(connect);
    driver_->clickAt(int(at.x + 6), int(at.y + 6), 5);
    EXPECT_TRUE(driver_->framesUntil([&] { return connection.data()->failures > 0; }, std::chrono::seconds(10)))
        << "the click where Connect stood started no connect";
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// Mend: at 1200 x 750, with the toolbar's five windows open, the 2D map
// export opened from the data exporter was placed for 472 px (the 108 px it
// shows plus room for options it might show), found no place that tall
// clear of the open windows, and stood over the camera preview and the IMU
// plot's title bar. It is placed for the size it shows: clear of them all.
TEST_F(PlaceByTheUser, TheTwoDMapExportTakesAPlaceClearOfTheOpenWindowsForItsShownSize) {
  start(Look{"1", 1200, 750}, std::make_shared<varnel::test::InertPopup>());
  MainSceneWindows& w = scene_->windows();
  const auto buttons = toolbarWindows();
  for (const auto& [button, window] : buttons) {
    clickToolbar(button);
    ASSERT_NE(guiWindow(*window), nullptr) << button;
  }
  clickWheeledIntoView(*w.dataDownload, i18n::tr("Open Comap Export", "datadownload_win"));
  driver_->frames(8);
  const ImGuiWindow* mapExport = guiWindow(*w.comapExporter);
  ASSERT_NE(mapExport, nullptr);
  const ui::WindowRect at = rectOf(mapExport);
  driver_->screenshot("place-by-user-map-export");
  std::printf("2D map export: %s\n", describe(at).c_str());
  for (const auto& [button, window] : buttons) {
    const ImGuiWindow* other = guiWindow(*window);
    ASSERT_NE(other, nullptr) << button;
    EXPECT_FALSE(at.overlaps(rectOf(other))) << "over the window of " << button << " at " << describe(rectOf(other));
  }
}

// Mend: at 800 x 500, scale 2, a collapsed window kept the width and the
// place a shrunk program's window had cut and moved it to, so it stood
// narrower (and the camera preview higher) once the program's window grew
// back; and one dragged past the top edge stood there, 1-2 px out,
// collapsed and opened moved in. Now a collapsed window shows at its place
// through the one clamp, at the width it opens at: a shrink and regrow
// brings it back; dragged past the top, it keeps the corner it shows at
// inside the program's window, and opens there.
TEST_F(PlaceByTheUser, ACollapsedWindowStandsAtItsPlaceAndWidthThroughAShrinkAndADragPastTheTop) {
  const Look look{"2", 800, 500};
  start(look, std::make_shared<varnel::test::InertPopup>());
  const std::vector<Buttoned> windows = {{"frameview", scene_->windows().camPreview.get()},
                                         {"imuview", scene_->windows().imuPreview.get()},
                                         {"mapmgr", scene_->windows().mapManager.get()}};
  auto resize = [&](int width, int height) {
    ASSERT_TRUE(driver_->resizeWindow(width, height, std::chrono::seconds(10)));
    driver_->frames(20);
  };
  forEachCollapsed(windows, [&](const char* button, ui::UIWindow& window, const ui::WindowRect& open) {
    const ImGuiWindow* w = guiWindow(window);
    const ui::WindowRect collapsed = rectOf(w);
    EXPECT_EQ(collapsed.left, open.left);
    EXPECT_EQ(collapsed.top, open.top);
    EXPECT_EQ(collapsed.width(), open.width());
    // To half: each window is cut, or its title bar moved in.
    resize(look.width / 2, look.height / 2);
    resize(look.width, look.height);
    w = guiWindow(window);
    ASSERT_NE(w, nullptr);
    std::printf("%s: collapsed at %s, after a shrink and regrow at %s\n", button, describe(collapsed).c_str(),
                describe(rectOf(w)).c_str());
    EXPECT_TRUE(rectOf(w) == collapsed) << "after a shrink and regrow: " << describe(rectOf(w));
    // Up past the top edge, as far as the GUI lets a title bar go.
    const ImVec2 at = onTitleBar(w);
    drag(int(at.x), int(at.y), 0, -int(collapsed.top) - 30);
    const ui::WindowRect dropped = rectOf(w);
    std::printf("%s: dragged past the top, stands at %s, its place at (%d, %d)\n", button,
                describe(dropped).c_str(), int(window.place()->left), int(window.place()->top));
    EXPECT_EQ(dropped.top, 0.0f) << "not shown inside the program's window";
    EXPECT_EQ(window.place()->top, dropped.top) << "its place is not where it shows";
    toggleCollapsed(w);
    afterRelease();
    w = guiWindow(window);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->Collapsed);
    driver_->screenshot(std::string("place-by-user-collapsed-past-top-") + button);
    EXPECT_EQ(w->Pos.x, dropped.left) << "opened elsewhere than it stood";
    EXPECT_EQ(w->Pos.y, dropped.top) << "opened elsewhere than it stood";
    EXPECT_EQ(w->Size.x, open.width());
  });
}

// Mend: at 800 x 500, scale 2, the connection window dropped at the left
// edge was cut at the exit button's top, scrolled, and showed Connect and
// Cancel half hidden, also when opened again; a plain window dropped over
// the exit button was cut the same way. Now the shown rectangle is moved off
// the exit button at the window's own size, whole where the free area has
// room: no scroll bar, and it opens there again. Its place is where it
// shows once let go.
TEST_F(PlaceByTheUser, AWindowDroppedAtTheEdgeShowsWholeAndOpensThereAgain) {
  struct Row {
    const char* locale;
    const char* button;  // the toolbar button that opens it ("connect": the connection window)
    int left;            // let go with its left edge here (past the free area's edge: less than 0)
    bool down;           // and its bottom on the free area's bottom edge
  };
  const Look look{"2", 800, 500};
  for (const Row& row : {Row{"zh-CN", "connect", -50, false}, Row{"en-US", "connect", -50, false},
                         Row{"en-US", "frameview", 10, true}}) {
    SCOPED_TRACE(std::string(row.locale) + " " + row.button);
    const bool connecting = std::string(row.button) == "connect";
    start(look, connecting ? nullptr : std::make_shared<varnel::test::InertPopup>());
    ASSERT_TRUE(translator_->setLocale(row.locale));
    MainSceneWindows& windows = scene_->windows();
    ui::UIWindow& window = connecting ? static_cast<ui::UIWindow&>(*windows.connection) : *windows.camPreview;
    if (!connecting) clickToolbar(row.button);
    ASSERT_TRUE(driver_->framesUntil([&] { return guiWindow(window) != nullptr; }, std::chrono::seconds(10)));
    driver_->frames(10);
    const ui::WindowRect before = rectOf(guiWindow(window));
    const ImVec2 at = onTitleBar(guiWindow(window));
    const ui::WindowArea area = scene_->container()->windowArea({});
    const int dx = row.left - int(before.left), dy = row.down ? int(area.free.bottom - before.bottom) : 0;
    drag(int(at.x), int(at.y), dx, dy);
    const ui::WindowRect exit = rectOf(frontEnd_->exitButton());
    auto checkWhole = [&](const char* when) {
      const ImGuiWindow* w = guiWindow(window);
      ASSERT_NE(w, nullptr) << when;
      const ui::WindowRect r = rectOf(w);
      std::printf("%s %s, %s: %s, stood at %s, scrolls %.0f px\n", row.locale, row.button, when,
                  describe(r).c_str(), describe(before).c_str(), w->ScrollMax.y);
      EXPECT_EQ(r.width(), before.width()) << when << ": not at its own size";
      EXPECT_EQ(r.height(), before.height()) << when << ": not at its own size";
      EXPECT_EQ(w->ScrollMax.y, 0.0f) << when << ": cut short, it scrolls";
      EXPECT_TRUE(area.free.contains(r)) << when << ": " << describe(r);
      EXPECT_FALSE(r.overlaps(exit)) << when << ": over the exit button at " << describe(exit);
    };
    checkWhole("dropped");
    driver_->screenshot(std::string("place-by-user-dropped-at-edge-") + row.locale + "-" + row.button);
    const ui::WindowRect dropped = rectOf(guiWindow(window));
    EXPECT_EQ(window.place()->left, dropped.left) << "its place is not where it shows";
    EXPECT_EQ(window.place()->top, dropped.top) << "its place is not where it shows";
    if (connecting) {
      driver_->clickItem(i18n::tr("cancel", "common"), window.id());
    } else {
      clickToolbar(row.button);
    }
    ASSERT_TRUE(driver_->framesUntil([&] { return !window.isVisible(); }, std::chrono::seconds(10)));
    clickToolbar(row.button);
    ASSERT_TRUE(driver_->framesUntil([&] { return guiWindow(window) != nullptr; }, std::chrono::seconds(10)));
    driver_->frames(10);
    checkWhole("opened again");
    EXPECT_TRUE(rectOf(guiWindow(window)) == dropped) << "opened again elsewhere than it stood";
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// Mend: at 1200 x 750, with the toolbar's windows open, the 2D map export
// stood near the bottom of the program's window, and ticking "Specify the
// export options" grew it past that edge with Generate below its view; a
// later rule moved the window up to show it whole, away from the pointer.
// Now it keeps its corner, cut at the free area's bottom: its options'
// view scrolls, Generate stays in view below it, and ticking the preview
// choice again brings it back as it stood. (It stands near the bottom by
// the user's drag, wherever it opened.)
TEST_F(PlaceByTheUser, AChoiceThatGrowsAWindowPastTheBottomKeepsItsCornerAndItsViewScrolls) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    SCOPED_TRACE(locale);
    start(Look{"1", 1200, 750}, std::make_shared<varnel::test::InertPopup>());
    ASSERT_TRUE(translator_->setLocale(locale));
    MainSceneWindows& w = scene_->windows();
    for (const auto& [button, window] : toolbarWindows()) clickToolbar(button);
    clickWheeledIntoView(*w.dataDownload, i18n::tr("Open Comap Export", "datadownload_win"));
    driver_->frames(8);
    ui::UIWindow& mapExport = *w.comapExporter;
    ASSERT_NE(guiWindow(mapExport), nullptr);
    const ui::WindowArea area = scene_->container()->windowArea({});
    const ui::WindowRect first = rectOf(guiWindow(mapExport));
    const ImVec2 title = onTitleBar(guiWindow(mapExport));
    drag(int(title.x), int(title.y), 600 - int(first.left), int(area.free.bottom - 10 - first.bottom));
    const ui::WindowRect opened = rectOf(guiWindow(mapExport));
    ASSERT_EQ(opened.bottom, area.free.bottom - 10) << "not dropped near the bottom: " << describe(opened);
    driver_->clickItem("mode 1", mapExport.id(), 8);
    driver_->frames(10);
    const ImGuiWindow* g = guiWindow(mapExport);
    ASSERT_NE(g, nullptr);
    const ui::WindowRect grown = rectOf(g);
    const auto generate = driver_->item("generate", mapExport.id());
    ASSERT_TRUE(generate);
    driver_->screenshot(std::string("place-by-user-export-options-") + locale);
    const ImGuiWindow* view = varnel::test::viewOf(g);
    std::printf("%s: opened at %s, with its options %s, its view scrolls %.0f px\n", locale, describe(opened).c_str(),
                describe(grown).c_str(), view->ScrollMax.y);
    EXPECT_GT(view->ScrollMax.y, 0.0f) << "its options fit: this look no longer shows the case";
    EXPECT_LE(generate->maxY, g->InnerClipRect.Max.y) << "Generate below the window's bottom";
    EXPECT_GE(generate->minY, view->InnerClipRect.Max.y) << "Generate in the view, not below it";
    EXPECT_TRUE(area.free.contains(grown)) << describe(grown);
    EXPECT_EQ(grown.left, opened.left) << "moved";
    EXPECT_EQ(grown.top, opened.top) << "moved";
    EXPECT_EQ(grown.bottom, area.free.bottom) << "not grown down to the free area's bottom";
    driver_->clickItem("mode 0", mapExport.id(), 8);
    driver_->frames(10);
    EXPECT_TRUE(rectOf(guiWindow(mapExport)) == opened)
        << "back to the preview choice, stands at " << describe(rectOf(guiWindow(mapExport)));
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// Mend: an auto-sizing window took its first place for its content's width
// without the scroll bar's room it keeps, so at 800 x 500 the status panel
// opened 8-14 px over the data exporter or the map manager though a place
// clear of them was free. Now it opens clear of the windows already open
// where there is room for the width it shows.
TEST_F(PlaceByTheUser, AWindowOpenedBesideAnotherIsClearOfItWhereThereIsRoom) {
  const std::pair<const char*, const char*> orders[] = {{"download", "fetchstat"}, {"mapmgr", "fetchstat"}};
  for (const auto& [first, second] : orders) {
    SCOPED_TRACE(std::string(first) + " then " + second);
    start(Look{"1", 800, 500}, std::make_shared<varnel::test::InertPopup>());
    ui::WindowRect shown[2];
    int k = 0;
    for (const char* button : {first, second}) {
      ui::UIWindow* window = nullptr;
      for (const auto& [b, w] : toolbarWindows())
        if (std::string(b) == button) window = w;
      ASSERT_NE(window, nullptr);
      clickToolbar(button);
      driver_->frames(10);
      ASSERT_NE(guiWindow(*window), nullptr) << button;
      shown[k++] = rectOf(guiWindow(*window));
    }
    std::printf("%s at %s, then %s at %s\n", first, describe(shown[0]).c_str(), second, describe(shown[1]).c_str());
    EXPECT_FALSE(shown[1].overlaps(shown[0])) << second << " at " << describe(shown[1]) << " over " << first
                                              << " at " << describe(shown[0]);
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

}  // namespace


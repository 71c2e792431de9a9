// One table for the rule every window keeps, run in four looks (1200 x 750
// and 800 x 500, display scale 1 and 2), connected to the simulated device
// on loopback: a window's place and size belong to the user.
// - Every window the toolbar opens (and the 2D map export and the dataset
//   recorder the exporter opens), all open at once, go through every change
//   the program makes on its own; the menus and the connection window
//   through those that can come while they are open. Each frame, every
//   control must stand where it stood when the change began.
// - Typing in a field moves nothing; a language round trip and a shrink and
//   regrow of the program's window bring every window and control back.
// - Each window dragged (some collapsed while dragged) stands where the
//   user left it, at its size, after every change.
// - The pointer resting on a toast and then leaving the program's window:
//   the toasts go at their time, and the link's loss shows.
// A failure names the look, the window, the control and the change.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/DatasetRecorderWindow.h"
#include "gui/windows/UIContainer.h"
#include "i18n/Translator.h"
#include "remote/controller/Controller.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "tests/gui/window/ControlWatch.h"
#include "tests/gui/window/DrawnToasts.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;
using Clock = std::chrono::steady_clock;
using qz::varnelcore::tools::remote::gui::Viewport;
using Snapshot = ControlWatch::Snapshot;

struct Look {
  const char* scale;
  int width, height;
};
std::string nameOf(const Look& l) {
  return std::to_string(l.width) + "x" + std::to_string(l.height) + "_scale" + l.scale;
}

class WindowRule : public DeviceSceneTest, public ::testing::WithParamInterface<Look> {
 protected:
  void SetUp() override {
    // The software rasterizer's threads, as many as the cores by default,
    // cost more in hand-overs than they save on a machine that runs other
    // builds and tests: two draw the same pixels for less work in all.
    setsRasterThreads_ = ::getenv("LP_NUM_THREADS") == nullptr;
    if (setsRasterThreads_) ::setenv("LP_NUM_THREADS", "2", 0);
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", GetParam().scale, 1);
    ASSERT_TRUE(translator_->setLocale("en-US"));
    useFilesAndDialogs("window-rule");
    sim::DeviceSimOptions o = prebuiltMapDevice(60, 600);
    o.images = false;
    o.loopClosures = false;  // the table sends the events
    o.commandPort = 0;
    startConnected(o, GetParam().width, GetParam().height);
    if (setUpStopped()) return;
    auto* sessions = client_->getClient()->getController()->getMapStorageController();
    ASSERT_NE(sessions, nullptr);
    dynamic_cast<qz::varnelcore::tools::remote::StreamingMapStorageRemoteControllerImpl&>(*sessions).setCommandPort(0);
    driver_->afterEachFrame([this] {
      if (watch_) watch_->frame();
    });
  }
  void TearDown() override {
    if (driver_) driver_->afterEachFrame({});
    DeviceSceneTest::TearDown();
    if (setsRasterThreads_) ::unsetenv("LP_NUM_THREADS");
  }
  bool setsRasterThreads_ = false;

  ui::DataDownloadWindow& exporter() { return dynamic_cast<ui::DataDownloadWindow&>(*scene_->windows().dataDownload); }
  ui::DatasetRecorderWindow& recorder() {
    return dynamic_cast<ui::DatasetRecorderWindow&>(*exporter().recorderWindow);
  }
  // The windows the toolbar opens, then those the exporter opens.
  std::vector<ControlWatch::Watched> windows() {
    qz::varnelcore::tools::remote::gui::MainSceneWindows& w = scene_->windows();
    return {{"map manager", w.mapManager.get()},     {"camera preview", w.camPreview.get()},
            {"IMU plot", w.imuPreview.get()},        {"status panel", w.fetchStatistics.get()},
            {"data exporter", w.dataDownload.get()}, {"2D map export", w.comapExporter.get()},
            {"dataset recorder", &recorder()}};
  }
  bool connected() { return client_->getClient()->getController()->isConnected(); }
  std::string look() const { return nameOf(GetParam()); }

  // Opens every window as its button opens it (a button the toolbar has no
  // room for: as it would), with the sections the rows need.
  void openAll() {
    qz::varnelcore::tools::remote::gui::MainSceneWindows& w = scene_->windows();
    for (const auto& [button, window] : toolbarWindows()) {
      openFromToolbar(button, *window);
      ASSERT_TRUE(window->isVisible()) << look() << ": " << button << " opened nothing";
    }
    for (const char* key : {"Open Comap Export", "Dataset Recorder"}) {
      const std::string label = i18n::tr(key, "datadownload_win");
      if (frontUp(exporter()) && wheeledIntoView(exporter(), label)) {
        clickWheeledIntoView(exporter(), label);
      } else if (std::string(key) == "Dataset Recorder") {
        exporter().showRecorder();
      } else {
        w.comapExporter->setVisible(true);
      }
      driver_->frames(8);
    }
    // The map manager's 2D map section and the status panel's 2D map info.
    ASSERT_TRUE(clickIn(*w.mapManager, "comap section"));
    ASSERT_TRUE(clickIn(*w.fetchStatistics, i18n::tr("Comap Info", "data_stat_win")));
    recorder().targetFolder = dir_;
    settle();
  }
  void settle() { driver_->frames(20); }

  // Brings the window to the front, as a click on it would, so that a click
  // on one of its controls lands there. False when it is not shown.
  bool frontUp(const ui::UIWindow& window) {
    ImGuiWindow* g = shownGuiWindow(window);
    if (!g) return false;
    ImGui::FocusWindow(g);
    driver_->frames(3);
    return true;
  }
  // The control in view at the front, ready for a click (the wheel that
  // brings it into view is the user's, before any watch).
  std::optional<ui::ProbedItem> reach(const ui::UIWindow& window, const std::string& label) {
    if (!frontUp(window)) return std::nullopt;
    auto item = wheeledIntoView(window, label);
    if (item) driver_->moveTo(int(item->centreX()), int(item->centreY()));
    return item;
  }
  bool clickIn(const ui::UIWindow& window, const std::string& label) {
    const auto item = reach(window, label);
    if (item) driver_->clickAt(int(item->centreX()), int(item->centreY()), 8);
    return bool(item);
  }
  // A control whose label ends with this text (labels that carry an icon).
  std::string labelEndingWith(const ui::UIWindow& window, const std::string& tail) {
    for (const ui::ProbedItem& i : probe_->items())
      if (i.windowId == window.id() && i.label.size() >= tail.size() &&
          i.label.compare(i.label.size() - tail.size(), tail.size(), tail) == 0)
        return i.label;
    return tail;
  }

  // Runs the change under the watch; each control that moved fails the row.
  void watched(ControlWatch& watch, const std::string& change, const std::function<void()>& act) {
    watch.begin(change);
    const std::size_t shown = watch.snapshot().size();
    watch_ = &watch;
    act();
    driver_->frames(10);
    watch_ = nullptr;
    const std::vector<std::string> moved = watch.end();
    std::printf("[%s] %s: %zu of %zu windows and controls moved\n", look().c_str(), change.c_str(), moved.size(),
                shown);
    for (const std::string& m : moved) ADD_FAILURE() << look() << ": " << m;
  }
  void compare(const Snapshot& before, const Snapshot& after, const std::string& act) {
    const std::vector<std::string> diff = ControlWatch::differences(before, after);
    std::printf("[%s] %s: %zu not back\n", look().c_str(), act.c_str(), diff.size());
    for (const std::string& d : diff) ADD_FAILURE() << look() << ": " << d << " after " << act;
  }
  // Frames at a steady pace while the test waits on the device or the clock:
  // each frame is still watched, but a free-running software renderer would
  // only draw the same places several times over, and the table's cost in a
  // build is mostly those frames.
  bool pacedUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    constexpr std::chrono::milliseconds kPace{50};
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      if (done()) return true;
      const auto next = Clock::now() + kPace;
      driver_->frames(1);
      if (HasFatalFailure()) break;
      std::this_thread::sleep_until(next);
    }
    return done();
  }
  void framesFor(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    pacedUntil([&] { return Clock::now() >= end; }, std::chrono::seconds(60));
  }

  // The program's own changes, each a row.
  struct Change {
    const char* name;
    void (WindowRule::*act)();
    const char* startsIn;  // the window whose control the user clicks to start it (none: it comes by itself)
  };
  static const std::vector<Change>& changes() {
    static const std::vector<Change> rows = {
        {"data growing", &WindowRule::dataGrowing, nullptr},
        {"device events", &WindowRule::deviceEvents, nullptr},
        {"a transfer's start and end", &WindowRule::transfer, "map manager"},
        {"an export running", &WindowRule::exportRunning, "2D map export"},
        {"a recording starting and ending", &WindowRule::recording, "dataset recorder"},
        {"\"Reset\"", &WindowRule::reset, "status panel"},
        {"\"Force Refresh\"", &WindowRule::forceRefresh, "data exporter"},
        {"disconnect", &WindowRule::disconnect, nullptr},
        {"connect", &WindowRule::connect, nullptr},
    };
    return rows;
  }
  void dataGrowing() { framesFor(std::chrono::milliseconds(2000)); }
  // Each event goes on once the GUI has taken it (its toast is queued): the
  // GUI reads only the device's last event, and a fixed wait either wastes
  // frames or, on a crowded machine, lets the next event hide this one.
  void deviceEvents() {
    const std::pair<std::function<void()>, const char*> events[] = {
        {[this] { device_->publishSystemEvent(2); }, "Loop Clossure Detected"},
        {[this] { device_->publishSystemEvent(3); }, "Map Optimization Completed"},
        {[this] { device_->publishSystemEvent(2); }, "Loop Clossure Detected"},
        {[this] { device_->setTrackingLost(true); }, "Tracking Lost"},
        {[this] { device_->setTrackingLost(false); }, "Tracking Recovered"}};
    for (const auto& [raise, key] : events) {
      const std::int64_t before = toast::toastNow();
      raise();
      const std::string text = i18n::tr(key, "mainscene");
      EXPECT_TRUE(pacedUntil(
          [&] {
            const std::vector<toast::Toast> queue = toast::toastSnapshot();
            return std::any_of(queue.begin(), queue.end(),
                               [&](const toast::Toast& t) { return t.createdAt >= before && t.content == text; });
          },
          std::chrono::seconds(20)))
          << look() << ": the device's event \"" << text << "\" never reached the GUI";
      framesFor(std::chrono::milliseconds(150));
    }
  }
  // Set up before the watch: the click's target in view at the front.
  std::function<void()> prepared_;
  void transfer() { prepared_(); }
  void exportRunning() { prepared_(); }
  void recording() { prepared_(); }
  void reset() { prepared_(); }
  void forceRefresh() { prepared_(); }
  void disconnect() {
    device_->dropSessions();
    pacedUntil([&] { return !connected(); }, std::chrono::seconds(20));
    driver_->frames(20);
  }
  void connect() {
    pacedUntil([&] { return connected(); }, std::chrono::seconds(30));
    framesFor(std::chrono::milliseconds(1500));
  }
  // The user's steps before a change that starts with a click: the target
  // brought into view; prepared_ clicks it and waits for the change's end.
  bool prepare(const Change& c) {
    const std::string name = c.name;
    ui::UIWindow& manager = *scene_->windows().mapManager;
    auto clickThen = [this](std::optional<ui::ProbedItem> item, std::function<void()> after) {
      if (!item) return false;
      prepared_ = [this, item, after] {
        driver_->clickAt(int(item->centreX()), int(item->centreY()), 3, 0);
        after();
      };
      return true;
    };
    if (name == "a transfer's start and end") {
      dialogs_->pushAnswer(dir_ / "saved");
      device_->setStorageReplyDelays(std::chrono::milliseconds(800), std::chrono::milliseconds(1500));
      return clickThen(reach(manager, "download"), [this, &manager] {
        pacedUntil([&] { return probe_->find("cancel", manager.id()).has_value(); }, std::chrono::seconds(20));
        pacedUntil([&] { return fs::exists(dir_ / "saved.cvcm") && !probe_->find("cancel", manager.id()); },
                   std::chrono::seconds(60));
        framesFor(std::chrono::milliseconds(1000));
      });
    }
    if (name == "an export running") {
      dialogs_->pushAnswer(dir_ / "map2d");
      ui::UIWindow& mapExport = *scene_->windows().comapExporter;
      return clickThen(reach(mapExport, "generate"), [this] { framesFor(std::chrono::milliseconds(3000)); });
    }
    if (name == "a recording starting and ending") {
      const std::string record = labelEndingWith(recorder(), i18n::tr("Record", "dataset_recorder_win"));
      return clickThen(reach(recorder(), record), [this] {
        // The change is only watched if it happens: a Record click that
        // started nothing would pass every check. A click a notice took is
        // made again, as the user would.
        auto pressUntil = [this](const std::string& label, bool recording) {
          for (int attempt = 0; attempt < 4; ++attempt) {
            if (pacedUntil([&] { return client_->isRecording() == recording; }, std::chrono::seconds(5))) return true;
            const auto item = reach(recorder(), labelEndingWith(recorder(), label));
            if (item) driver_->clickAt(int(item->centreX()), int(item->centreY()), 3, 0);
          }
          return pacedUntil([&] { return client_->isRecording() == recording; }, std::chrono::seconds(5));
        };
        EXPECT_TRUE(pressUntil(i18n::tr("Record", "dataset_recorder_win"), true))
            << "Record started no recording";
        framesFor(std::chrono::milliseconds(1500));
        const std::string endRecord = i18n::tr("End Record", "dataset_recorder_win");
        if (const auto item = reach(recorder(), labelEndingWith(recorder(), endRecord)))
          driver_->clickAt(int(item->centreX()), int(item->centreY()), 3, 0);
        EXPECT_TRUE(pressUntil(endRecord, false))
            << "End Record did not end the recording";
        framesFor(std::chrono::milliseconds(1000));
      });
    }
    if (name == "\"Reset\"")
      return clickThen(reach(*scene_->windows().fetchStatistics, i18n::tr("Reset Map Manager", "data_stat_win")),
                       [this] { framesFor(std::chrono::milliseconds(2000)); });
    if (name == "\"Force Refresh\"")
      return clickThen(reach(exporter(), i18n::tr("Force Refresh Data", "datadownload_win")),
                       [this] { framesFor(std::chrono::milliseconds(2500)); });
    return true;
  }
  // Runs each change that `runs` accepts, under the watch (none: unwatched,
  // then `after` with the change's name).
  void runChanges(ControlWatch* watch, const std::function<bool(const Change&)>& runs,
                  const std::function<void(const std::string&)>& after = {}) {
    for (const Change& c : changes()) {
      if (!runs(c)) continue;
      if (!prepare(c)) {
        ADD_FAILURE() << look() << ": cannot reach the control that starts " << c.name << " in " << c.startsIn;
        continue;
      }
      if (HasFatalFailure()) return;
      const auto started = Clock::now();
      if (watch) {
        watched(*watch, c.name, [&] { (this->*c.act)(); });
      } else {
        (this->*c.act)();
        driver_->frames(10);
      }
      std::printf("[%s] %s took %.1f s\n", look().c_str(), c.name,
                  std::chrono::duration<double>(Clock::now() - started).count());
      if (HasFatalFailure()) return;
      if (after) after(c.name);
    }
  }
  static bool every(const Change&) { return true; }
  static bool byItself(const Change& c) { return c.startsIn == nullptr; }

  void roundTripLanguage() {
    ASSERT_TRUE(translator_->setLocale("zh-CN"));
    settle();
    ASSERT_TRUE(translator_->setLocale("en-US"));
    settle();
  }
  void resize(int width, int height) {
    EXPECT_TRUE(driver_->resizeWindow(width, height, std::chrono::seconds(10)))
        << look() << ": the program's window did not reach " << width << " x " << height;
    settle();
  }
  void shrinkAndRegrow() {
    resize(GetParam().width * 2 / 3, GetParam().height * 2 / 3);
    resize(GetParam().width, GetParam().height);
  }

  // Drags the window by its title bar at the front, by (dx, dy).
  void drag(const ui::UIWindow& window, int dx, int dy) {
    ASSERT_TRUE(frontUp(window));
    dragTitleBar(window, dx, dy);
    driver_->frames(3);
  }
  // A drag of about 40 px toward the middle of the program's window; on an
  // axis where the window has no room that way to show whole (it fills the
  // free area up to that edge), toward the room it has.
  std::pair<int, int> towardTheMiddle(const ui::WindowRect& r) {
    const Viewport v = frontEnd_->viewport();
    const ui::WindowRect f = scene_->container()->windowArea({}).free;
    const float cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    auto step = [](int toMiddle, float roomThatWay, float roomOtherWay) {
      return roomThatWay < std::abs(toMiddle) && roomOtherWay > roomThatWay ? -toMiddle : toMiddle;
    };
    const int dx = cx < v.width() / 2.f ? 40 : -40, dy = cy < v.height() / 2.f ? 30 : -30;
    return {step(dx, dx > 0 ? f.right - r.right : r.left - f.left, dx > 0 ? r.left - f.left : f.right - r.right),
            step(dy, dy > 0 ? f.bottom - r.bottom : r.top - f.top, dy > 0 ? r.top - f.top : f.bottom - r.bottom)};
  }
  // Collapses or opens the window with the arrow at its title bar's left.
  void toggleCollapsed(const ui::UIWindow& window) {
    ASSERT_TRUE(frontUp(window));
    clickCollapseArrow(window);
  }

  // Where the user left each window: at its open size, and whether collapsed.
  struct Left {
    ui::WindowRect open;
    bool collapsed = false;
    std::optional<ui::WindowRect> moved;  // where it was last found instead
  };
  // Drags the window (collapsed first where asked) about 40 px toward the
  // middle: the drag takes, no snap back follows, and the place is noted.
  void dragAndCheck(const ControlWatch::Watched& w, bool collapse) {
    const ImGuiWindow* g = shownGuiWindow(*w.window);
    ASSERT_NE(g, nullptr) << look() << ": " << w.name << " not shown";
    const ui::WindowRect was = rectOf(g);
    const float cutShort = viewOf(g)->ScrollMax.y;  // what its bottom hides: it scrolls
    if (collapse) toggleCollapsed(*w.window);
    const auto [dx, dy] = towardTheMiddle(was);
    const ui::WindowRect grabbed = rectOf(shownGuiWindow(*w.window));
    drag(*w.window, dx, dy);
    const ui::WindowRect dropped = rectOf(shownGuiWindow(*w.window));
    driver_->frames(30);  // a snap back comes within a few frames
    const ui::WindowRect stands = rectOf(shownGuiWindow(*w.window));
    const std::string how = collapse ? " (collapsed)" : "";
    EXPECT_TRUE(dropped.left != grabbed.left || dropped.top != grabbed.top)
        << look() << ": " << w.name << how << ": the drag by (" << dx << ", " << dy << ") did not move it from "
        << describe(grabbed);
    EXPECT_TRUE(stands == dropped) << look() << ": " << w.name << how << " dropped at " << describe(dropped)
                                   << ", snapped to " << describe(stands);
    // Open, it stands as dropped. Collapsed, it opens there at its size; cut
    // short at its bottom by the free area, it stays cut at that line,
    // showing more of itself moved up and less moved down.
    ui::WindowRect open = stands;
    if (collapse) {
      open = {stands.left, stands.top, stands.left + was.width(), stands.top + was.height()};
      if (cutShort > 0) open.bottom = std::min(open.bottom + cutShort, was.bottom);
    }
    left_[w.name] = {open, collapse, {}};
  }
  // Every window stands where the user left it, at its size (a collapsed
  // one: its width). A window found elsewhere is reported once, and then
  // again only when it moves on.
  void checkStands(const std::string& act) {
    driver_->frames(5);
    for (const ControlWatch::Watched& w : windows()) {
      Left& l = left_.at(w.name);
      const ImGuiWindow* g = shownGuiWindow(*w.window);
      ASSERT_NE(g, nullptr) << look() << ": " << w.name << " gone after " << act;
      const ui::WindowRect now = rectOf(g);
      const ui::WindowRect expected = l.moved ? *l.moved : l.open;
      if (now.left == expected.left && now.top == expected.top && now.width() == expected.width() &&
          (l.collapsed || now.height() == expected.height()))
        continue;
      ADD_FAILURE() << look() << ": " << w.name << (l.collapsed ? " (collapsed)" : "") << " left at "
                    << describe(l.open) << ", stands at " << describe(now) << " after " << act;
      l.moved = now;
    }
  }
  void userRoundTrips() {
    roundTripLanguage();
    checkStands("a language round trip");
    shrinkAndRegrow();
    checkStands("a shrink and regrow");
  }

  ControlWatch* watch_ = nullptr;
  std::map<std::string, Left> left_;
};

// All windows open; every change the program makes on its own moves no
// window and no control.
TEST_P(WindowRule, NothingMovesWhileTheProgramChanges) {
  openAll();
  if (HasFatalFailure()) return;
  driver_->screenshot("window-rule-all-" + look());
  ControlWatch watch(*probe_, windows());
  runChanges(&watch, every);
  driver_->screenshot("window-rule-changed-" + look());
}

// Typing in a field moves nothing; a language round trip and a shrink and
// regrow of the program's window bring every window and control back.
TEST_P(WindowRule, TheUsersActsMoveNothingOrBringItBack) {
  openAll();
  if (HasFatalFailure()) return;
  ControlWatch watch(*probe_, windows());
  const auto field = reach(recorder(), "dataset_name");
  ASSERT_TRUE(field) << look() << ": the dataset name field out of reach";
  watched(watch, "typing in a field", [&] {
    driver_->clickAt(int(field->centreX()), int(field->centreY()), 3, 0);
    driver_->retype("walk_2");
  });
  driver_->moveTo(4, GetParam().height / 2);  // off every window
  settle();
  Snapshot before = watch.snapshot();
  roundTripLanguage();
  driver_->screenshot("window-rule-language-" + look());
  compare(before, watch.snapshot(), "a language round trip (English -> Chinese -> English)");
  before = watch.snapshot();
  shrinkAndRegrow();
  driver_->screenshot("window-rule-regrown-" + look());
  compare(before, watch.snapshot(), "a shrink and regrow of the program's window");
}

// Each window dragged: the drag takes, and after every change the window
// stands where the user left it, at the size it had.
TEST_P(WindowRule, EachWindowStandsWhereTheUserLeftIt) {
  openAll();
  if (HasFatalFailure()) return;
  for (const ControlWatch::Watched& w : windows()) {
    dragAndCheck(w, false);
    if (HasFatalFailure()) return;
  }
  driver_->moveTo(4, GetParam().height / 2);
  settle();
  runChanges(nullptr, every, [this](const std::string& change) { checkStands(change); });
  userRoundTrips();
  driver_->screenshot("window-rule-dragged-" + look());
}

// The camera preview, the IMU plot and the map manager collapsed and
// dragged: each stands where the user left it through every change that
// does not start in it, and opened again it opens there at its size.
TEST_P(WindowRule, EachCollapsedWindowStandsWhereTheUserLeftIt) {
  openAll();
  if (HasFatalFailure()) return;
  const std::vector<std::string> collapsed = {"camera preview", "IMU plot", "map manager"};
  auto isCollapsed = [&](const std::string& name) {
    return std::find(collapsed.begin(), collapsed.end(), name) != collapsed.end();
  };
  for (const ControlWatch::Watched& w : windows()) {
    dragAndCheck(w, isCollapsed(w.name));
    if (HasFatalFailure()) return;
  }
  driver_->moveTo(4, GetParam().height / 2);
  settle();
  runChanges(nullptr, [&](const Change& c) { return !c.startsIn || !isCollapsed(c.startsIn); },
             [this](const std::string& change) { checkStands(change); });
  userRoundTrips();
  driver_->screenshot("window-rule-collapsed-" + look());
  for (const ControlWatch::Watched& w : windows()) {
    const Left& l = left_.at(w.name);
    if (!l.collapsed) continue;
    toggleCollapsed(*w.window);
    const ui::WindowRect now = rectOf(shownGuiWindow(*w.window));
    EXPECT_TRUE(now == l.open) << look() << ": " << w.name << " collapsed, dragged to " << describe(l.open)
                               << " and opened again: stands at " << describe(now);
  }
}

// The connection window opened from the toolbar and the three menus: the
// changes that can come while they are open move nothing; typing an address
// moves nothing; the connection window dragged stands where it was left.
TEST_P(WindowRule, TheConnectionWindowAndTheMenusHoldStill) {
  ui::UIWindow& connection = *scene_->windows().connection;
  clickToolbar("connect");
  ASSERT_TRUE(driver_->framesUntil([&] { return probe_->find("manual_input", connection.id()).has_value(); },
                                   std::chrono::seconds(10)))
      << look() << ": the connection window did not open";
  settle();
  ControlWatch watch(*probe_, {{"connection window", &connection}});
  const auto field = probe_->find("manual_input", connection.id());
  ASSERT_TRUE(field);
  watched(watch, "typing in a field", [&] {
    driver_->clickAt(int(field->centreX()), int(field->centreY()), 3, 0);
    driver_->retype("127.0.0.1");
  });
  runChanges(&watch, byItself);
  const ImGuiWindow* g = shownGuiWindow(connection);
  ASSERT_NE(g, nullptr);
  const ui::WindowRect grabbed = rectOf(g);
  const auto [dx, dy] = towardTheMiddle(grabbed);
  drag(connection, dx, dy);
  const ui::WindowRect dropped = rectOf(shownGuiWindow(connection));
  framesFor(std::chrono::milliseconds(1000));  // a snap back came 0.26 s after the release
  const ui::WindowRect stands = rectOf(shownGuiWindow(connection));
  driver_->screenshot("window-rule-connection-" + look());
  EXPECT_TRUE(dropped.left != grabbed.left || dropped.top != grabbed.top)
      << look() << ": connection window: the drag by (" << dx << ", " << dy << ") did not move it from "
      << describe(grabbed);
  EXPECT_TRUE(stands == dropped) << look() << ": connection window dropped at " << describe(dropped) << ", snapped to "
                             << describe(stands);
  runChanges(&watch, byItself);
  const ImGuiWindow* after = shownGuiWindow(connection);
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(rectOf(after) == stands) << look() << ": connection window left at " << describe(stands)
                                   << ", stands at " << describe(rectOf(after)) << " after the changes";
  driver_->clickItem(i18n::tr("cancel", "common"), connection.id(), 8);
  ASSERT_TRUE(driver_->framesUntil([&] { return !connection.isVisible(); }, std::chrono::seconds(5)));

  for (const ToolbarMenu& m : toolbarMenus()) {
    ASSERT_TRUE(openMenu(m)) << look() << ": " << m.name << " did not open";
    settle();
    ControlWatch menu(*probe_, {{m.name, m.window}});
    runChanges(&menu, byItself);
    driver_->clickAt(4, GetParam().height / 2, 10);  // a click outside closes it
  }
}

// The device's events as toasts; the pointer rests on one, then leaves the
// program's window, and the device stops: each toast goes at its time, and
// "Connection lost, reconnecting..." shows in the frame it comes, while the
// pointer is away.
TEST_P(WindowRule, ToastsGoOnTimeOnceThePointerLeaves) {
  constexpr int kToastMs = 3000;
  const std::vector<std::string> events = {"Loop closure detected", "Map optimized", "Tracking recovered"};
  for (const std::string& text : events) {
    toast::Toast t = toast::Toast::text(toast::ToastKind::Info, kToastMs, text);
    t.source = toast::ToastSource::Event;
    toast::pushToast(t);
  }
  auto drawn = [](const std::string& text) -> const ImGuiWindow* {
    for (const DrawnToast& t : drawnToasts())
      if (t.text == text) return t.window;
    return nullptr;
  };
  auto queued = [](const std::string& text) {
    for (const toast::Toast& t : toast::toastSnapshot())
      if (t.content == text) return true;
    return false;
  };
  // The lower half holds one of them at scale 2: the pointer rests on the
  // top one shown.
  ASSERT_TRUE(driver_->framesUntil([&] { return drawn(events.front()) != nullptr; }));
  driver_->frames(3);
  const ImGuiWindow* top = nullptr;
  for (const std::string& text : events)
    if (const ImGuiWindow* w = drawn(text); w && (!top || w->Pos.y < top->Pos.y)) top = w;
  ASSERT_NE(top, nullptr);
  const ImVec2 on = top->Rect().GetCenter();
  driver_->moveTo(int(on.x), int(on.y));
  framesFor(std::chrono::milliseconds(1000));
  // Out of the program's window, on the screen's far corner, crossing the
  // toasts; the device stops before the next frame, so the loss comes in
  // the first frame that no longer holds.
  driver_->xdo("mousemove --sync 1910 1190");
  const auto away = Clock::now();
  device_->stop();
  const std::string lost = i18n::tr("Connection lost, reconnecting...", "mainscene");
  std::optional<double> lostShownMs;
  std::optional<double> eventsGoneMs;
  int framesLostQueuedUnseen = 0;
  pacedUntil([&] {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - away).count();
    if (!lostShownMs && drawn(lost)) lostShownMs = ms;
    if (!lostShownMs && queued(lost)) ++framesLostQueuedUnseen;
    if (!eventsGoneMs && std::none_of(events.begin(), events.end(), queued)) eventsGoneMs = ms;
    return lostShownMs && eventsGoneMs;
  }, std::chrono::seconds(30));
  driver_->screenshot("window-rule-toasts-away-" + look());
  std::printf("[%s] pointer away: events gone after %.0f ms, \"Connection lost\" shown after %.0f ms, "
              "%d frames queued unseen\n",
              look().c_str(), eventsGoneMs.value_or(-1), lostShownMs.value_or(-1), framesLostQueuedUnseen);
  // Their time is 3 s from the push; 6 s after the pointer left is ample on a
  // crowded machine, and well within any hold that is meant to be capped.
  EXPECT_TRUE(eventsGoneMs && *eventsGoneMs < 6000)
      << look() << ": toasts held after the pointer left the program's window: "
      << (eventsGoneMs ? std::to_string(int(*eventsGoneMs)) + " ms" : std::string("still queued after 30 s"));
  ASSERT_TRUE(lostShownMs) << look() << ": \"" << lost << "\" not shown in 30 s";
  EXPECT_EQ(framesLostQueuedUnseen, 0) << look() << ": \"" << lost << "\" waited behind the events shown";
}

INSTANTIATE_TEST_SUITE_P(Looks, WindowRule,
                         ::testing::Values(Look{"1", 1200, 750}, Look{"2", 1200, 750}, Look{"1", 800, 500},
                                           Look{"2", 800, 500}),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace

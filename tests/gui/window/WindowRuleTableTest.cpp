// One table for the rule every window keeps, run in four looks (1200 x 750
// and 800 x 500, display scale 1 and 2), connected to the simulated device
// on loopback: a window's place and size belong to the user, and what its
// view shows is drawn whole with nothing over it. Two scenes per look, each
// shared by its rows.
// Started in English, every window the toolbar opens (and the 2D map export
// and the dataset recorder the exporter opens) open at once:
// - each control in its view's visible rectangle is drawn whole, with
//   nothing over it, and a window whose view scrolls reaches the free area's
//   end;
// - each window dragged: the drag takes, no snap back follows;
// - typing moves nothing; a language round trip and a shrink and regrow of
//   the program's window bring every window and control back;
// - every change the program makes (on its own, or after a click: transfers,
//   a cancelled one and an upload, exports, a 2D map generation, a
//   recording, a reconnect, a map past 99,999 map points): each frame every
//   control stands where it stood when the change began, and what comes
//   (Cancel, a progress bar, a status) is drawn whole, over nothing; after
//   it, each window stands where the user left it;
// - the pointer resting on a toast and then leaving the program's window:
//   the toasts go at their time, and the link's loss shows.
// Started in Chinese:
// - a section opened and closed at a window standing near the free area's
//   bottom and right edges (the map manager also near its top and left
//   ones): only that window changes, from its corner, and the clicked header
//   stays under the pointer;
// - views drawn whole; Chinese -> English -> Chinese brings everything back;
// - a collapsed window opened next to the exit button opens at its corner;
//   one dropped at the bottom edge opens showing its view's first row;
//   each menu opens at its button, also after the program's window grew; a
//   window dropped past each edge stands where it showed once the program's
//   window grows;
// - windows dragged (three collapsed): the connection window and the menus
//   hold still through the changes that come while they are open, a failed
//   connect included, and every window stands where the user left it.
// What is drawn is judged from the GUI's draw lists (ControlWatch,
// DrawnFrame). A failure names the look, the window, the control and the
// change.
#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "gui/windows/ComapExporterWindow.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/DatasetRecorderWindow.h"
#include "gui/windows/UIContainer.h"
#include "i18n/Translator.h"
#include "mapping/comap/LIDAR2DComapManager.h"
#include "mapping/handle/OccupancyGrid2DRef.h"
#include "remote/controller/Controller.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "tests/gui/window/ControlWatch.h"
#include "tests/gui/window/DrawnFrame.h"
#include "tests/gui/window/DrawnToasts.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;
using Clock = std::chrono::steady_clock;
using qz::varnelcore::tools::remote::gui::Viewport;
using Snapshot = ControlWatch::Snapshot;
using Shows = ControlWatch::Shows;

struct Look {
  const char* scale;
  int width, height;
};
std::string nameOf(const Look& l) {
  return std::to_string(l.width) + "x" + std::to_string(l.height) + "_scale" + l.scale;
}

// Counts past five digits: the map the device has after its restart.
constexpr uint64_t kLargeMapPoints = 100'200;

class WindowRule : public DeviceSceneTest, public ::testing::WithParamInterface<Look> {
 protected:
  virtual const char* startLocale() const { return "en-US"; }

  void SetUp() override {
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", GetParam().scale, 1);
    ASSERT_TRUE(translator_->setLocale(startLocale()));
    options_.locale = startLocale();
    useFilesAndDialogs("window-rule");
    startConnected(deviceOptions(600), GetParam().width, GetParam().height);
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
  }

  static sim::DeviceSimOptions deviceOptions(uint64_t mapPoints) {
    sim::DeviceSimOptions o = prebuiltMapDevice(60, mapPoints);
    o.images = false;
    o.loopClosures = false;  // the table sends the events
    o.commandPort = 0;
    return o;
  }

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
  ControlWatch::Watched window(const std::string& name) {
    for (const ControlWatch::Watched& w : windows())
      if (w.name == name) return w;
    ADD_FAILURE() << "no window " << name;
    return windows().front();
  }
  bool connected() { return client_->getClient()->getController()->isConnected(); }
  std::string look() const { return nameOf(GetParam()); }
  float scale() const { return std::stof(GetParam().scale); }
  ui::WindowRect freeArea() const { return scene_->container()->windowArea({}).free; }
  ui::WindowRect exitButton() const { return rectOf(frontEnd_->exitButton()); }

  // Opens every window as its button opens it (a button the toolbar has no
  // room for: as it would); with `sections`, the sections the rows need.
  void openAll(bool sections) {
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
    recorder().targetFolder = dir_;
    if (sections) openSections(false);
    settle();
  }
  // The map manager's 2D map section, the status panel's 2D map info and,
  // with `floors`, its floors (the panel's widest section: its counts no
  // longer set its width).
  void openSections(bool floors) {
    qz::varnelcore::tools::remote::gui::MainSceneWindows& w = scene_->windows();
    ASSERT_TRUE(clickIn(*w.mapManager, "comap section"));
    ASSERT_TRUE(clickIn(*w.fetchStatistics, i18n::tr("Comap Info", "data_stat_win")));
    if (floors) {
      ASSERT_TRUE(clickIn(*w.fetchStatistics, i18n::tr("Auto Floor Detection", "data_stat_win")));
    }
  }
  // Frames for what a step changed to settle (a window appearing measures
  // itself in four at the most).
  void settle() { driver_->frames(10); }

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

  // Where the free area ends below a window standing at r: the exit button's
  // top where the button stands below it, else the free area's bottom.
  float freeEndBelow(const ui::WindowRect& r) const {
    const ui::WindowRect exit = exitButton();
    const bool aboveExit = r.left < exit.right && exit.left < r.right && r.top < exit.top;
    return aboveExit ? exit.top : freeArea().bottom;
  }

  // Rests the pointer where nothing of the GUI is (no window, no toast, no
  // toolbar, not the exit button), or out of the program's window.
  void restPointer() {
    const ui::WindowRect free = freeArea(), exit = exitButton();
    const float step = 12 * scale();
    auto clear = [&](float x, float y) {
      const ui::WindowRect around{x - step, y - step, x + step, y + step};
      if (around.overlaps(exit)) return false;
      for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && !w->Hidden && around.overlaps(rectOf(w))) return false;
      return true;
    };
    for (float y = free.bottom - 2 * step; y > free.top + step; y -= step)
      for (float x = free.left + 2 * step; x < free.right - step; x += step)
        if (clear(x, y)) return driver_->moveTo(int(x), int(y));
    driver_->moveOutside();
  }
  // A click on the item, as the user makes it: where a toast stands over
  // its middle, on a part of it the toasts leave clear; where they cover it
  // all, once they went (with the pointer off them, where they would hold).
  void clickClear(const ui::ProbedItem& item, int afterRelease = 3) {
    auto clear = [](float x, float y) {
      for (const DrawnToast& t : drawnToasts())
        if (t.window->Rect().Contains(ImVec2(x, y))) return false;
      return true;
    };
    auto clearPoint = [&]() -> std::optional<ImVec2> {
      for (const float fy : {0.5f, 0.25f, 0.75f})
        for (const float fx : {0.5f, 0.3f, 0.1f, 0.7f, 0.9f}) {
          const ImVec2 p(std::floor(item.minX + fx * (item.maxX - item.minX)),
                         std::floor(item.minY + fy * (item.maxY - item.minY)));
          if (clear(p.x, p.y)) return p;
        }
      return std::nullopt;
    };
    // The press lands on what the frame before it showed there: where a toast
    // came over the point while the pointer moved to it, another is chosen.
    ImVec2 p(item.centreX(), item.centreY());
    for (int tries = 0; tries < 5; ++tries) {
      std::optional<ImVec2> at = clearPoint();
      if (!at) {
        restPointer();
        pacedUntil([&] { return bool(at = clearPoint()); }, std::chrono::seconds(15));
      }
      p = at.value_or(p);
      driver_->moveTo(int(p.x), int(p.y), 0);
      if (clear(p.x, p.y)) break;
    }
    driver_->clickAt(int(p.x), int(p.y), afterRelease, 0);
  }

  // Runs the change under the watch; each control that moved or was not
  // drawn as it must be fails the row.
  void watched(ControlWatch& watch, const std::string& change, const std::function<void()>& act,
               std::vector<Shows> shows = {}, std::optional<ControlWatch::Grows> grows = {}) {
    watch.begin(change, std::move(shows), std::move(grows));
    const std::size_t shown = watch.snapshot().size();
    watch_ = &watch;
    act();
    driver_->frames(10);
    watch_ = nullptr;
    const std::vector<std::string> faults = watch.end();
    std::printf("[%s] %s: %zu faults among %zu windows and controls\n", look().c_str(), change.c_str(), faults.size(),
                shown);
    for (const std::string& f : faults) ADD_FAILURE() << look() << ": " << f;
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

  // Each control of each shown window that stands in its view's visible
  // rectangle, the window brought to the front, is drawn whole with nothing
  // over it; a window sized to its content whose view scrolls reaches down
  // to where the free area ends below it.
  void checkViewsWhole(const std::string& when) {
    restPointer();
    for (const ControlWatch::Watched& w : windows()) {
      const ImGuiWindow* g = drawnGuiWindow(*w.window);
      if (!g || g->Collapsed || !frontUp(*w.window)) continue;
      driver_->frames(2);
      const DrawnFrame drawn;
      int judged = 0;
      bool scrolls = false;
      for (const ui::ProbedItem& item : probe_->itemsSoFar()) {
        if (item.windowId != w.window->id()) continue;
        const ImGuiWindow* in = ImGui::FindWindowByID(item.drawnIn);
        scrolls = scrolls || (in && in->ScrollMax.y > 0);
        judged += DrawnFrame::inView(item) ? 1 : 0;
        const std::string fault = drawn.fault(item, DrawnFrame::Over::AnyWindow);
        if (!fault.empty())
          ADD_FAILURE() << look() << ": " << w.name << ": \"" << item.label << "\" at " << describe(rectOf(item)) << " "
                        << fault << " (" << when << ")";
      }
      const ui::WindowRect r = rectOf(g);
      const float end = freeEndBelow(r);
      if (scrolls && (w.window->flags() & ImGuiWindowFlags_AlwaysAutoResize)) {
        EXPECT_GE(r.bottom, end - 1) << look() << ": " << w.name << " at " << describe(r)
                                     << " scrolls, but ends above the free area's end at y " << end << " (" << when
                                     << ")";
      }
      std::printf("[%s] %s: %d controls in view judged (%s)\n", look().c_str(), w.name.c_str(), judged, when.c_str());
    }
    driver_->screenshot("window-rule-views-" + look());
  }

  // The program's changes, each a row.
  struct Change {
    const char* name;
    void (WindowRule::*act)();
    const char* startsIn;      // the window whose control the user clicks to start it (none: it comes by itself)
    std::vector<Shows> shows;  // what it shows while it runs
    bool restartsDevice = false;
  };
  std::vector<Change> changes() const {
    const std::string endRecord = i18n::tr("End Record", "dataset_recorder_win");
    const std::vector<Shows> transfer = {{"map manager", "cancel"}, {"map manager", "progress bar"},
                                         {"map manager", "finishing", false}};
    return {
        {"data growing", &WindowRule::dataGrowing, nullptr, {}},
        {"device events", &WindowRule::deviceEvents, nullptr, {}},
        {"a transfer's start and end", &WindowRule::prepared, "map manager", transfer},
        {"a cancelled transfer", &WindowRule::prepared, "map manager", transfer},
        {"an upload", &WindowRule::prepared, "map manager", transfer},
        {"an export running", &WindowRule::prepared, "2D map export", {}},
        {"a 2D map generation", &WindowRule::prepared, "2D map export", {{"2D map export", "exporting", false}}},
        {"the trajectory export", &WindowRule::prepared, "data exporter", {}},
        {"the point cloud export", &WindowRule::prepared, "data exporter", {}},
        {"a recording starting and ending", &WindowRule::prepared, "dataset recorder",
         {{"dataset recorder", "recording status", true, false}, {"dataset recorder", endRecord}}},
        {"\"Reset\"", &WindowRule::prepared, "status panel", {}},
        {"\"Force Refresh\"", &WindowRule::prepared, "data exporter", {}},
        {"disconnect", &WindowRule::disconnect, nullptr, {}},
        {"connect", &WindowRule::connect, nullptr, {}},
        {"a reconnect (the device restarted)", &WindowRule::reconnect, nullptr, {}, true},
        {"a map past 99,999 map points", &WindowRule::largeMap, nullptr, {}, true},
    };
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
  void prepared() { prepared_(); }
  void disconnect() {
    device_->dropSessions();
    pacedUntil([&] { return !connected(); }, std::chrono::seconds(20));
    driver_->frames(20);
  }
  void connect() {
    pacedUntil([&] { return connected(); }, std::chrono::seconds(30));
    framesFor(std::chrono::milliseconds(1500));
  }
  // The device stops and a device with `mapPoints` starts on its port; the
  // client reconnects by itself.
  void restartDevice(uint64_t mapPoints) {
    const uint16_t port = device_->port();
    device_->stop();
    device_.reset();
    pacedUntil([&] { return !connected(); }, std::chrono::seconds(20));
    sim::DeviceSimOptions o = deviceOptions(mapPoints);
    o.port = port;
    std::string error;
    for (int i = 0; i < 100 && !device_; ++i) {  // the port may linger for a moment
      device_ = sim::DeviceSim::start(o, &error);
      if (!device_) driver_->frames(1);
    }
    ASSERT_TRUE(device_) << error;
    EXPECT_TRUE(pacedUntil([&] { return connected(); }, std::chrono::seconds(30)))
        << look() << ": no reconnect to the restarted device";
  }
  void reconnect() {
    restartDevice(600);
    framesFor(std::chrono::milliseconds(1500));
  }
  void largeMap() {
    restartDevice(kLargeMapPoints);
    auto* store = client_->getClient()->getDataProvider()->getMapObjectStore();
    EXPECT_TRUE(pacedUntil([&] { return store->getStatistics().mapPointsHeld >= 100'000; }, std::chrono::seconds(60)))
        << look() << ": the map's points never passed 99,999";
    framesFor(std::chrono::milliseconds(1000));
  }

  // The user's steps before a change that starts with a click: the target
  // brought into view (and a choice it needs made); prepared_ clicks it and
  // waits for the change's end.
  bool prepare(const Change& c, ControlWatch* watch) {
    const std::string name = c.name;
    ui::UIWindow& manager = *scene_->windows().mapManager;
    ui::UIWindow& mapExport = *scene_->windows().comapExporter;
    auto clickThen = [this](std::optional<ui::ProbedItem> item, std::function<void()> after) {
      if (!item) return false;
      prepared_ = [this, item, after] {
        clickClear(*item);
        after();
      };
      return true;
    };
    // A 2D map export takes as long as the map and a loaded machine make it:
    // its file is looked for once the generation is over.
    auto generated = [this, &mapExport](const fs::path& file) {
      return [this, exporter = dynamic_cast<ui::ComapExporterWindow*>(&mapExport), file] {
        ASSERT_NE(exporter, nullptr);
        EXPECT_TRUE(pacedUntil([&] { return exporter->isGenerating() || fs::exists(file); },
                               std::chrono::seconds(30)))
            << look() << ": Generate started no export";
        pacedUntil([&] { return !exporter->isGenerating(); }, std::chrono::minutes(4));
        EXPECT_TRUE(fs::exists(file)) << look() << ": " << file.filename() << " never written";
        framesFor(std::chrono::milliseconds(1000));
      };
    };
    auto fileComes = [this](const fs::path& file) {
      return [this, file] {
        EXPECT_TRUE(pacedUntil([&] { return fs::exists(file); }, std::chrono::seconds(30)))
            << look() << ": " << file.filename() << " never written";
        framesFor(std::chrono::milliseconds(1000));
      };
    };
    // A transfer's Cancel comes, and later goes as the transfer ends (after
    // `meanwhile`, the user's step while it runs).
    auto transferRuns = [this, &manager](std::function<void()> meanwhile) {
      return [this, &manager, meanwhile] {
        EXPECT_TRUE(pacedUntil([&] { return probe_->find("cancel", manager.id()).has_value(); },
                               std::chrono::seconds(20)))
            << look() << ": the transfer never showed Cancel";
        if (meanwhile) meanwhile();
        pacedUntil([&] { return !probe_->find("cancel", manager.id()); }, std::chrono::seconds(60));
        framesFor(std::chrono::milliseconds(1000));
      };
    };
    if (name == "a transfer's start and end") {
      dialogs_->pushAnswer(dir_ / "saved");
      device_->setStorageReplyDelays(std::chrono::milliseconds(800), std::chrono::milliseconds(1500));
      return clickThen(reach(manager, "download"), transferRuns({}));
    }
    if (name == "a cancelled transfer") {
      dialogs_->pushAnswer(dir_ / "cancelled");
      device_->setStorageReplyDelays(std::chrono::milliseconds(800), std::chrono::milliseconds(1500));
      return clickThen(reach(manager, "download"), transferRuns([this, &manager] {
                         if (const auto cancel = probe_->find("cancel", manager.id())) clickClear(*cancel);
                       }));
    }
    if (name == "an upload") {
      EXPECT_TRUE(fs::exists(dir_ / "saved.cvcm")) << look() << ": no saved map to upload";
      dialogs_->pushAnswer(dir_ / "saved.cvcm");
      return clickThen(reach(manager, "upload"), transferRuns({}));
    }
    if (name == "an export running") {
      // After the upload the device's map comes again and its 2D preview is
      // built anew, maybe more than once: a user whose export found it empty
      // for a moment exports again once it shows.
      auto* comap = client_->getClient()->getDataProvider()->getComapManager();
      const auto previewShows = [comap] {
        qz::varnelcore::mapping::OccupancyGrid2DRef* preview = comap ? comap->getPreviewMap() : nullptr;
        qz::varnelcore::mapping::MapArea seen;
        if (preview) preview->getObservedArea(seen);
        return seen.maxX > seen.minX && seen.maxY > seen.minY;
      };
      const std::optional<ui::ProbedItem> item = reach(mapExport, "generate");
      if (!item) return false;
      prepared_ = [this, item, previewShows, file = dir_ / "map2d.bmp"] {
        for (int attempt = 0; attempt < 3 && !fs::exists(file); ++attempt) {
          EXPECT_TRUE(pacedUntil(previewShows, std::chrono::seconds(30))) << look() << ": no 2D preview to export";
          const std::size_t asked = dialogs_->calls().size();
          dialogs_->pushAnswer(file.parent_path() / file.stem());
          clickClear(*item);
          ASSERT_TRUE(pacedUntil([&] { return dialogs_->calls().size() > asked; }, std::chrono::seconds(10)))
              << look() << ": the click on Generate asked for no file";
          pacedUntil([&] { return fs::exists(file); }, std::chrono::seconds(5));
        }
        EXPECT_TRUE(fs::exists(file)) << look() << ": " << file.filename() << " never written";
        framesFor(std::chrono::milliseconds(1000));
      };
      return true;
    }
    if (name == "a 2D map generation") {
      if (watch) {
        choose(*watch, window("2D map export"), "mode 1", "\"Specify the export options\" chosen");
        generateInView("after \"Specify the export options\"");
        if (left_.count("2D map export")) left_["2D map export"] = {rectOf(shownGuiWindow(mapExport)), false, {}};
      }
      dialogs_->pushAnswer(dir_ / "generated");
      return clickThen(reach(mapExport, "generate"), generated(dir_ / "generated.bmp"));
    }
    if (name == "the trajectory export") {
      dialogs_->pushAnswer(dir_ / "trajectory");
      return clickThen(reach(exporter(), i18n::tr("Write as EuRoC", "datadownload_win")),
                       fileComes(dir_ / "trajectory.txt"));
    }
    if (name == "the point cloud export") {
      dialogs_->pushAnswer(dir_ / "points");
      return clickThen(reach(exporter(), i18n::tr("Write as ASCII point cloud", "datadownload_win")),
                       fileComes(dir_ / "points.asc"));
    }
    if (name == "a recording starting and ending") {
      const std::string record = labelEndingWith(recorder(), i18n::tr("Record", "dataset_recorder_win"));
      return clickThen(reach(recorder(), record), [this] {
        // The change is only watched if it happens: a Record click that
        // started nothing would pass every check.
        auto pressUntil = [this](const std::string& label, bool recording) {
          for (int attempt = 0; attempt < 4; ++attempt) {
            if (pacedUntil([&] { return client_->isRecording() == recording; }, std::chrono::seconds(5))) return true;
            if (const auto item = reach(recorder(), labelEndingWith(recorder(), label))) clickClear(*item);
          }
          return pacedUntil([&] { return client_->isRecording() == recording; }, std::chrono::seconds(5));
        };
        EXPECT_TRUE(pressUntil(i18n::tr("Record", "dataset_recorder_win"), true)) << "Record started no recording";
        framesFor(std::chrono::milliseconds(1500));
        const std::string endRecord = i18n::tr("End Record", "dataset_recorder_win");
        if (const auto item = reach(recorder(), labelEndingWith(recorder(), endRecord))) clickClear(*item);
        EXPECT_TRUE(pressUntil(endRecord, false)) << "End Record did not end the recording";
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
  // Runs each change that `runs` accepts, under the watch (none: unwatched),
  // then `after` with the change's name.
  void runChanges(ControlWatch* watch, const std::function<bool(const Change&)>& runs,
                  const std::function<void(const std::string&)>& after = {}) {
    for (const Change& c : changes()) {
      if (!runs(c)) continue;
      if (!prepare(c, watch)) {
        ADD_FAILURE() << look() << ": cannot reach the control that starts " << c.name << " in " << c.startsIn;
        continue;
      }
      if (HasFatalFailure()) return;
      const auto started = Clock::now();
      if (watch) {
        watched(*watch, c.name, [&] { (this->*c.act)(); }, c.shows);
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
  // What may come while a menu or the connection window is open.
  static bool byItself(const Change& c) { return c.startsIn == nullptr && !c.restartsDevice; }
  static bool named(const Change& c, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return std::string(n) == c.name; });
  }

  // The user's choice that grows or shrinks a window, a click on the control
  // `label`: every other window holds still; this one keeps its corner and
  // every control up to the one clicked, which stays under the pointer.
  void choose(ControlWatch& watch, const ControlWatch::Watched& w, const std::string& label, const std::string& what) {
    const auto item = reach(*w.window, label);
    ASSERT_TRUE(item) << look() << ": " << w.name << ": \"" << label << "\" out of reach for " << what;
    const int x = int(item->centreX()), y = int(item->centreY());
    watched(watch, w.name + ": " + what, [&] { driver_->clickAt(x, y, 3, 0); }, {}, ControlWatch::Grows{w.name, label});
    const auto after = probe_->find(label, w.window->id());
    EXPECT_TRUE(after && after->minX <= x && x < after->maxX && after->minY <= y && y < after->maxY)
        << look() << ": " << w.name << ": " << what << ": the control clicked at (" << x << ", " << y
        << ") left the pointer: " << (after ? describe(rectOf(*after)) : std::string("gone"));
  }
  // Generate, the 2D map export's last row, shows whole in its view.
  void generateInView(const std::string& when) {
    ui::UIWindow& mapExport = *scene_->windows().comapExporter;
    driver_->frames(2);
    std::optional<ui::ProbedItem> generate;
    for (const ui::ProbedItem& i : probe_->itemsSoFar())
      if (i.windowId == mapExport.id() && i.label == "generate") generate = i;
    ASSERT_TRUE(generate) << look() << ": Generate not drawn " << when;
    const ImGuiWindow* in = ImGui::FindWindowByID(generate->drawnIn);
    EXPECT_TRUE(DrawnFrame::inView(*generate))
        << look() << ": 2D map export: Generate at " << describe(rectOf(*generate)) << " stands out of its view "
        << (in ? describe(DrawnFrame::viewOf(in)) : std::string()) << " " << when;
  }

  void roundTripLanguage(const char* there, const char* back) {
    ASSERT_TRUE(translator_->setLocale(there));
    settle();
    ASSERT_TRUE(translator_->setLocale(back));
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
    const ui::WindowRect f = freeArea();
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
  // Drags each window (those named collapsed first) about 40 px toward the
  // middle: each drag takes, and no snap back follows (one comes within a
  // few frames: all are looked at once the last drag is done). Where each
  // was left is noted.
  void dragAll(const std::vector<std::string>& collapsed) {
    std::map<std::string, ui::WindowRect> dropped;
    for (const ControlWatch::Watched& w : windows()) {
      const bool collapse = std::find(collapsed.begin(), collapsed.end(), w.name) != collapsed.end();
      const ImGuiWindow* g = shownGuiWindow(*w.window);
      ASSERT_NE(g, nullptr) << look() << ": " << w.name << " not shown";
      const ui::WindowRect was = rectOf(g);
      const float cutShort = viewOf(g)->ScrollMax.y;  // what its bottom hides: it scrolls
      if (collapse) toggleCollapsed(*w.window);
      const auto [dx, dy] = towardTheMiddle(was);
      const ui::WindowRect grabbed = rectOf(shownGuiWindow(*w.window));
      drag(*w.window, dx, dy);
      const ui::WindowRect at = rectOf(shownGuiWindow(*w.window));
      dropped[w.name] = at;
      EXPECT_TRUE(at.left != grabbed.left || at.top != grabbed.top)
          << look() << ": " << w.name << (collapse ? " (collapsed)" : "") << ": the drag by (" << dx << ", " << dy
          << ") did not move it from " << describe(grabbed);
      // Open, it stands as dropped. Collapsed, it opens at that corner at
      // its width, as tall as its content, cut where the free area ends
      // below it.
      ui::WindowRect open = at;
      if (collapse) {
        open = {at.left, at.top, at.left + was.width(), at.top + was.height() + cutShort};
        open.bottom = std::min(open.bottom, freeEndBelow(open));
      }
      left_[w.name] = {open, collapse, {}};
    }
    driver_->frames(30);
    for (const ControlWatch::Watched& w : windows()) {
      const ui::WindowRect stands = rectOf(shownGuiWindow(*w.window));
      EXPECT_TRUE(stands == dropped.at(w.name)) << look() << ": " << w.name << " dropped at "
                                                << describe(dropped.at(w.name)) << ", snapped to " << describe(stands);
    }
    restPointer();
    settle();
  }
  // Every window stands where the user left it, at its size (a collapsed
  // one: its width). A window found elsewhere is reported once, and then
  // again only when it moves on.
  void checkStands(const std::string& act) {
    driver_->frames(1);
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
  // A language round trip and a shrink and regrow of the program's window:
  // every window and control comes back, and stands where the user left it.
  void userRoundTrips(ControlWatch& watch, const char* there, const char* back) {
    restPointer();
    Snapshot before = watch.snapshot();
    roundTripLanguage(there, back);
    compare(before, watch.snapshot(),
            std::string("a language round trip (") + back + " -> " + there + " -> " + back + ")");
    checkStands("a language round trip");
    before = watch.snapshot();
    shrinkAndRegrow();
    compare(before, watch.snapshot(), "a shrink and regrow of the program's window");
    checkStands("a shrink and regrow");
  }
  // Each collapsed window opened again: it opens where the user left it.
  void openCollapsedAgain() {
    for (const ControlWatch::Watched& w : windows()) {
      const Left& l = left_.at(w.name);
      if (!l.collapsed) continue;
      toggleCollapsed(*w.window);
      const ui::WindowRect now = rectOf(shownGuiWindow(*w.window));
      EXPECT_TRUE(now == l.open) << look() << ": " << w.name << " collapsed, dragged to " << describe(l.open)
                                 << " and opened again: stands at " << describe(now);
    }
  }

  // The pointer rests on a toast, then leaves the program's window, and the
  // device stops: each toast goes at its time, and "Connection lost,
  // reconnecting..." shows in the frame it comes, while the pointer is away.
  void toastsGoOnTimeOnceThePointerLeaves() {
    toast::clearToasts();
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
    // Unheld, each event shows at most its whole time once more, after the
    // loss that may take its place below it has shown its own; a hold (up to
    // Toast's ten seconds) would keep them well past that.
    constexpr int kOneToastMs = kToastMs + 2 * toast::Toast::kFadeMs;
    EXPECT_TRUE(eventsGoneMs && *eventsGoneMs < 2 * kOneToastMs + 2000)
        << look() << ": toasts held after the pointer left the program's window: "
        << (eventsGoneMs ? std::to_string(int(*eventsGoneMs)) + " ms" : std::string("still queued after 30 s"));
    ASSERT_TRUE(lostShownMs) << look() << ": \"" << lost << "\" not shown in 30 s";
    EXPECT_EQ(framesLostQueuedUnseen, 0) << look() << ": \"" << lost << "\" waited behind the events shown";
  }

  // Notes how long the scene's last stage took (for the table's cost).
  void stage(const char* name) {
    const auto now = Clock::now();
    std::printf("[%s] stage %s: %.1f s\n", look().c_str(), name,
                std::chrono::duration<double>(now - stageStart_).count());
    stageStart_ = now;
  }

  ControlWatch* watch_ = nullptr;
  std::map<std::string, Left> left_;
  Clock::time_point stageStart_ = Clock::now();
};

// The same table, the program started in Chinese.
class WindowRuleFromChinese : public WindowRule {
 protected:
  const char* startLocale() const override { return "zh-CN"; }

  // Each section opened and closed with its window near the free area's
  // bottom and right edges (its bottom-right corner), and the map manager's
  // also near the top and left edges.
  void sectionsNearTheEdges(ControlWatch& watch) {
    struct Section {
      const char* window;
      std::string open, close;
      bool alsoTopLeft;
    };
    const std::string info = i18n::tr("Comap Info", "data_stat_win");
    const Section sections[] = {{"map manager", "comap section", "comap section", true},
                                {"status panel", info, info, false},
                                {"2D map export", "mode 1", "mode 0", false}};
    for (const Section& s : sections) {
      const ControlWatch::Watched w = window(s.window);
      for (const bool bottomRight : {true, false}) {
        if (!bottomRight && !s.alsoTopLeft) continue;
        const char* where = bottomRight ? "the bottom-right corner" : "the top-left corner";
        ASSERT_TRUE(frontUp(*w.window)) << look() << ": " << s.window << " not shown";
        const ui::WindowRect r = rectOf(shownGuiWindow(*w.window)), f = freeArea();
        const float gap = 8 * scale();
        const float left = bottomRight ? std::max(f.left, f.right - r.width() - gap) : f.left + gap;
        const float top = bottomRight ? std::max(f.top, f.bottom - r.height() - gap) : f.top + gap;
        if (int(left - r.left) != 0 || int(top - r.top) != 0) drag(*w.window, int(left - r.left), int(top - r.top));
        std::printf("[%s] %s near %s at %s\n", look().c_str(), s.window, where,
                    describe(rectOf(shownGuiWindow(*w.window))).c_str());
        choose(watch, w, s.open, std::string("a section opened near ") + where);
        choose(watch, w, s.close, std::string("a section closed near ") + where);
        if (HasFatalFailure()) return;
      }
    }
  }

  // The map manager collapsed, dropped and opened: with its corner above
  // the exit button, it opens at that corner, not over the exit button;
  // with its title bar at the free area's bottom edge, it opens moved up as
  // far as its title bar and its view's first row need, that row drawn
  // whole, its place kept. Nothing else moves.
  void collapsedDroppedThenOpened(ControlWatch& watch) {
    const ControlWatch::Watched w = window("map manager");
    std::vector<ControlWatch::Watched> others;
    for (const ControlWatch::Watched& o : windows())
      if (o.name != w.name) others.push_back(o);
    ControlWatch rest(*probe_, others);
    for (const bool bottom : {false, true}) {
      const std::string where = bottom ? "at the bottom edge" : "next to the exit button";
      ASSERT_TRUE(frontUp(*w.window));
      const ui::WindowRect open = rectOf(shownGuiWindow(*w.window)), exit = exitButton(), f = freeArea();
      toggleCollapsed(*w.window);
      const ui::WindowRect collapsed = rectOf(shownGuiWindow(*w.window));
      // At the bottom edge beside the exit button, on the side with room.
      const float gap = 8 * scale();
      const float bottomLeft = exit.left - f.left > collapsed.width() + gap ? f.left + gap : exit.right + gap;
      const float left = bottom ? bottomLeft : exit.left + exit.width() / 2;
      const float top = bottom ? f.bottom - collapsed.height() : std::max(f.top, exit.top - open.height() / 2);
      drag(*w.window, int(left - collapsed.left), int(top - collapsed.top));
      settle();
      const ui::WindowRect dropped = rectOf(shownGuiWindow(*w.window));
      const ui::WindowRect place = *w.window->place();
      if (bottom) {
        ASSERT_EQ(dropped.bottom, f.bottom) << look() << ": not dropped at the bottom edge: " << describe(dropped);
        watched(rest, "the collapsed map manager opened " + where, [&] { toggleCollapsed(*w.window); });
      } else {
        watched(watch, "the collapsed map manager opened " + where, [&] { toggleCollapsed(*w.window); }, {},
                ControlWatch::Grows{w.name, ""});
      }
      const ImGuiWindow* g = shownGuiWindow(*w.window);
      ASSERT_NE(g, nullptr);
      const ui::WindowRect now = rectOf(g);
      driver_->screenshot("window-rule-collapsed-opened-" + std::string(bottom ? "bottom-" : "beside-exit-") + look());
      std::printf("[%s] map manager collapsed at %s, opened %s at %s\n", look().c_str(), describe(dropped).c_str(),
                  where.c_str(), describe(now).c_str());
      EXPECT_FALSE(now.overlaps(exit)) << look() << ": map manager opened " << where << " at " << describe(now)
                                       << " over the exit button " << describe(exit);
      EXPECT_TRUE(f.contains(now)) << look() << ": map manager opened " << where << " at " << describe(now)
                                   << ", out of the free area " << describe(f);
      EXPECT_TRUE(w.window->place()->left == place.left && w.window->place()->top == place.top)
          << look() << ": map manager opened " << where << ": its place moved";
      if (!bottom) {
        EXPECT_TRUE(now.left == dropped.left && now.top == dropped.top)
            << look() << ": map manager collapsed at " << describe(dropped) << " above the exit button "
            << describe(exit) << ", opened at " << describe(now);
        continue;
      }
      // Its view's first row, and every control in view, drawn whole.
      const ImGuiWindow* view = viewOf(g);
      EXPECT_LE(view->DC.CursorStartPos.y + ImGui::GetFrameHeight(), view->InnerClipRect.Max.y)
          << look() << ": map manager opened " << where << ": its view " << describe(DrawnFrame::viewOf(view))
          << " holds no row";
      const DrawnFrame drawn;
      for (const ui::ProbedItem& item : probe_->itemsSoFar())
        if (item.windowId == w.window->id())
          if (const std::string fault = drawn.fault(item, DrawnFrame::Over::AnyWindow); !fault.empty())
            ADD_FAILURE() << look() << ": map manager opened " << where << ": \"" << item.label << "\" " << fault;
    }
  }

  // Each menu opens at its button, the first time and again after the
  // program's window grew.
  void menusAtTheirButtons(ControlWatch& watch) {
    auto openAndCheck = [&](const ToolbarMenu& m, const std::string& when) {
      watched(watch, "the " + std::string(m.name) + " opened " + when,
              [&] { ASSERT_TRUE(openMenu(m)) << look() << ": " << m.name << " did not open"; });
      const ImVector<ImGuiPopupData>& open = ImGui::GetCurrentContext()->OpenPopupStack;
      ASSERT_FALSE(open.empty());
      const ui::WindowRect menu = rectOf(open.back().Window), button = rectOf(m.bar->findButton(m.button));
      const float dx = std::max({0.0f, button.left - menu.right, menu.left - button.right});
      const float dy = std::max({0.0f, button.top - menu.bottom, menu.top - button.bottom});
      // The free area ends short of the toolbars' column: that far is at it.
      const float atIt = std::max(0.0f, button.left - freeArea().right) + 2;
      EXPECT_LE(std::max(dx, dy), atIt) << look() << ": the " << m.name << " opened " << when << " at "
                                        << describe(menu) << ", its button at " << describe(button);
      driver_->xdo("key Escape");
      driver_->frames(5);
    };
    for (const ToolbarMenu& m : toolbarMenus()) openAndCheck(m, "first");
    const int width = GetParam().width * 5 / 4, height = GetParam().height * 5 / 4;
    resize(width, height);
    for (const ToolbarMenu& m : toolbarMenus())
      openAndCheck(m, "after the program's window grew to " + std::to_string(width) + " x " + std::to_string(height));
    resize(GetParam().width, GetParam().height);
  }

  // A window dropped past each edge of the free area stands where it showed
  // at the drop, at its width, once the program's window has grown, and
  // again once it is back at its size, where every window and control is
  // back. A window the free area's right edge cut at the drop may show more
  // of itself once that edge has moved right, and no more than fits.
  void dropsPastTheEdges(ControlWatch& watch) {
    struct Drop {
      const char* window;
      const char* edge;
    };
    const Drop drops[] = {{"dataset recorder", "left"}, {"status panel", "right"}, {"data exporter", "top"},
                          {"map manager", "bottom"}};
    const Viewport v = frontEnd_->viewport();
    std::map<std::string, ui::WindowRect> shown;
    std::map<std::string, bool> cutRight;
    for (const Drop& d : drops) {
      const ControlWatch::Watched w = window(d.window);
      ASSERT_TRUE(frontUp(*w.window));
      const ImGuiWindow* g = shownGuiWindow(*w.window);
      const ui::WindowRect r = rectOf(g), f = freeArea();
      const ImRect title = g->TitleBarRect();
      const int x = int(title.Min.x + title.GetWidth() / 3), y = int(title.GetCenter().y);
      const int past = int(60 * scale());
      const std::string edge = d.edge;
      // The pointer stays on the program's window: past the left and top
      // edges at its edge, past the others as far as it reaches.
      const int right = std::min(int(f.right - r.right) + past, v.width() - 1 - x);
      const int down = std::min(int(f.bottom - r.bottom) + past, v.height() - 1 - y);
      const int dx = edge == "left" ? -x : edge == "right" ? right : 0;
      const int dy = edge == "top" ? -y : edge == "bottom" ? down : 0;
      drag(*w.window, dx, dy);
      settle();
      shown[d.window] = rectOf(shownGuiWindow(*w.window));
      cutRight[d.window] = shown[d.window].right >= freeArea().right - 1;
      std::printf("[%s] %s dropped past the %s edge: shows at %s\n", look().c_str(), d.window, d.edge,
                  describe(shown[d.window]).c_str());
    }
    auto check = [&](const std::string& when) {
      for (const Drop& d : drops) {
        const ui::WindowRect was = shown.at(d.window), now = rectOf(shownGuiWindow(*window(d.window).window));
        const bool width = now.width() == was.width() ||
                           (cutRight.at(d.window) && now.width() > was.width() && now.right <= freeArea().right);
        EXPECT_TRUE(now.left == was.left && now.top == was.top && width)
            << look() << ": " << d.window << " dropped past the " << d.edge << " edge showed at " << describe(was)
            << ", stands at " << describe(now) << " " << when;
      }
    };
    restPointer();
    const Snapshot before = watch.snapshot();
    resize(GetParam().width * 5 / 4, GetParam().height * 5 / 4);
    check("once the program's window grew");
    resize(GetParam().width, GetParam().height);
    check("once the program's window was back at its size");
    compare(before, watch.snapshot(), "a grow and shrink of the program's window");
  }

  // The connection window opened from the toolbar and the three menus: the
  // changes that can come while they are open move nothing (every window
  // watched); typing an address and a failed connect move nothing; the
  // connection window dragged stands where it was left; every window stands
  // where the user left it after each change.
  void connectionWindowAndMenus() {
    ui::UIWindow& connection = *scene_->windows().connection;
    const auto stands = [this](const std::string& change) { checkStands(change); };
    clickToolbar("connect");
    ASSERT_TRUE(driver_->framesUntil([&] { return probe_->find("manual_input", connection.id()).has_value(); },
                                     std::chrono::seconds(10)))
        << look() << ": the connection window did not open";
    settle();
    std::vector<ControlWatch::Watched> all = windows();
    all.push_back({"connection window", &connection});
    ControlWatch watch(*probe_, all);
    const auto field = probe_->find("manual_input", connection.id());
    ASSERT_TRUE(field);
    watched(watch, "typing in a field", [&] {
      driver_->clickAt(int(field->centreX()), int(field->centreY()), 3, 0);
      driver_->retype("127.0.0.1:1");
    });
    // Nothing listens on port 1 of this machine: the connect fails at once.
    const std::string connectLabel = i18n::tr("connect", "common");
    watched(watch, "a failed connect", [&] {
      driver_->clickItem(connectLabel, connection.id(), 3);
      EXPECT_TRUE(pacedUntil([&] { return probe_->find("connect failure", connection.id()).has_value(); },
                             std::chrono::seconds(30)))
          << look() << ": the failed connect showed no failure";
      framesFor(std::chrono::milliseconds(1000));
    });
    checkStands("a failed connect");
    watched(watch, "a connect from the connection window", [&] {
      driver_->clickAt(int(field->centreX()), int(field->centreY()), 3, 0);
      driver_->retype("127.0.0.1:" + std::to_string(device_->port()));
      driver_->clickItem(connectLabel, connection.id(), 3);
      EXPECT_TRUE(pacedUntil([&] { return connected(); }, std::chrono::seconds(30))) << look() << ": no connect";
      framesFor(std::chrono::milliseconds(1000));
    });
    if (!connection.isVisible()) {
      clickToolbar("connect");
      ASSERT_TRUE(driver_->framesUntil([&] { return connection.isVisible(); }, std::chrono::seconds(10)));
      settle();
    }
    runChanges(&watch, byItself, stands);
    const ImGuiWindow* g = shownGuiWindow(connection);
    ASSERT_NE(g, nullptr);
    const ui::WindowRect grabbed = rectOf(g);
    const auto [dx, dy] = towardTheMiddle(grabbed);
    drag(connection, dx, dy);
    const ui::WindowRect dropped = rectOf(shownGuiWindow(connection));
    framesFor(std::chrono::milliseconds(1000));  // a snap back came 0.26 s after the release
    const ui::WindowRect standsAt = rectOf(shownGuiWindow(connection));
    driver_->screenshot("window-rule-connection-" + look());
    EXPECT_TRUE(dropped.left != grabbed.left || dropped.top != grabbed.top)
        << look() << ": connection window: the drag by (" << dx << ", " << dy << ") did not move it from "
        << describe(grabbed);
    EXPECT_TRUE(standsAt == dropped) << look() << ": connection window dropped at " << describe(dropped)
                                     << ", snapped to " << describe(standsAt);
    runChanges(&watch, byItself, stands);
    const ImGuiWindow* after = shownGuiWindow(connection);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(rectOf(after) == standsAt) << look() << ": connection window left at " << describe(standsAt)
                                           << ", stands at " << describe(rectOf(after)) << " after the changes";
    driver_->clickItem(i18n::tr("cancel", "common"), connection.id(), 8);
    ASSERT_TRUE(driver_->framesUntil([&] { return !connection.isVisible(); }, std::chrono::seconds(5)));

    for (const ToolbarMenu& m : toolbarMenus()) {
      ASSERT_TRUE(openMenu(m)) << look() << ": " << m.name << " did not open";
      settle();
      std::vector<ControlWatch::Watched> withMenu = windows();
      withMenu.push_back({m.name, m.window});
      ControlWatch menu(*probe_, withMenu);
      runChanges(&menu, byItself, stands);
      driver_->xdo("key Escape");
      driver_->frames(5);
    }
  }
};

// Every window open; views drawn whole; each window dragged; typing, a
// language round trip and a shrink and regrow; every change the program
// makes, watched frame by frame; then the toasts once the pointer leaves.
TEST_P(WindowRule, EveryChangeMovesNothingAndShowsWhatItBringsWhole) {
  openAll(true);
  if (HasFatalFailure()) return;
  checkViewsWhole("every window open");
  stage("windows open, views judged");
  dragAll({});
  if (HasFatalFailure()) return;
  stage("windows dragged");
  ControlWatch watch(*probe_, windows());
  const auto field = reach(recorder(), "dataset_name");
  ASSERT_TRUE(field) << look() << ": the dataset name field out of reach";
  watched(watch, "typing in a field", [&] {
    driver_->clickAt(int(field->centreX()), int(field->centreY()), 3, 0);
    driver_->retype("walk_2");
  });
  userRoundTrips(watch, "zh-CN", "en-US");
  stage("the user's acts");
  runChanges(&watch, every, [this](const std::string& change) { checkStands(change); });
  checkViewsWhole("after every change");
  stage("the program's changes");
  toastsGoOnTimeOnceThePointerLeaves();
  stage("the toasts");
}

// Started in Chinese: sections opened near the edges, views drawn whole, a
// language round trip, a collapsed window opened beside the exit button and
// at the bottom edge, menus after a resize, drops past the edges; then
// windows dragged (three collapsed) through the connection window, the menus
// and the changes the user starts elsewhere.
TEST_P(WindowRuleFromChinese, TheUsersChoicesMoveOnlyWhatTheyAskFor) {
  openAll(false);
  if (HasFatalFailure()) return;
  ControlWatch watch(*probe_, windows());
  sectionsNearTheEdges(watch);
  if (HasFatalFailure()) return;
  stage("sections near the edges");
  openSections(true);
  if (HasFatalFailure()) return;
  settle();
  checkViewsWhole("every window open, in Chinese");
  // The floors come and go with the device's data: closed again, so that
  // what the user's acts must bring back is only what the user chose.
  ASSERT_TRUE(clickIn(*scene_->windows().fetchStatistics, i18n::tr("Auto Floor Detection", "data_stat_win")));
  restPointer();
  const Snapshot before = watch.snapshot();
  roundTripLanguage("en-US", "zh-CN");
  compare(before, watch.snapshot(), "a language round trip (zh-CN -> en-US -> zh-CN)");
  stage("views judged, a language round trip");
  collapsedDroppedThenOpened(watch);
  if (HasFatalFailure()) return;
  menusAtTheirButtons(watch);
  if (HasFatalFailure()) return;
  dropsPastTheEdges(watch);
  if (HasFatalFailure()) return;
  stage("beside the exit, menus, drops");
  dragAll({"camera preview", "IMU plot", "map manager"});
  if (HasFatalFailure()) return;
  connectionWindowAndMenus();
  if (HasFatalFailure()) return;
  stage("the connection window and the menus");
  // The changes the user starts in a window that is not collapsed.
  runChanges(nullptr,
             [](const Change& c) {
               return named(c, {"an export running", "a recording starting and ending", "\"Reset\"",
                                "\"Force Refresh\""});
             },
             [this](const std::string& change) { checkStands(change); });
  userRoundTrips(watch, "en-US", "zh-CN");
  openCollapsedAgain();
  stage("collapsed windows through the user's changes");
}

const auto kLooks = ::testing::Values(Look{"1", 1200, 750}, Look{"2", 1200, 750}, Look{"1", 800, 500},
                                      Look{"2", 800, 500});
INSTANTIATE_TEST_SUITE_P(Looks, WindowRule, kLooks, [](const auto& info) { return nameOf(info.param); });
INSTANTIATE_TEST_SUITE_P(Looks, WindowRuleFromChinese, kLooks, [](const auto& info) { return nameOf(info.param); });

}  // namespace

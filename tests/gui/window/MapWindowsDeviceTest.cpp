// End to end under Xvfb: the map manager and the comap exporter of the main
// scene while the program's GUI client is connected to the simulated device
// (a pre-built map with its scans) over loopback, driven with real X input at
// the rectangles the item probe reports, dialogs scripted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/imgcodecs.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/ComapExporterWindow.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/MapMgrWindow.h"
#include "i18n/Translator.h"
#include "mapping/comap/LIDAR2DComapManager.h"
#include "mapping/handle/OccupancyGrid2DRef.h"
#include "platform/ScriptedFileDialogs.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/controller/SessionLedgerFile.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "storage/SimpleFileBasedStorageIO.h"
#include "storage/StreamingMapStorageRemoteController.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tools/devicesim/DeviceSim.h"

namespace {

using namespace varnel::test;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
using qz::varnelcore::slam::storage::StreamingMapStorageRemoteController;

constexpr int kWidth = 1100;
constexpr int kHeight = 900;

// The preview map's observed area as the bitmap export reads it.
cv::Mat previewCells(qz::varnelcore::mapping::OccupancyGrid2DRef& grid) {
  qz::varnelcore::mapping::MapArea area;
  grid.getObservedArea(area);
  float ox = 0, oy = 0;
  int columns = 0, rows = 0;
  std::vector<std::uint8_t> cells;
  if (!grid.readCellsToVector(area.minX, area.minY, area.maxX - area.minX, area.maxY - area.minY, ox, oy, columns,
                              rows, cells, true, false))
    return {};
  return cv::Mat(rows, columns, CV_8UC1, cells.data()).clone();
}

class MapWindowsDevice : public DeviceSceneTest {
 protected:
  void SetUp() override {
    sim::DeviceSimOptions o = prebuiltMapDevice(80, 800);
    o.precomputeScans = true;
    o.growMap = false;  // the 2D map settles once every key frame is fetched
    o.loopClosures = false;
    o.images = false;
    o.commandPort = 0;  // used by the tests that set it as the session's
    if (!setUpConnected(o, kWidth, kHeight, "mapwindows")) return;
    mapManager_ = std::dynamic_pointer_cast<ui::MapMgrWindow>(scene_->windows().mapManager);
    exporter_ = std::dynamic_pointer_cast<ui::ComapExporterWindow>(scene_->windows().comapExporter);
    ASSERT_TRUE(mapManager_ && exporter_);
    // Both at the top-left corner, free to grow to their content, so every
    // control the test clicks shows without scrolling.
    mapManager_->setDefaultSlot(ui::WindowSlot::None);
    exporter_->setDefaultSlot(ui::WindowSlot::None);
    comap_ = client_->getClient()->getDataProvider()->getComapManager();
    ASSERT_NE(comap_, nullptr);
  }

  void toggleMapManager() {
    auto* button = scene_->upperToolbar()->findButton("mapmgr");
    ASSERT_NE(button, nullptr);
    const bool wasVisible = mapManager_->isVisible();
    const auto c = button->getAbsolutePosition().getCenter();
    driver_->clickAt(c.X, c.Y);
    ASSERT_TRUE(driver_->framesUntil([&] { return mapManager_->isVisible() != wasVisible; }));
  }
  // The window's item is drawn, left of the toolbar columns.
  void expectShown(const std::string& label, const std::string& windowId) {
    const auto item = driver_->item(label, windowId);
    ASSERT_TRUE(item) << label;
    EXPECT_GE(item->minX, 0);
    EXPECT_LT(item->maxX, kWidth - 56);
  }
  void typeInto(const std::string& label, const std::string& windowId, const std::string& text) {
    driver_->clickItem(label, windowId);
    driver_->retype(text);
    driver_->frames(2);
  }
  // Every key frame fetched and the preview settled (two reads a second apart agree).
  bool previewSettled() {
    const auto s = client_->getClient()->getDataProvider()->getMapObjectStore()->getStatistics();
    if (s.totalKeyFrames == 0 || s.keyFramesHeld < s.totalKeyFrames || !comap_->isPreviewRunning()) return false;
    const cv::Mat a = previewCells(*comap_->getPreviewMap());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    driver_->framesUntil([&] { return std::chrono::steady_clock::now() >= until; });
    const cv::Mat b = previewCells(*comap_->getPreviewMap());
    return !a.empty() && a.size() == b.size() && cv::countNonZero(a != b) == 0;
  }
  LIDAR2DComapGeneratingOptions managerOptions() {
    LIDAR2DComapGeneratingOptions o;
    comap_->getPreviewOptions(o);
    return o;
  }

  std::shared_ptr<ui::MapMgrWindow> mapManager_;
  std::shared_ptr<ui::ComapExporterWindow> exporter_;
  LIDAR2DComapManager* comap_ = nullptr;
};

TEST_F(MapWindowsDevice, MapManagerFileErrorsAndPreviewSettings) {
  toggleMapManager();
  const std::string id = mapManager_->id();
  expectShown("download", id);

  // A save into a missing folder, a load of a missing file, a cancelled dialog.
  dialogs_->pushAnswer(dir_ / "missing" / "map");
  driver_->clickItem("download", id);
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Failed to save to the file " +
                                                   (dir_ / "missing" / "map.cvcm").string() + ": cannot create a file in " +
                                                   (dir_ / "missing").string() + " (No such file or directory)"});
  toast::clearToasts();
  dialogs_->pushAnswer(dir_ / "none.cvcm");
  driver_->clickItem("upload", id);
  const std::string none = (dir_ / "none.cvcm").string();
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Failed to load the file " + none + ": cannot open " + none +
                                                   " (No such file or directory)"});
  toast::clearToasts();
  dialogs_->pushAnswer(std::nullopt);
  driver_->clickItem("download", id);
  EXPECT_TRUE(toastTexts().empty());
  EXPECT_TRUE(fs::is_empty(dir_));

  // The preview section, against the running preview.
  driver_->clickItem("comap section", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return comap_->isPreviewRunning(); }));
  typeInto("resolution", id, "0.1");
  driver_->clickItem("apply", id);
  EXPECT_FLOAT_EQ(managerOptions().resolution, 0.1f);
  EXPECT_TRUE(comap_->isPreviewRunning());
  EXPECT_TRUE(driver_->framesUntil([&] { return std::abs(comap_->getPreviewMap()->getResolution() - 0.1f) < 1e-6f; }))
      << "the tiles are rebuilt at the new resolution";

  // Outside the range: refused before anything stops, fields resynced.
  toast::clearToasts();
  typeInto("resolution", id, "0.7");
  driver_->clickItem("apply", id);
  EXPECT_EQ(toastTexts(), std::vector<std::string>{
                             "Failed to restart the 2D map preview: the resolution must be between 0.01 and 0.50 m"});
  EXPECT_TRUE(comap_->isPreviewRunning());
  EXPECT_FLOAT_EQ(managerOptions().resolution, 0.1f);
  EXPECT_FLOAT_EQ(mapManager_->previewOptions.resolution, 0.1f);

  // Reset Default, unedited: 0.05 m over 500 x 500 m.
  driver_->clickItem("reset default", id);
  EXPECT_FLOAT_EQ(managerOptions().resolution, 0.05f);
  EXPECT_FLOAT_EQ(managerOptions().extentX, 500.0f);
  EXPECT_FLOAT_EQ(managerOptions().extentY, 500.0f);
  EXPECT_TRUE(comap_->isPreviewRunning());

  // Auto floor: the other two choices are off and "[Min, Max]" takes no input.
  driver_->clickItem("auto floor", id);
  EXPECT_TRUE(comap_->isAutoFloor());
  const auto range = mapManager_->manualHeightRange;
  typeInto("[Min, Max]", id, "7");
  EXPECT_EQ(mapManager_->manualHeightRange, range);
  EXPECT_FALSE(mapManager_->previewOptions.heightRangePresent);

  // Shown again: "[Min, Max]" holds the current floor's bounds.
  qz::varnelcore::mapping::FloorInfo floor;
  ASSERT_TRUE(driver_->framesUntil([&] { return comap_->getCurrentFloor(floor); }));
  toggleMapManager();
  toggleMapManager();
  driver_->frames(2);
  EXPECT_FLOAT_EQ(mapManager_->manualHeightRange[0], floor.upperHeight);
  EXPECT_FLOAT_EQ(mapManager_->manualHeightRange[1], floor.lowerHeight);
}

// A save whose file takes long to reach the disk (a slow or busy drive).
class SlowCommitFile : public qz::varnelcore::slam::storage::SimpleFileBasedStorageIO {
 public:
  using SimpleFileBasedStorageIO::SimpleFileBasedStorageIO;
  bool commit() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    return SimpleFileBasedStorageIO::commit();
  }
};

// Transfers against the device never hold the window: Cancel, clicked while
// the device sits on a pull, ends the save at once; a save whose commit takes
// 5 s keeps its buttons disabled until the file is in place, and no frame
// meanwhile or at the next click waits for it (a frame that did would take
// most of the 5 s; a busy machine shows frames of up to about 1 s).
TEST_F(MapWindowsDevice, MapManagerTransfersNeverHoldAFrame) {
  auto* sessions = client_->getClient()->getController()->getMapStorageController();
  ASSERT_NE(sessions, nullptr);
  dynamic_cast<StreamingMapStorageRemoteControllerImpl&>(*sessions).setCommandPort(0);  // the 3D map only
  toggleMapManager();
  const std::string id = mapManager_->id();
  constexpr const char* kPull = "query/vslam/streaming_storage_pull";

  // Cancel while the device holds the pull unanswered.
  device_->setFault(kPull, sim::Fault::silence());
  dialogs_->pushAnswer(dir_ / "cancelled");
  driver_->clickItem("download", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return device_->queryCount(kPull) >= 1; }));
  const auto cancel = driver_->item("cancel", id);
  ASSERT_TRUE(cancel);
  driver_->resetLongestFrame();
  driver_->clickAt(int(cancel->centreX()), int(cancel->centreY()), 0);
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(driver_->framesUntil([&] { return !toastTexts(toast::ToastKind::Error).empty(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(sessions->isSessionActive());
  const double cancelMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked).count();
  std::printf("cancel click to the failure toast: %.0f ms (longest frame %.0f ms)\n", cancelMs,
              std::chrono::duration<double, std::milli>(driver_->longestFrame()).count());
  EXPECT_LT(cancelMs, 2000.0);
  EXPECT_EQ(toastTexts(toast::ToastKind::Error), std::vector<std::string>{"Failed to download the map file: stopped by the user"});
  device_->clearFault(kPull);
  EXPECT_TRUE(fs::is_empty(dir_));
  toast::clearToasts();

  // A save whose commit is slow, then the next save clicked as soon as the
  // buttons are back.
  const fs::path slow = dir_ / "slow.cvcm";
  auto io = std::make_shared<SlowCommitFile>(slow.wstring(), true);
  ASSERT_TRUE(io->open());
  sessions->startSession(StreamingMapStorageRemoteController::kSave, io,
                         ui::MapMgrWindow::transferCompletion(slow.string(), StreamingMapStorageRemoteController::kSave,
                                                              [sessions] { return sessions->report(); }));
  driver_->resetLongestFrame();
  ASSERT_TRUE(driver_->framesUntil([&] { return !sessions->isSessionActive(); }));
  EXPECT_TRUE(fs::exists(slow)) << "the buttons came back before the file was committed";
  dialogs_->pushAnswer(dir_ / "next");
  driver_->clickItem("download", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return toastTexts(toast::ToastKind::Success).size() == 2; }));
  const double longestMs = std::chrono::duration<double, std::milli>(driver_->longestFrame()).count();
  std::printf("longest frame during the commit and the next click: %.0f ms\n", longestMs);
  EXPECT_LT(longestMs, 2500.0);
  EXPECT_EQ(toastTexts(toast::ToastKind::Success), (std::vector<std::string>{"Map has been saved to " + slow.string(),
                                                    "Map has been saved to " + (dir_ / "next.cvcm").string()}));
  EXPECT_EQ(fs::file_size(slow), fs::file_size(dir_ / "next.cvcm"));
}

// A load the device refuses after the whole 2D upload (a block's byte
// flipped): the error toast says the device's 2D map is now the file's and
// its 3D map was kept.
TEST_F(MapWindowsDevice, ARefusedLoadSaysWhatTheDevicesMapsHold) {
  auto* sessions = client_->getClient()->getController()->getMapStorageController();
  ASSERT_NE(sessions, nullptr);
  dynamic_cast<StreamingMapStorageRemoteControllerImpl&>(*sessions).setCommandPort(device_->commandPort());
  toggleMapManager();
  const std::string id = mapManager_->id();
  dialogs_->pushAnswer(dir_ / "map");
  driver_->clickItem("download", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return !toastTexts(toast::ToastKind::Success).empty(); }, std::chrono::seconds(30)));
  toast::clearToasts();

  const fs::path file = dir_ / "map.cvcm";
  std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t head[16] = {};
  ASSERT_TRUE(bytes.read(reinterpret_cast<char*>(head), sizeof head));
  uint64_t mapLength = 0;
  std::memcpy(&mapLength, head + 8, sizeof mapLength);
  bytes.seekp(std::streamoff(sizeof head + mapLength));
  bytes.put('X');  // the first block's magic
  bytes.close();

  dialogs_->pushAnswer(file);
  driver_->clickItem("upload", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return !toastTexts(toast::ToastKind::Error).empty(); }, std::chrono::seconds(30)));
  driver_->frames(3);
  driver_->screenshot("mapmgr-refused-load");
  EXPECT_EQ(toastTexts(toast::ToastKind::Error),
            std::vector<std::string>{"Failed to upload the map file: the device reported that the transfer failed. The "
                                     "device's 2D map was replaced by the file's; its 3D map was kept."});
}

// A load stopped while the device sits on its explore map without answering
// (it took it: the sim applies a request as it comes): the error toast names
// the layers as the user knows them and calls the explore map, whose wait
// was given up, not confirmed, never left cleared.
TEST_F(MapWindowsDevice, AStopOnASlowDeviceSaysOnlyWhatTheDeviceAnswered) {
  auto* sessions = client_->getClient()->getController()->getMapStorageController();
  ASSERT_NE(sessions, nullptr);
  dynamic_cast<StreamingMapStorageRemoteControllerImpl&>(*sessions).setCommandPort(device_->commandPort());
  toggleMapManager();
  const std::string id = mapManager_->id();
  dialogs_->pushAnswer(dir_ / "map");
  driver_->clickItem("download", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return !toastTexts(toast::ToastKind::Success).empty(); }, std::chrono::seconds(30)));
  toast::clearToasts();

  device_->setCommandPortReplies(std::chrono::milliseconds(0), "setmapdata");
  dialogs_->pushAnswer(dir_ / "map.cvcm");
  driver_->clickItem("upload", id);
  // Into the first layer: the explore map sent.
  ASSERT_TRUE(driver_->framesUntil([&] { return device_->map2D().count("setmapdata") > 0; }, std::chrono::seconds(30)));
  driver_->clickItem("cancel", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return !toastTexts(toast::ToastKind::Error).empty(); }, std::chrono::seconds(15)));
  driver_->frames(3);
  driver_->screenshot("mapmgr-stopped-slow-load");
  const auto errors = toastTexts(toast::ToastKind::Error);
  ASSERT_EQ(errors.size(), 1u);
  const std::string& told = errors[0];
  EXPECT_EQ(told.rfind("Failed to upload the map file: stopped by the user. The device's 2D map", 0), 0u) << told;
  EXPECT_NE(told.find("explore map: not confirmed (may be cleared, partly replaced or the file's)"), std::string::npos)
      << told;
  EXPECT_EQ(told.find("left cleared"), std::string::npos) << told;
  EXPECT_EQ(told.find('_'), std::string::npos) << "a layer named by its identifier: " << told;
  device_->setCommandPortReplies(std::chrono::milliseconds(0));
}

// While the device takes its time to end a save, the window says it is
// finishing (in view, in the place of the progress words), and the save
// then succeeds. Cancel stays where the user saw it.
TEST_F(MapWindowsDevice, MapManagerSaysWhenTheDeviceIsFinishing) {
  auto* sessions = client_->getClient()->getController()->getMapStorageController();
  ASSERT_NE(sessions, nullptr);
  dynamic_cast<StreamingMapStorageRemoteControllerImpl&>(*sessions).setCommandPort(0);  // the 3D map only
  device_->setStorageReplyDelays(std::chrono::milliseconds(1000), std::chrono::milliseconds(2500));
  toggleMapManager();
  const std::string id = mapManager_->id();
  dialogs_->pushAnswer(dir_ / "late");
  driver_->clickItem("download", id);
  // Where Cancel stood before the device was finishing.
  std::optional<ui::ProbedItem> cancelBefore;
  ASSERT_TRUE(driver_->framesUntil([&] {
    if (probe_->find("finishing", id)) return true;
    if (const auto c = probe_->find("cancel", id)) cancelBefore = c;
    return false;
  }, std::chrono::seconds(20)));
  expectShown("finishing", id);
  const auto bar = driver_->item("progress bar", id);
  const auto finishing = driver_->item("finishing", id);
  const auto cancel = driver_->item("cancel", id);
  ASSERT_TRUE(bar && finishing && cancel && cancelBefore);
  std::printf("Cancel at y %.0f before the device was finishing, %.0f then\n", cancelBefore->centreY(), cancel->centreY());
  EXPECT_EQ(cancel->minY, cancelBefore->minY) << "Cancel moved when the finishing words came";
  EXPECT_FALSE(rectOf(*finishing).overlaps(rectOf(*cancel)) || rectOf(*finishing).overlaps(rectOf(*bar)))
      << "the finishing words stand over Cancel or the bar";
  driver_->screenshot("mapmgr-finishing");
  EXPECT_TRUE(toastTexts(toast::ToastKind::Error).empty());
  ASSERT_TRUE(driver_->framesUntil([&] { return !toastTexts(toast::ToastKind::Success).empty(); }, std::chrono::seconds(20)));
  EXPECT_FALSE(sessions->isSessionActive());
  driver_->frames(3);
  EXPECT_FALSE(driver_->item("finishing", id).has_value());
  EXPECT_TRUE(fs::exists(dir_ / "late.cvcm"));
}

// Mend: while a save's 2D map came over a slow command port, the footer
// said "Downloading: 0.0%" the whole time, as if the save had stalled. Now
// it says the 2D map comes, and then the blocks with their progress.
TEST_F(MapWindowsDevice, ASlow2DMapIsSaidToComeBeforeTheBlocks) {
  auto* sessions = client_->getClient()->getController()->getMapStorageController();
  ASSERT_NE(sessions, nullptr);
  dynamic_cast<StreamingMapStorageRemoteControllerImpl&>(*sessions).setCommandPort(device_->commandPort());
  device_->setCommandPortReplies(std::chrono::milliseconds(300));
  // The blocks, too, come at a pace the frames see.
  device_->setFault("query/vslam/streaming_storage_pull", sim::Fault::delayBy(std::chrono::milliseconds(300)));
  toggleMapManager();
  const std::string id = mapManager_->id();
  // The footer's words as they changed, and how long each stood.
  std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> said;
  auto since = std::chrono::steady_clock::now();
  driver_->afterEachFrame([&] {
    for (const ui::ProbedItem& i : probe_->items()) {
      if (i.windowId != id || i.label.rfind("Downloading", 0) != 0) continue;
      const auto now = std::chrono::steady_clock::now();
      if (!said.empty() && said.back().first == i.label) said.back().second = now - since;
      else said.push_back({i.label, {}}), since = now;
    }
  });
  dialogs_->pushAnswer(dir_ / "slow");
  driver_->clickItem("download", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return !toastTexts(toast::ToastKind::Success).empty(); }, std::chrono::seconds(60)));
  driver_->afterEachFrame({});
  device_->setCommandPortReplies(std::chrono::milliseconds(0));
  device_->clearFault("query/vslam/streaming_storage_pull");
  std::string told;
  for (const auto& [words, stood] : said)
    told += "\"" + words + "\" " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(stood).count()) + " ms; ";
  std::printf("the footer said: %s\n", told.c_str());
  const auto is2D = [](const auto& s) { return s.first == "Downloading the 2D map..."; };
  const auto map2D = std::find_if(said.begin(), said.end(), is2D);
  ASSERT_NE(map2D, said.end()) << told;
  EXPECT_GE(map2D->second, std::chrono::seconds(1)) << "the 2D map was not slow: " << told;
  for (auto it = said.begin(); it != said.end(); ++it) {
    EXPECT_NE(it->first, "Downloading: 0.0%") << told;
    // Before the 2D map, only its start; after it, only the blocks.
    if (it < map2D) {
      EXPECT_EQ(it->first, "Downloading: starting...") << told;
    } else if (it > map2D) {
      EXPECT_EQ(it->first.rfind("Downloading blocks: ", 0), 0u) << told;
    }
  }
  EXPECT_TRUE(std::any_of(map2D, said.end(), [](const auto& s) { return s.first.rfind("Downloading blocks: ", 0) == 0; }))
      << told;
}

// Where each of these items stands now (screen x, y of its top-left corner).
std::map<std::string, std::pair<float, float>> placesOf(const ui::ItemProbe& probe, const std::string& windowId,
                                                        const std::vector<std::string>& labels) {
  std::map<std::string, std::pair<float, float>> out;
  for (const std::string& label : labels)
    if (const auto item = probe.find(label, windowId)) out[label] = {item->minX, item->minY};
  return out;
}

// What moved between two looks, as "label (x, y) -> (x, y)".
std::string movedBetween(const std::map<std::string, std::pair<float, float>>& before,
                         const std::map<std::string, std::pair<float, float>>& now) {
  std::string moved;
  for (const auto& [label, at] : before) {
    const auto it = now.find(label);
    if (it == now.end()) moved += label + " gone; ";
    else if (it->second != at)
      moved += label + " (" + std::to_string(int(at.first)) + ", " + std::to_string(int(at.second)) + ") -> (" +
               std::to_string(int(it->second.first)) + ", " + std::to_string(int(it->second.second)) + "); ";
  }
  return moved;
}

// Mend: the transfer's progress and Cancel came between the buttons and the
// "2D Map (Comap)" section: a save pushed every control of the section down
// 82 px, and the device's end brought them back up, under the pointer; the
// window then kept ~90 px of empty height. The transfer now comes below
// every control, and the window gives its room back when it ends.
TEST_F(MapWindowsDevice, TheTwoDSectionStaysPutDuringATransferAndAfterIt) {
  auto* sessions = client_->getClient()->getController()->getMapStorageController();
  ASSERT_NE(sessions, nullptr);
  dynamic_cast<StreamingMapStorageRemoteControllerImpl&>(*sessions).setCommandPort(0);  // the 3D map only
  device_->setStorageReplyDelays(std::chrono::milliseconds(800), std::chrono::milliseconds(1500));
  toggleMapManager();
  const std::string id = mapManager_->id();
  driver_->clickItem("comap section", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return probe_->find("reset default", id).has_value(); }));
  driver_->frames(5);
  const std::vector<std::string> controls = {"upload",       "download",       "comap export", "resolution",
                                             "auto floor",   "all heights",    "manual heights", "[Min, Max]",
                                             "apply",        "reset default"};
  const auto before = placesOf(*probe_, id, controls);
  ASSERT_EQ(before.size(), controls.size());
  const ImGuiWindow* w = ImGui::FindWindowByName(mapManager_->title().c_str());
  ASSERT_NE(w, nullptr);
  const float heightBefore = w->Size.y;

  dialogs_->pushAnswer(dir_ / "still");
  driver_->clickItem("download", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return probe_->find("cancel", id).has_value(); }, std::chrono::seconds(20)));
  std::string movedDuring;
  int looks = 0;
  while (sessions->isSessionActive() && looks < 2000) {
    driver_->frames(1);
    ++looks;
    if (probe_->find("cancel", id)) movedDuring += movedBetween(before, placesOf(*probe_, id, controls));
    if (looks == 5) driver_->screenshot("mapmgr-2d-section-during-transfer");
  }
  EXPECT_TRUE(movedDuring.empty()) << "moved during the transfer: " << movedDuring.substr(0, 400);
  ASSERT_TRUE(driver_->framesUntil([&] { return !toastTexts(toast::ToastKind::Success).empty(); }, std::chrono::seconds(20)));
  driver_->frames(5);
  driver_->screenshot("mapmgr-2d-section-after-transfer");
  EXPECT_EQ(movedBetween(before, placesOf(*probe_, id, controls)), "") << "moved when the transfer ended";
  w = ImGui::FindWindowByName(mapManager_->title().c_str());
  ASSERT_NE(w, nullptr);
  std::printf("map manager %.0f px high before the save, %.0f after; %d looks during it\n", heightBefore, w->Size.y,
              looks);
  EXPECT_EQ(w->Size.y, heightBefore) << "the window kept the transfer's height";
  EXPECT_TRUE(fs::exists(dir_ / "still.cvcm"));
}

TEST_F(MapWindowsDevice, ComapExporterSavesThePreviewAndAGeneratedMap) {
  toggleMapManager();
  driver_->clickItem("comap section", mapManager_->id());
  driver_->clickItem("comap export", mapManager_->id());
  ASSERT_TRUE(driver_->framesUntil([&] { return exporter_->isVisible(); }));
  toggleMapManager();  // out of the way: both windows are centred
  const std::string id = exporter_->id();
  expectShown("generate", id);
  ASSERT_TRUE(driver_->framesUntil([&] { return previewSettled(); }, std::chrono::seconds(60)));

  // Mode 0: the preview map as it is, written within the click.
  dialogs_->pushAnswer(dir_ / "floor");
  driver_->clickItem("generate", id, 1);
  const fs::path preview = dir_ / "floor.bmp";
  // Mend: "Generating the 2D map..." showed beside the result and outstayed
  // it by 2 s. The save ends within the click: only its result shows.
  EXPECT_EQ(toastTexts(), (std::vector<std::string>{"Map has been saved to " + preview.string()}));
  const cv::Mat cells = previewCells(*comap_->getPreviewMap());
  const cv::Mat written = cv::imread(preview.string(), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(written.empty());
  ASSERT_EQ(written.type(), CV_8UC1);
  ASSERT_EQ(written.size(), cells.size());
  EXPECT_EQ(cv::countNonZero(written != cells), 0) << "pixels are the preview's grey levels";
  EXPECT_GT(cv::countNonZero(written == 0), 50) << "occupied cells present";

  // Mode 1 at 0.1 m over a detected floor's range. Key-frame queries go
  // unanswered and the store is refetched, so the generation waits for its
  // data and the window shows it busy meanwhile.
  std::vector<FloorInfo> floors;
  int current = 0;
  ASSERT_TRUE(driver_->framesUntil([&] { return comap_->getFloors(current, floors) > 0; }));
  toast::clearToasts();  // the toasts would cover the floor table
  driver_->clickItem("mode 1", id);
  // Mend: a resolution typed outside the field's range became 0.500 unseen
  // and the map was saved at it. The field keeps what was typed, and
  // Generate, clicked straight from the field, refuses the options with the
  // reason, before any file is asked for.
  typeInto("resolution", id, "0.9");
  const std::size_t dialogsAtRefusal = dialogs_->calls().size();
  driver_->clickItem("generate", id);
  EXPECT_FLOAT_EQ(exporter_->options.resolution, 0.9f);
  EXPECT_EQ(toastTexts(toast::ToastKind::Error),
            std::vector<std::string>{"Failed to generate the map: the resolution must be between 0.01 and 0.50 m"});
  EXPECT_EQ(dialogs_->calls().size(), dialogsAtRefusal) << "a file was asked for options that make no map";
  EXPECT_FALSE(exporter_->isGenerating());
  toast::clearToasts();
  typeInto("resolution", id, "0.1");
  driver_->clickItem("mode 1", id);
  EXPECT_TRUE(toastTexts().empty()) << "a value inside the range was reported";
  driver_->clickItem("apply floor " + std::to_string(floors.front().id), id);
  EXPECT_FLOAT_EQ(exporter_->manualHeightRange[0], floors.front().upperHeight);
  EXPECT_FLOAT_EQ(exporter_->manualHeightRange[1], floors.front().lowerHeight);
  EXPECT_TRUE(exporter_->options.heightRangePresent);
  EXPECT_FLOAT_EQ(exporter_->options.resolution, 0.1f);

  MapObjectStore& store = *client_->getClient()->getDataProvider()->getMapObjectStore();
  device_->setFault("query/vslam/kf_info", sim::Fault::silence());
  store.clear();
  ASSERT_TRUE(driver_->framesUntil([&] { return store.getStatistics().totalKeyFrames > 0; }));
  toast::clearToasts();
  // Mend: "Exporting..." came above the choices and pushed every control
  // down 18 px until the generation ended. It now stands beside Generate in
  // room kept for it.
  const std::vector<std::string> exportControls = {"mode 0", "mode 1", "resolution", "active map only", "generate"};
  const auto beforeExport = placesOf(*probe_, id, exportControls);
  ASSERT_EQ(beforeExport.size(), exportControls.size());
  // The toasts' clock stands still while the map is generated: however long
  // that takes, only the generation's end may take its notice down.
  const std::int64_t stillAt = toast::toastNow();
  toast::setToastClock([stillAt] { return stillAt; });
  struct ClockBack {
    ~ClockBack() { toast::setToastClock({}); }  // also when a check stops the test
  } clockBack;
  dialogs_->pushAnswer(dir_ / "floor01");
  driver_->clickItem("generate", id);
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Generating the 2D map..."});
  ASSERT_TRUE(exporter_->isGenerating());
  EXPECT_TRUE(driver_->item("exporting", id)) << "\"Exporting...\" while the map is generated";
  EXPECT_EQ(movedBetween(beforeExport, placesOf(*probe_, id, exportControls)), "") << "moved by \"Exporting...\"";
  driver_->screenshot("comap-export-exporting");
  const std::size_t dialogsBefore = dialogs_->calls().size();
  driver_->clickItem("generate", id);  // disabled: no dialog
  EXPECT_EQ(dialogs_->calls().size(), dialogsBefore);
  device_->clearFault("query/vslam/kf_info");
  ASSERT_TRUE(driver_->framesUntil([&] { return !exporter_->isGenerating(); }, std::chrono::seconds(60)));
  driver_->frames(3);
  EXPECT_EQ(movedBetween(beforeExport, placesOf(*probe_, id, exportControls)), "") << "moved as the generation ended";
  const fs::path generated = dir_ / "floor01.bmp";
  // Mend: the notice that it runs stayed its whole time, past the result.
  // It goes as the generation ends.
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Map has been saved to " + generated.string()});
  const cv::Mat half = cv::imread(generated.string(), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(half.empty());
  std::printf("preview bitmap %d x %d, generated at 0.1 m %d x %d\n", written.cols, written.rows, half.cols, half.rows);
  EXPECT_NEAR(half.cols, written.cols / 2.0, written.cols * 0.1);
  EXPECT_NEAR(half.rows, written.rows / 2.0, written.rows * 0.1);

  // Shown again: mode 0.
  exporter_->setVisible(false);
  driver_->frames(2);
  exporter_->setVisible(true);
  driver_->frames(2);
  EXPECT_EQ(exporter_->exportMode, 0);
  EXPECT_FALSE(probe_->find("resolution", id)) << "mode 1's options are hidden";
}

// Whether the X server shows the window: run beside the UI thread while it
// ends, as its own program (a second connection of this process must not
// take over Xlib's error handling from the engine's).
bool windowShown(unsigned long window) {
  const std::string command = "xdotool search --onlyvisible --name 'VarnelCore Remote Visualizer' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char line[64];
    while (fgets(line, sizeof line, p)) out += line;
    pclose(p);
  }
  return out.find(std::to_string(window) + "\n") != std::string::npos;
}

// The exit button while a save runs: the device's command port answers 2 s
// late (the session fetches the 2D map there), the device leaves the end of
// the session unanswered, and a 2D map generation waits for key frames that
// do not come. Ended as the program ends (frames until the quit, the front
// end, the remote client): the window is gone at once, everything has ended
// soon after, the end the device did not answer is in the state file, and
// the file the save would have replaced is as it was, with nothing beside it.
TEST_F(MapWindowsDevice, ExitDuringASaveEndsAtOnceAndKeepsWhatIsOwed) {
  using Clock = std::chrono::steady_clock;
  Controller& controller = *client_->getClient()->getController();
  const fs::path stateFile = dir_ / "open-map-sessions";
  controller.keepOpenSessionsIn(stateFile);
  auto* sessions = controller.getMapStorageController();
  ASSERT_NE(sessions, nullptr);
  dynamic_cast<StreamingMapStorageRemoteControllerImpl&>(*sessions).setCommandPort(device_->commandPort());
  device_->setCommandPortReplies(std::chrono::milliseconds(2000));
  device_->holdStorageEndReplies(true);

  // The generation, waiting for the key frames of an emptied store.
  toggleMapManager();
  driver_->clickItem("comap section", mapManager_->id());
  driver_->clickItem("comap export", mapManager_->id());
  ASSERT_TRUE(driver_->framesUntil([&] { return exporter_->isVisible(); }));
  driver_->clickItem("mode 1", exporter_->id());
  MapObjectStore& store = *client_->getClient()->getDataProvider()->getMapObjectStore();
  device_->setFault("query/vslam/kf_info", sim::Fault::silence());
  store.clear();
  ASSERT_TRUE(driver_->framesUntil([&] { return store.getStatistics().totalKeyFrames > 0; }));
  dialogs_->pushAnswer(dir_ / "floor");
  driver_->clickItem("generate", exporter_->id());
  ASSERT_TRUE(exporter_->isGenerating());

  // The save, over a map file the user has.
  const fs::path kept = dir_ / "kept.cvcm";
  const std::string keptBytes(4096, 'k');
  std::ofstream(kept, std::ios::binary) << keptBytes;
  dialogs_->pushAnswer(kept);
  driver_->clickItem("download", mapManager_->id());
  ASSERT_TRUE(driver_->framesUntil([&] { return device_->storageSessionOpen(); }));
  driver_->frames(10);
  ASSERT_TRUE(sessions->isSessionActive());
  ASSERT_TRUE(exporter_->isGenerating());

  const irr::core::recti exitButton = frontEnd_->exitButton()->getAbsolutePosition();
  driver_->moveTo(exitButton.getCenter().X, exitButton.getCenter().Y);
  driver_->xdo("mousedown 1");
  driver_->frames(3);
  driver_->xdo("mouseup 1");
  const auto clicked = Clock::now();
  for (int i = 0; i < 100 && frontEnd_->runFrame(); ++i) {
  }
  ASSERT_TRUE(frontEnd_->quitRequested());
  // Only the scene holds its windows, as in the program.
  mapManager_.reset();
  exporter_.reset();
  const unsigned long window = driver_->xWindow();
  std::atomic<double> goneMs{-1};
  std::thread watch([&] {
    while (Clock::now() - clicked < std::chrono::seconds(60) && windowShown(window))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    goneMs = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
  });
  frontEnd_->shutdown();
  const double frontEndMs = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
  client_->releaseClient();
  const double endedMs = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
  watch.join();
  std::printf("exit click: window gone after %.0f ms, front end ended after %.0f ms, everything after %.0f ms\n",
              goneMs.load(), frontEndMs, endedMs);
  // Generous against a busy machine: the window stood until the
  // generation's 30 s wait was over, and everything ended after it.
  EXPECT_LT(goneMs.load(), 3000.0) << "the window stood after the exit click";
  EXPECT_LT(endedMs, 6000.0);

  EXPECT_EQ(readOpenSessionsFile(stateFile).size(), 1u) << "the end the device did not answer is not kept";
  std::ifstream in(kept, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), keptBytes);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir_)) files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  // No staging file is left; the state file's lock file stays by design, and
  // so does the copies' folder, which the quit left empty; the state file
  // names the copy that kept the session, which has ended.
  EXPECT_EQ(files, (std::vector<std::string>{"kept.cvcm", "open-map-sessions", "open-map-sessions.copies",
                                             "open-map-sessions.lock"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "open-map-sessions.copies"));
  const auto held = readHeldSessions(stateFile);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held.front().holder) << "the session names no holder";
}

}  // namespace

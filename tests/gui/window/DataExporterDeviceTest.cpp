// End to end under Xvfb: the data exporter and the dataset recorder window of
// the main scene while the program's GUI client is connected to the
// simulated device over loopback (camera stream as PNG), driven with real X
// input at the rectangles the item probe reports, save and folder dialogs
// scripted. The files written are read back.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/imgcodecs.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/recorder/DiscreteFileRecorder.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/DataFetchStatWindow.h"
#include "gui/windows/DatasetRecorderWindow.h"
#include "gui/windows/ItemProbe.h"
#include "i18n/Translator.h"
#include "platform/ScriptedFileDialogs.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/RecordedFiles.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/gui/window/WindowGeometry.h"
#include "tools/devicesim/DeviceSim.h"

namespace {

using namespace varnel::test;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;

constexpr int kWidth = 1100;
constexpr int kHeight = 800;

bool yellow(cv::Vec3b p) { return p[2] > 200 && p[1] > 200 && p[0] < 60; }
bool green(cv::Vec3b p) { return p[1] > 200 && p[2] < 60 && p[0] < 60; }
bool pureRed(cv::Vec3b p) { return p[2] > 200 && p[1] < 60 && p[0] < 60; }
// The red buttons, HSV (0, 0.6, 0.6) and the hovered (0, 0.7, 0.7).
bool buttonRed(cv::Vec3b p) { return p[2] > 140 && p[2] < 190 && p[1] < 70 && p[0] < 70 && p[1] > 40; }
class DataExporterDevice : public DeviceSceneTest {
 protected:
  void SetUp() override {
    sim::DeviceSimOptions o = prebuiltMapDevice(40, 400);
    o.growMap = false;  // the map stays as exported while the test compares
    o.loopClosures = false;
    o.images = true;
    o.stereoPng = true;
    if (!setUpConnected(o, kWidth, kHeight, "exporter")) return;
    exporter_ = std::dynamic_pointer_cast<ui::DataDownloadWindow>(scene_->windows().dataDownload);
    ASSERT_TRUE(exporter_);
    recorderWindow_ = std::dynamic_pointer_cast<ui::DatasetRecorderWindow>(exporter_->recorderWindow);
    ASSERT_TRUE(recorderWindow_);
    // The recorder opens at the top-left corner at its full size, so every
    // control the test clicks shows without scrolling.
    recorderWindow_->setDefaultSlot(ui::WindowSlot::None);
  }

  // The toolbar's "download" button toggles the exporter.
  void toggleExporter() {
    auto* button = scene_->upperToolbar()->findButton("download");
    ASSERT_NE(button, nullptr);
    const auto c = button->getAbsolutePosition().getCenter();
    const bool wasVisible = exporter_->isVisible();
    driver_->clickAt(c.X, c.Y);
    ASSERT_TRUE(driver_->framesUntil([&] { return exporter_->isVisible() != wasVisible; }));
  }
  std::string text(const char* key) { return i18n::tr(key, "datadownload_win"); }
  std::string recText(const char* key) { return i18n::tr(key, "dataset_recorder_win"); }
  void clickExporter(const char* key) { driver_->clickItem(text(key), exporter_->id()); }
  void clickRecorder(const std::string& label) { driver_->clickItem(label, recorderWindow_->id()); }
  const sim::MapSummary& largestMap() {
    maps_ = device_->maps();
    const sim::MapSummary* best = &maps_.front();
    for (const auto& m : maps_)
      if (m.info.keyFrameCount > best->info.keyFrameCount) best = &m;
    return *best;
  }
  MapObjectStore& store() { return *client_->getClient()->getDataProvider()->getMapObjectStore(); }
  bool storeComplete() {
    const auto& m = largestMap();
    const auto s = store().getStatistics();
    return s.keyFramesHeld >= m.info.keyFrameCount && s.mapPointsHeld >= m.info.mapPointCount;
  }

  std::vector<sim::MapSummary> maps_;
  std::shared_ptr<ui::DataDownloadWindow> exporter_;
  std::shared_ptr<ui::DatasetRecorderWindow> recorderWindow_;
};

TEST_F(DataExporterDevice, OpensTheMapWindowsWritesBothExportsAndRefreshes) {
  toggleExporter();
  const cv::Mat shot = driver_->screenshot("exporter-placed");
  ASSERT_EQ(shot.cols, kWidth);
  // At its own place in the right column of the free area, moved left only
  // as far as its content is wider than that column.
  const auto first = driver_->item(text("Open Map Manager"), exporter_->id());
  ASSERT_TRUE(first);
  const ImGuiWindow* placed = ImGui::FindWindowByName(exporter_->title().c_str());
  ASSERT_NE(placed, nullptr);
  EXPECT_GT(placed->Pos.x + placed->Size.x, kWidth * 0.8);
  EXPECT_GE(first->minX, placed->Pos.x);

  // Each opens at its own place: hidden again before the next click.
  clickExporter("Open Map Manager");
  EXPECT_TRUE(scene_->windows().mapManager->isVisible());
  scene_->windows().mapManager->setVisible(false);
  clickExporter("Open Comap Export");
  EXPECT_TRUE(scene_->windows().comapExporter->isVisible());
  scene_->windows().comapExporter->setVisible(false);

  ASSERT_TRUE(driver_->framesUntil([&] { return storeComplete(); })) << "the fetch did not catch up";
  // Copies: the wire record is packed, and the checks below bind references.
  const std::uint64_t keyFrames = largestMap().info.keyFrameCount, mapPoints = largestMap().info.mapPointCount,
                      firstKeyFrame = largestMap().info.firstKeyFrameId;

  // "trajectory" -> trajectory.txt with the device's key frames.
  dialogs_->pushAnswer(dir_ / "trajectory");
  clickExporter("Write as EuRoC");
  const fs::path trajectory = dir_ / "trajectory.txt";
  EXPECT_EQ(toastTexts(toast::ToastKind::Info),
            std::vector<std::string>{"Trajectory data saved to " + trajectory.string()});
  const auto rows = fileLines(trajectory);
  ASSERT_EQ(rows.size(), keyFrames);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto kf = device_->keyFrame(firstKeyFrame + i);
    ASSERT_TRUE(kf) << rows[i];
    expectTrajectoryRowIsKeyFrame(rows[i], *kf);
  }

  // An upper-case extension is kept; one line per map point.
  toast::clearToasts();
  dialogs_->pushAnswer(dir_ / "points.ASC");
  clickExporter("Write as ASCII point cloud");
  EXPECT_EQ(toastTexts(toast::ToastKind::Info),
            std::vector<std::string>{"Map points saved to " + (dir_ / "points.ASC").string()});
  EXPECT_EQ(fileLines(dir_ / "points.ASC").size(), mapPoints);
  EXPECT_FALSE(fs::exists(dir_ / "points.ASC.asc"));

  // Cancelled: nothing written, nothing shown.
  toast::clearToasts();
  dialogs_->pushAnswer(std::nullopt);
  clickExporter("Write as EuRoC");
  EXPECT_TRUE(toast::toastSnapshot().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // the two exports

  // Force refresh: the store is emptied, then the fetcher refills it. Key
  // frame queries go unanswered meanwhile, so the empty store can be seen.
  device_->setFault("query/vslam/kf_info", sim::Fault::silence());
  clickExporter("Force Refresh Data");
  for (std::uint64_t i = 0; i < keyFrames; ++i)
    ASSERT_FALSE(store().findKeyFrame(firstKeyFrame + i)) << "key frame " << i << " still held";
  device_->clearFault("query/vslam/kf_info");
  EXPECT_TRUE(driver_->framesUntil([&] {
    return storeComplete() && store().findKeyFrame(firstKeyFrame + keyFrames - 1);
  }));
}

TEST_F(DataExporterDevice, RecorderWindowCapturesAndRecordsADataset) {
  toggleExporter();
  EXPECT_FALSE(recorderWindow_->isVisible());
  clickExporter("Dataset Recorder");
  ASSERT_TRUE(driver_->framesUntil([&] { return recorderWindow_->isVisible(); }));
  const std::string record = "\xef\xa3\x99 " + recText("Record");
  const std::string endRecord = "\xef\x81\x8d " + recText("End Record");
  const std::string startCapture = "\xef\x81\x8b " + recText("Start Capture");
  const std::string stopCapture = "\xef\x81\x8c " + recText("Stop Capture");
  const std::string id = recorderWindow_->id();

  // Fresh: yellow "(no folder selected)", the red Record button, yellow "[Stopped]".
  {
    ASSERT_TRUE(driver_->item(record, id));
    const cv::Mat shot = driver_->screenshot("recorder-fresh");
    const auto folder = probe_->find("folder", id), status = probe_->find("capture status", id),
               button = probe_->find(record, id);
    ASSERT_TRUE(folder && status && button);
    EXPECT_GT(countPixels(shot, pixelRectOf(*folder), yellow), 30);
    EXPECT_GT(countPixels(shot, pixelRectOf(*status), yellow), 20);
    EXPECT_GT(countPixels(shot, pixelRectOf(*button), buttonRed), 100);
    EXPECT_FALSE(probe_->find("recording status", id));
  }

  // Record without a folder, then with a folder and no name, then "../x".
  // The folder's parent is shared with other programs: what stands at "x"
  // there before must be what stands there after.
  const fs::path outside = dir_.parent_path() / "x";
  std::error_code ec;
  const bool outsideBefore = fs::exists(outside, ec);
  const auto outsideTime = outsideBefore ? fs::last_write_time(outside, ec) : fs::file_time_type{};
  clickRecorder(record);
  EXPECT_EQ(toastTexts(toast::ToastKind::Error), std::vector<std::string>{"Please specify the dataset saving path"});
  fs::create_directories(dir_ / "run");
  dialogs_->pushAnswer(dir_);
  clickRecorder(recText("Select Folder"));
  EXPECT_EQ(recorderWindow_->targetFolder, dir_);
  for (const char* name : {"", "../x"}) {
    SCOPED_TRACE(name);
    toast::clearToasts();
    clickRecorder("dataset_name");
    driver_->retype(name);
    EXPECT_STREQ(recorderWindow_->datasetName, name);
    clickRecorder(record);
    EXPECT_EQ(toastTexts(toast::ToastKind::Error), std::vector<std::string>{"Please specify the dataset name"});
  }
  EXPECT_FALSE(client_->isRecording());
  EXPECT_EQ(fs::exists(outside, ec), outsideBefore);
  if (outsideBefore) {
    EXPECT_EQ(fs::last_write_time(outside, ec), outsideTime);
  }

  // Start Capture: green status, both preview cells show the camera.
  clickRecorder(startCapture);
  ASSERT_TRUE(driver_->framesUntil([&] {
    return client_->getClient()->getController()->isRawDataSubscribed() && recorderWindow_->previewWidth(0) == 320 &&
           recorderWindow_->previewWidth(1) == 320;
  }));
  driver_->frames(10);
  {
    const cv::Mat shot = driver_->screenshot("recorder-capture");
    const auto status = probe_->find("capture status", id);
    ASSERT_TRUE(status);
    EXPECT_GT(countPixels(shot, pixelRectOf(*status), green), 20);
    for (const char* cell : {"left image", "right image"}) {
      SCOPED_TRACE(cell);
      const auto image = probe_->find(cell, id);
      ASSERT_TRUE(image);
      EXPECT_NEAR((image->maxY - image->minY) / (image->maxX - image->minX), 240.0 / 320.0, 0.02);
      std::set<int> levels;
      const cv::Rect r = pixelRectOf(*image) & cv::Rect(0, 0, shot.cols, shot.rows);
      for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) levels.insert(at(shot, x, y)[1]);
      EXPECT_GT(levels.size(), 30u) << "a camera picture, not a flat square";
    }
  }

  // Name "run" is taken: the recording goes to run_1.
  toast::clearToasts();
  clickRecorder("dataset_name");
  driver_->retype("run");
  ASSERT_STREQ(recorderWindow_->datasetName, "run");
  clickRecorder(record);
  const fs::path ds = dir_ / "run_1";
  EXPECT_EQ(toastTexts(toast::ToastKind::Info), std::vector<std::string>{"Recording to " + ds.string()});
  ASSERT_TRUE(client_->isRecording());
  ASSERT_TRUE(driver_->item(endRecord, id));
  ASSERT_TRUE(driver_->item("recording status", id));
  {
    const cv::Mat shot = driver_->screenshot("recorder-recording");
    EXPECT_GT(countPixels(shot, pixelRectOf(*probe_->find("recording status", id)), pureRed), 20);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  driver_->framesUntil([&] { return std::chrono::steady_clock::now() >= until; });
  toast::clearToasts();
  clickRecorder(endRecord);
  EXPECT_FALSE(client_->isRecording());
  EXPECT_EQ(toastTexts(toast::ToastKind::Info), std::vector<std::string>{"Recording stopped"});
  EXPECT_TRUE(toastTexts(toast::ToastKind::Warning).empty());
  ASSERT_TRUE(driver_->item(record, id));
  driver_->frames(3);
  EXPECT_FALSE(probe_->find("recording status", id));
  clickRecorder(stopCapture);
  EXPECT_TRUE(driver_->framesUntil([&] { return !client_->getClient()->getController()->isRawDataSubscribed(); }));

  // The dataset read back.
  const auto left = fileLines(ds / "cam0_0" / "events.csv"), right = fileLines(ds / "cam0_1" / "events.csv");
  ASSERT_GT(left.size(), 5u);
  for (const auto& [cam, rows] : {std::pair{"cam0_0", &left}, std::pair{"cam0_1", &right}}) {
    SCOPED_TRACE(cam);
    std::set<std::string> listed, stamps;
    for (std::size_t i = 1; i < rows->size(); ++i) {
      const std::string& row = (*rows)[i];
      const auto comma = row.find(", ");
      ASSERT_NE(comma, std::string::npos) << row;
      stamps.insert(row.substr(0, comma));
      const std::string name = row.substr(comma + 2);
      listed.insert(name);
      const cv::Mat img = cv::imread((ds / cam / "img" / name).string(), cv::IMREAD_UNCHANGED);
      ASSERT_EQ(img.cols, 320) << name;
      ASSERT_EQ(img.rows, 240) << name;
      ASSERT_EQ(img.channels(), 1) << name;
    }
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(ds / cam / "img")) files.insert(e.path().filename().string());
    EXPECT_EQ(listed, files) << "rows and image files one to one";
    if (cam == std::string("cam0_0")) {
      std::set<std::string> rightStamps;
      for (std::size_t i = 1; i < right.size(); ++i) rightStamps.insert(right[i].substr(0, right[i].find(", ")));
      EXPECT_EQ(stamps, rightStamps);
    }
  }
  const auto imu = fileLines(ds / "imu0.csv");
  ASSERT_GT(imu.size(), 100u);
  expectImuTemperature(imu, " 36.500");
  std::string info;
  for (const auto& l : fileLines(ds / "recordinfo.txt")) info += l + "\n";
  const auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto p = info.find(what); p != std::string::npos; p = info.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("image stream begin"), 1u) << info;
  EXPECT_EQ(count("imu stream begin"), 1u) << info;

  // Closing the exporter leaves the recorder open; the scene's end detaches both.
  toggleExporter();
  EXPECT_FALSE(exporter_->isVisible());
  EXPECT_TRUE(recorderWindow_->isVisible());
  EXPECT_TRUE(probe_->find(record, id));
  frontEnd_->shutdown();
  EXPECT_EQ(exporter_->owner(), nullptr);
  EXPECT_EQ(recorderWindow_->owner(), nullptr);
  frontEnd_.reset();
}

// Mend: with the device gone, "Force Refresh Data" emptied the store and the
// scene, yet the status panel went on showing the old active map and its
// key frames as fetched (no fetch pass came to count again).
TEST_F(DataExporterDevice, ForceRefreshWithoutADeviceShowsTheEmptiedStore) {
  ASSERT_TRUE(driver_->framesUntil([&] { return storeComplete(); })) << "the fetch did not catch up";
  auto* statusButton = scene_->upperToolbar()->findButton("fetchstat");
  ASSERT_NE(statusButton, nullptr);
  const auto c = statusButton->getAbsolutePosition().getCenter();
  driver_->clickAt(c.X, c.Y);
  auto stats = std::dynamic_pointer_cast<ui::DataFetchStatWindow>(scene_->windows().fetchStatistics);
  ASSERT_TRUE(stats);
  ASSERT_TRUE(driver_->framesUntil([&] { return stats->isVisible(); }));
  auto shown = [&](int row) { return stats->rows().at(row).value; };
  const std::string keyFrames = std::to_string(largestMap().info.keyFrameCount);
  ASSERT_TRUE(driver_->framesUntil([&] { return shown(1) == keyFrames + "/" + keyFrames + " 100%"; })) << shown(1);
  ASSERT_NE(shown(0), "0") << "no active map before the refresh";

  client_->getClient()->getController()->disconnect();
  toggleExporter();
  clickExporter("Force Refresh Data");
  driver_->frames(5);
  EXPECT_FALSE(store().getActiveMap());
  EXPECT_EQ(shown(0), "0") << "the active map of the emptied store";
  EXPECT_EQ(shown(1), "0/0 100%") << "key frames of the emptied store";
  EXPECT_EQ(shown(3), "0/0") << "maps of the emptied store";
  EXPECT_EQ(shown(4), "0") << "key frames of the emptied store's active map";
  driver_->screenshot("exporter-refresh-without-device");
}

}  // namespace

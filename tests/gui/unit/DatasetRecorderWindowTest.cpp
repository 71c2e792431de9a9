// The dataset recorder window without a display: the start procedure's
// checks and its toasts (folder first, then the name, names that would leave
// the target folder, a taken name, a folder that cannot be made), the report
// of what a recording could not write, a stream that cannot be started, and
// how often the preview takes the stored stereo pair.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/core.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/recorder/DataRecorder.h"
#include "gui/recorder/RecordFormats.h"
#include "gui/toast/Toast.h"
#include "gui/windows/DatasetRecorderWindow.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIContainer.h"
#include "i18n/Translator.h"
#include "platform/ScriptedFileDialogs.h"
#include "remote/provider/DataProviderInner.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/unit/HeadlessGui.h"
#include "tests/gui/unit/ClientWindowTest.h"
#include "tests/support/IdleController.h"
#include "tests/support/TestPaths.h"

namespace norg::robot_platforms::tarnwell::gui::ui {
namespace {

namespace remote = qz::varnelcore::tools::remote;
namespace platform = qz::varnelcore::tools::remote::platform;
namespace fs = std::filesystem;

using varnel::test::toastTexts;

class DatasetRecorderWindowTest : public varnel::test::ClientWindowTest<DatasetRecorderWindow> {
 protected:
  DatasetRecorderWindowTest() : ClientWindowTest("recwin") {}
  void SetUp() override {
    ClientWindowTest::SetUp();
    fs::create_directories(dir_ / "target");
  }
  qz::varnelcore::tools::DataRecorder& recorder() { return *client_->getRecorder(); }
};

TEST_F(DatasetRecorderWindowTest, FreshWindowHasTheDefaultNameAndNoFolder) {
  EXPECT_STREQ(window_->datasetName, "dataset");
  EXPECT_TRUE(window_->targetFolder.empty());
  window_->selectFolder();  // cancelled: stays empty
  ASSERT_EQ(dialogs_->calls().size(), 1u);
  EXPECT_EQ(dialogs_->calls()[0].kind, platform::ScriptedFileDialogs::Kind::Folder);
  EXPECT_EQ(dialogs_->calls()[0].title, "Select folder");
  EXPECT_TRUE(window_->targetFolder.empty());
  dialogs_->pushAnswer(dir_ / "target");
  window_->selectFolder();
  EXPECT_EQ(window_->targetFolder, dir_ / "target");
}

// Every refused start: one Error toast, no recording, nothing written
// anywhere below the test folder but the target folder itself.
TEST_F(DatasetRecorderWindowTest, RefusedStartsShowTheirErrorAndWriteNothing) {
  const std::string folderError = "Please specify the dataset saving path";
  const std::string nameError = "Please specify the dataset name";
  struct Case {
    bool folder;
    const char* name;
    std::string error;
  };
  const std::string absolute = (dir_ / "abs").string();
  const std::vector<Case> cases{
      {false, "dataset", folderError}, {false, "", folderError},   {true, "", nameError},
      {true, "../x", nameError},       {true, "a/b", nameError},   {true, "run/", nameError},
      {true, ".", nameError},          {true, "..", nameError},    {true, absolute.c_str(), nameError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder ? "folder, name '" : "no folder, name '") + c.name + "'");
    clearToasts();
    window_->targetFolder = c.folder ? dir_ / "target" : fs::path();
    std::snprintf(window_->datasetName, sizeof(window_->datasetName), "%s", c.name);
    window_->record();
    EXPECT_EQ(toastTexts(ToastKind::Error), std::vector<std::string>{c.error});
    EXPECT_TRUE(toastTexts(ToastKind::Info).empty());
    EXPECT_FALSE(recorder().isRecording());
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "target"));
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "abs"));
}

TEST_F(DatasetRecorderWindowTest, TakenNameRecordsBesideItAndEndRecordReportsStop) {
  fs::create_directories(dir_ / "target" / "run");
  window_->targetFolder = dir_ / "target";
  std::snprintf(window_->datasetName, sizeof(window_->datasetName), "run");
  window_->record();
  const fs::path chosen = dir_ / "target" / "run_1";
  EXPECT_EQ(toastTexts(ToastKind::Info), std::vector<std::string>{"Recording to " + chosen.string()});
  ASSERT_TRUE(recorder().isRecording());
  EXPECT_TRUE(fs::exists(chosen / "recordinfo.txt"));
  EXPECT_TRUE(fs::is_empty(dir_ / "target" / "run"));

  // A second press while recording starts nothing new.
  clearToasts();
  window_->record();
  EXPECT_TRUE(toastSnapshot().empty());

  window_->endRecord();
  EXPECT_FALSE(recorder().isRecording());
  EXPECT_EQ(toastTexts(ToastKind::Info), std::vector<std::string>{"Recording stopped"});
  EXPECT_TRUE(toastTexts(ToastKind::Warning).empty());  // nothing was lost
}

// The target "folder" is a file: the dataset folder cannot be made. The user
// is told, naming the folder, instead of seeing nothing.
TEST_F(DatasetRecorderWindowTest, StartThatFailsNamesTheFolderInAnErrorToast) {
  std::ofstream(dir_ / "file") << "x";
  window_->targetFolder = dir_ / "file";
  std::snprintf(window_->datasetName, sizeof(window_->datasetName), "%s", "100% %s");
  window_->record();
  EXPECT_FALSE(recorder().isRecording());
  EXPECT_EQ(toastTexts(ToastKind::Error),
            std::vector<std::string>{"Cannot start recording to " + (dir_ / "file" / "100% %s").string()});
  EXPECT_TRUE(toastTexts(ToastKind::Info).empty());
}

// A stream whose file cannot be made is counted by the recorder; End Record
// reports the counts in a Warning toast after the Info toast.
TEST_F(DatasetRecorderWindowTest, EndRecordWarnsWithTheCountsOfWhatWasNotRecorded) {
  window_->targetFolder = dir_ / "target";
  window_->record();
  ASSERT_TRUE(recorder().isRecording());
  const fs::path folder = dir_ / "target" / "dataset";
  std::ofstream(folder / "imu0.csv") << "not ours";  // the IMU file is never replaced
  qz::varnelcore::drv::IMU6oFData sample{};
  EXPECT_TRUE(recorder().pushIMU(0, sample, 1000));
  clearToasts();
  window_->endRecord();
  EXPECT_EQ(toastTexts(ToastKind::Info), std::vector<std::string>{"Recording stopped"});
  EXPECT_EQ(toastTexts(ToastKind::Warning),
            std::vector<std::string>{
                "Not everything was recorded: 0 images dropped, 0 images not written, 1 streams not recorded"});
}

class ThrowingController : public varnel::test::IdleController {
 public:
  void startRawDataSubscription() override { throw std::runtime_error("subscriber refused"); }
};

TEST_F(DatasetRecorderWindowTest, CaptureThatCannotStartGivesAnErrorToast) {
  ThrowingController controller;
  window_->useSources(&controller, nullptr);
  EXPECT_NO_THROW(window_->startCapture());
  EXPECT_EQ(toastTexts(ToastKind::Error),
            std::vector<std::string>{"Cannot start the camera stream: subscriber refused"});
  window_->stopCapture();
}

// Counts the takes of the stored pair and when they happened.
class CountingProvider : public remote::DataProviderInner {
 public:
  bool takeStereoImages(cv::Mat& left, cv::Mat& right, bool& fresh) override {
    takes.push_back(std::chrono::steady_clock::now());
    return DataProviderInner::takeStereoImages(left, right, fresh);
  }
  std::vector<std::chrono::steady_clock::time_point> takes;
};

// Drawn every frame: the pair is taken at most once per frame and never
// within 10 ms of the last take, however fast the frames come.
TEST_F(DatasetRecorderWindowTest, PreviewTakesThePairAtMostOncePerFrameAndNotWithin10Ms) {
  CountingProvider provider;
  varnel::test::IdleController controller;
  window_->useSources(&controller, &provider);
  HeadlessGui gui;
  UIContainer container(nullptr, nullptr);
  container.addWindow(window_);
  EXPECT_FLOAT_EQ(window_->size().x, 640);
  EXPECT_FLOAT_EQ(window_->size().y, 600);
  EXPECT_EQ(window_->flags(), 0);
  EXPECT_FALSE(window_->isCentred());
  window_->setVisible(true);
  const cv::Mat grey(240, 320, CV_8UC1, cv::Scalar(7));
  int frames = 0;
  const auto start = std::chrono::steady_clock::now();
  // Fast frames for 60 ms, then frames 15 ms apart.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(60)) {
    provider.putStereoImages(1, grey, grey);
    gui.frame([&] { container.renderAll(); });
    ++frames;
  }
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    gui.frame([&] { container.renderAll(); });
    ++frames;
  }
  ASSERT_GE(provider.takes.size(), 6u);  // the slow frames each take
  EXPECT_LE(provider.takes.size(), std::size_t(frames));
  // The provider stamps a take a moment after the window read its clock, so
  // two stamps can lie a little under 10 ms apart; fast frames would be far closer.
  for (std::size_t i = 1; i < provider.takes.size(); ++i)
    EXPECT_GT(provider.takes[i] - provider.takes[i - 1], std::chrono::microseconds(9500)) << "take " << i;
  container.removeAll();
}

// Mend: in a window too narrow for "[Recording]" beside the capture status,
// it came on a line of its own when a recording started and pushed the
// preview below it down. Its room is kept: the content keeps its height.
TEST_F(DatasetRecorderWindowTest, ARecordingStartingInANarrowWindowMovesNothingBelow) {
  varnel::test::IdleController controller;
  window_->useSources(&controller, nullptr);
  HeadlessGui gui;
  UIContainer container(nullptr, nullptr);
  container.addWindow(window_);
  window_->setVisible(true);
  window_->targetFolder = dir_ / "target";
  for (int i = 0; i < 5; ++i) gui.frame([&] { container.renderAll(); });
  // Sized by the user narrower than the capture status and "[Recording]" side by side.
  gui.frame([&] {
    container.renderAll();
    ImGui::SetWindowSize(window_->title().c_str(), ImVec2(150, 500));
  });
  auto contentHeight = [&] {
    for (int i = 0; i < 5; ++i) gui.frame([&] { container.renderAll(); });
    const ImGuiWindow* w = ImGui::FindWindowByName(window_->title().c_str());
    return w ? w->ContentSize.y : -1.0f;
  };
  const float before = contentHeight();
  ASSERT_GT(before, 0.0f);
  window_->record();
  ASSERT_TRUE(recorder().isRecording());
  EXPECT_EQ(contentHeight(), before) << "the recording status took a line of its own";
  window_->endRecord();
  EXPECT_EQ(contentHeight(), before);
  container.removeAll();
}

// Hidden, the window takes nothing: it is the only taker of the pair.
TEST_F(DatasetRecorderWindowTest, HiddenWindowTakesNothing) {
  CountingProvider provider;
  window_->useSources(nullptr, &provider);
  HeadlessGui gui;
  UIContainer container(nullptr, nullptr);
  container.addWindow(window_);
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    gui.frame([&] { container.renderAll(); });
  }
  EXPECT_TRUE(provider.takes.empty());
}

}  // namespace
}  // namespace norg::robot_platforms::tarnwell::gui::ui

// The dataset recorder's status under Xvfb, connected to the simulated
// device: opened from the data exporter at its own first place, a capture
// started and a recording begun by clicks, at 1200 x 750 and 800 x 500, at
// display scale 1 and 2, in English and in Chinese. The capture and the
// recording status, and the End Record button that took the Record button's
// place, are wholly inside the window's visible content, and the status
// stands where it stood as Record becomes End Record and back, and as the
// capture stops during a recording.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/DatasetRecorderWindow.h"
#include "i18n/Translator.h"
#include "remote/controller/Controller.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;

struct Case {
  const char* scale;
  int width, height;
  const char* locale;
};

std::string caseName(const Case& c) {
  return "scale" + std::string(c.scale) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
         (std::string(c.locale) == "zh-CN" ? "zh" : "en");
}
void PrintTo(const Case& c, std::ostream* os) { *os << caseName(c); }

class DatasetRecorderStatus : public DeviceSceneTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    const Case c = GetParam();
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", c.scale, 1);
    useFilesAndDialogs("recorder-status");
    startConnected(prebuiltMapDevice(5, 50), c.width, c.height);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(translator_->setLocale(c.locale));  // the scene starts in the options' language
    driver_->frames(3);
  }

  void click(const ui::UIWindow& window, const std::string& label) { clickWheeledIntoView(window, label); }
};

TEST_P(DatasetRecorderStatus, StatusAfterRecordIsWhollyInView) {
  const std::string name = caseName(GetParam());
  auto* toolbarButton = scene_->upperToolbar()->findButton("download");
  ASSERT_NE(toolbarButton, nullptr);
  const auto centre = toolbarButton->getAbsolutePosition().getCenter();
  driver_->clickAt(centre.X, centre.Y, 5);
  auto exporter = std::dynamic_pointer_cast<ui::DataDownloadWindow>(scene_->windows().dataDownload);
  ASSERT_TRUE(exporter && exporter->isVisible());
  click(*exporter, i18n::tr("Dataset Recorder", "datadownload_win"));
  const ui::UIWindow& recorder = *exporter->recorderWindow;
  ASSERT_TRUE(driver_->framesUntil([&] { return recorder.isVisible(); }));
  driver_->frames(8);  // opened at its first place, grown to its content

  auto rec = [](const char* key) { return i18n::tr(key, "dataset_recorder_win"); };
  const std::string startCapture = "\xef\x81\x8b " + rec("Start Capture");
  const std::string record = "\xef\xa3\x99 " + rec("Record");
  const std::string endRecord = "\xef\x81\x8d " + rec("End Record");
  // Record or End Record clicked, then frames until the recording runs or
  // has ended.
  const auto setRecording = [&](bool on) {
    click(recorder, on ? record : endRecord);
    return driver_->framesUntil([&] { return client_->isRecording() == on; });
  };
  dialogs_->pushAnswer(dir_);
  click(recorder, rec("Select Folder"));
  click(recorder, startCapture);
  ASSERT_TRUE(driver_->framesUntil([&] { return client_->getClient()->getController()->isRawDataSubscribed(); }));
  // Mend: where "[Recording]" did not fit beside the capture status, it came
  // on a line of its own and pushed the preview images down. Its room is now
  // kept: the images stand where they stood (in the window's content).
  auto contentAt = [&](const char* label) -> std::optional<ImVec2> {
    const auto item = probe_->find(label, recorder.id());
    const ImGuiWindow* w = guiWindow(recorder);
    if (!item || !w) return std::nullopt;
    return ImVec2(item->minX - w->Pos.x + w->Scroll.x, item->minY - w->Pos.y + w->Scroll.y);
  };
  driver_->frames(3);
  const auto imagesBefore = contentAt("left image");
  const auto statusBefore = contentAt("capture status");
  ASSERT_TRUE(imagesBefore && statusBefore);
  const auto expectStatusInPlace = [&](const char* when) {
    const auto status = contentAt("capture status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->x, statusBefore->x) << name << ": the capture status moved when " << when;
    EXPECT_EQ(status->y, statusBefore->y) << name << ": the capture status moved when " << when;
  };
  ASSERT_TRUE(setRecording(true));
  driver_->frames(8);
  const auto imagesAfter = contentAt("left image");
  ASSERT_TRUE(imagesAfter);
  EXPECT_EQ(imagesAfter->y, imagesBefore->y) << name << ": the images moved when the recording started";
  // Mend: the status followed the record button's end, and End Record is
  // wider than Record: it moved right as the recording started.
  ASSERT_NO_FATAL_FAILURE(expectStatusInPlace("Record became End Record"));
  const auto recordingAt = contentAt("recording status");

  for (const std::string& status : {std::string("capture status"), std::string("recording status"), endRecord}) {
    const auto item = wheeledIntoView(recorder, status);
    const ImGuiWindow* w = guiWindow(recorder);
    ASSERT_NE(w, nullptr);
    const auto drawn = probe_->find(status, recorder.id());
    ASSERT_TRUE(drawn) << name << ": " << status << " not drawn";
    EXPECT_TRUE(item) << name << ": " << status << " at " << drawn->minX << ", " << drawn->minY << " - "
                      << drawn->maxX << ", " << drawn->maxY << " is cut by the window's content area "
                      << w->InnerClipRect.Min.x << ", " << w->InnerClipRect.Min.y << " - " << w->InnerClipRect.Max.x
                      << ", " << w->InnerClipRect.Max.y;
  }
  driver_->screenshot("recorder-status-" + name);

  // Ended: Record again, the status where it stood; stopping the capture
  // ("[Stopped]" is narrower) leaves the recording status's room in place.
  // The toasts would cover the buttons in the smallest look.
  toast::clearToasts();
  ASSERT_TRUE(setRecording(false));
  driver_->frames(4);
  ASSERT_NO_FATAL_FAILURE(expectStatusInPlace("the recording ended"));
  ASSERT_TRUE(recordingAt);
  toast::clearToasts();
  click(recorder, "\xef\x81\x8c " + rec("Stop Capture"));
  ASSERT_TRUE(driver_->framesUntil([&] { return !client_->getClient()->getController()->isRawDataSubscribed(); }));
  toast::clearToasts();
  ASSERT_TRUE(setRecording(true));
  driver_->frames(4);
  const auto recordingStopped = contentAt("recording status");
  ASSERT_TRUE(recordingStopped);
  EXPECT_EQ(recordingStopped->x, recordingAt->x) << name << ": the recording status moved when the capture stopped";
  driver_->screenshot("recorder-status-stopped-" + name);
  toast::clearToasts();
  ASSERT_TRUE(setRecording(false));
}

INSTANTIATE_TEST_SUITE_P(SizesScalesLanguages, DatasetRecorderStatus,
                         ::testing::Values(Case{"1", 1200, 750, "en-US"}, Case{"1", 1200, 750, "zh-CN"},
                                           Case{"2", 1200, 750, "en-US"}, Case{"2", 1200, 750, "zh-CN"},
                                           Case{"1", 800, 500, "en-US"}, Case{"1", 800, 500, "zh-CN"},
                                           Case{"2", 800, 500, "en-US"}, Case{"2", 800, 500, "zh-CN"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return caseName(info.param); });

}  // namespace

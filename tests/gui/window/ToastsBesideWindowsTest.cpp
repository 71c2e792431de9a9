// Toasts under Xvfb at 800 x 500, display scale 2, connected to the
// simulated device: with six long toasts up, as a run of transfers leaves
// them, every toast shows whole inside the main window, in front of the
// open window it covers; once their time is over the window's buttons take
// their clicks: the dataset recorder's Record in Chinese, the map
// manager's "Download to file" in English; toasts that come over "Download
// to file" while it is pressed leave it its click.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataDownloadWindow.h"
#include "i18n/Translator.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/window/DrawnToasts.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;

constexpr int kWidth = 800, kHeight = 500;

class ToastsBesideWindows : public DeviceSceneTest {
 protected:
  void SetUp() override {
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", "2", 1);
    useFilesAndDialogs("toast-room");
    startConnected(prebuiltMapDevice(5, 50), kWidth, kHeight);
  }

  void clickToolbar(const char* name) {
    auto* button = scene_->upperToolbar()->findButton(name);
    ASSERT_NE(button, nullptr) << name;
    const auto centre = button->getAbsolutePosition().getCenter();
    driver_->clickAt(centre.X, centre.Y, 5);
  }

  // Six toasts with texts as long as the program's, up until the test ends.
  void raiseToasts() {
    const char* texts[] = {
        "Map has been saved to /home/operator/maps/warehouse-east/level-2/2024-05-17-evening.cvcm",
        "Failed to upload the map file: the whole map was sent, but the device did not confirm that it took it",
        "Recording to /home/operator/datasets/warehouse-east/level-2/run_3",
        "The device stopped answering; the connection will be restored when it answers again",
        "Map has been loaded from /home/operator/maps/warehouse-east/level-2/2024-05-17-morning.cvcm",
        "Failed to save map to the file /home/operator/exports/warehouse-east-level-2-floor.bmp",
    };
    const toast::ToastKind kinds[] = {toast::ToastKind::Success, toast::ToastKind::Error, toast::ToastKind::Info,
                                      toast::ToastKind::Warning, toast::ToastKind::Success, toast::ToastKind::Error};
    for (int i = 0; i < 6; ++i) toast::pushToast(toast::Toast::text(kinds[i], 600000, texts[i]));
    ASSERT_TRUE(driver_->framesUntil(shownToastsFadedIn));
    driver_->frames(3);
  }

  // Every toast drawn lies whole inside the main window, in front of the
  // open windows it covers.
  void checkToastsInFrontOf(const std::vector<const ui::UIWindow*>& windows) {
    int drawn = 0;
    for (int i = 0; i < 6; ++i) {
      const ImGuiWindow* t = toastWindowAt(i);
      if (!t || !t->Active || t->Hidden) continue;
      ++drawn;
      const ui::WindowRect r = rectOf(t);
      EXPECT_TRUE((ui::WindowRect{0, 0, float(kWidth), float(kHeight)}.contains(r)))
          << "toast " << i << " at " << describe(r) << " is not whole in the main window";
      for (const ui::UIWindow* window : windows) {
        const ImGuiWindow* w = guiWindow(*window);
        ASSERT_NE(w, nullptr);
        const ImVector<ImGuiWindow*>& order = ImGui::GetCurrentContext()->Windows;
        const auto index = [&](const ImGuiWindow* x) { return order.index_from_ptr(order.find(const_cast<ImGuiWindow*>(x))); };
        EXPECT_TRUE(!rectOf(w).overlaps(r) || index(t) > index(w))
            << "toast " << i << " at " << describe(r) << " behind " << window->title() << " at " << describe(rectOf(w));
      }
    }
    EXPECT_GT(drawn, 0) << "no toast shown";
  }

  void click(const ui::UIWindow& window, const std::string& label) { clickWheeledIntoView(window, label); }

  void openMapManagerInEnglish() {
    ASSERT_TRUE(translator_->setLocale("en-US"));
    clickToolbar("mapmgr");
    ASSERT_TRUE(driver_->framesUntil([&] { return scene_->windows().mapManager->isVisible(); }));
    driver_->frames(8);
  }
};

TEST_F(ToastsBesideWindows, TheRecordersRecordTakesItsClickInChinese) {
  ASSERT_TRUE(translator_->setLocale("zh-CN"));
  clickToolbar("download");
  auto exporter = std::dynamic_pointer_cast<ui::DataDownloadWindow>(scene_->windows().dataDownload);
  ASSERT_TRUE(exporter && exporter->isVisible());
  click(*exporter, i18n::tr("Dataset Recorder", "datadownload_win"));
  const ui::UIWindow& recorder = *exporter->recorderWindow;
  ASSERT_TRUE(driver_->framesUntil([&] { return recorder.isVisible(); }));
  exporter->setVisible(false);
  driver_->frames(8);
  raiseToasts();
  driver_->screenshot("toast-room-recorder-zh");
  checkToastsInFrontOf({&recorder});
  toast::clearToasts();  // their time over
  driver_->frames(3);

  auto rec = [](const char* key) { return i18n::tr(key, "dataset_recorder_win"); };
  dialogs_->pushAnswer(dir_);
  click(recorder, rec("Select Folder"));
  click(recorder, "\xef\xa3\x99 " + rec("Record"));
  EXPECT_TRUE(driver_->framesUntil([&] { return client_->isRecording(); }, std::chrono::seconds(5)))
      << "the Record button did not take its click";
}

TEST_F(ToastsBesideWindows, TheMapManagersDownloadTakesItsClickInEnglish) {
  const ui::UIWindow& mapManager = *scene_->windows().mapManager;
  openMapManagerInEnglish();
  if (HasFatalFailure()) return;
  raiseToasts();
  driver_->screenshot("toast-room-map-manager-en");
  checkToastsInFrontOf({&mapManager});
  toast::clearToasts();  // their time over
  driver_->frames(3);

  const std::size_t before = dialogs_->calls().size();
  click(mapManager, "download");
  EXPECT_EQ(dialogs_->calls().size(), before + 1) << "\"Download to file\" did not take its click";
}

// Mend: "Download to file" pressed as a notice came into view over it lost
// its click (a transfer never started, one run in several on a loaded
// machine): the notice took the pointer, and the release landed on it. Now a
// notice that comes over a pressed control takes none of the pointer until
// the button is let go.
TEST_F(ToastsBesideWindows, ToastsComingOverAPressedButtonLeaveItItsClick) {
  const ui::UIWindow& mapManager = *scene_->windows().mapManager;
  openMapManagerInEnglish();
  if (HasFatalFailure()) return;
  const auto download = wheeledIntoView(mapManager, "download");
  ASSERT_TRUE(download);
  const int x = int(download->centreX()), y = int(download->centreY());
  driver_->moveTo(x, y);
  const std::size_t before = dialogs_->calls().size();
  driver_->xdo("mousedown 1");
  driver_->frames(2);
  raiseToasts();
  bool covered = false;
  for (const DrawnToast& t : drawnToasts()) covered = covered || t.window->Rect().Contains(ImVec2(float(x), float(y)));
  driver_->screenshot("toast-room-over-a-pressed-button");
  ASSERT_TRUE(covered) << "no toast came over \"Download to file\" at (" << x << ", " << y << ")";
  driver_->xdo("mouseup 1");
  driver_->frames(3);
  EXPECT_EQ(dialogs_->calls().size(), before + 1) << "the release on the toast took the click";
}

}  // namespace

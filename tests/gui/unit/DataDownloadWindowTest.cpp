// The data exporter window without a display: its two text exports through
// scripted save dialogs over a store filled in-process (names, extensions,
// toasts, an existing file kept on failure, cancel), the store refresh and
// the windows it opens.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/client/RemoteClient.h"
#include "gui/toast/Toast.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/UIContainer.h"
#include "i18n/Translator.h"
#include "platform/ScriptedFileDialogs.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "tests/gui/RecordedFiles.h"
#include "tests/gui/unit/ClientWindowTest.h"
#include "tests/mapping/common/FilledStore.h"
#include "tests/support/TestPaths.h"
#include "tests/gui/unit/HeadlessGui.h"

namespace norg::robot_platforms::tarnwell::gui::ui {
namespace {

namespace remote = qz::varnelcore::tools::remote;
namespace platform = qz::varnelcore::tools::remote::platform;
namespace fs = std::filesystem;
using qz::varnelcore::mapping::test::FilledStore;

using varnel::test::fileText;
std::size_t lineCount(const fs::path& p) {
  std::istringstream in(fileText(p));
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

class DataDownloadWindowTest : public varnel::test::ClientWindowTest<DataDownloadWindow> {
 protected:
  DataDownloadWindowTest() : ClientWindowTest("datadownload") {}
  remote::MapObjectStore& store() { return *client_->getClient()->getDataProvider()->getMapObjectStore(); }
  // One map with three key frames and two map points.
  void fill() {
    remote::datatype::RemoteMapInfoPayload map{};
    map.mapId = 1;
    store().updateMap(map);
    for (int i = 0; i < 3; ++i)
      store().updateKeyFrame(FilledStore::keyFrameInfo(1, 10 + i, 1.0 + i, {float(i), 0, 0}), remote::SE3f());
    for (int i = 0; i < 2; ++i) {
      remote::datatype::RemoteMapPointInfo p{};
      p.id = 100 + i;
      p.mapId = 1;
      p.position[0] = float(i);
      store().updateMapPoint(p);
    }
  }
  std::vector<Toast> toasts() { return toastSnapshot(); }
};

struct ExportCase {
  const char* what;
  void (DataDownloadWindow::*press)();
  const char* answer;
  const char* written;  // the file name the export must use
  std::size_t lines;
  const char* title;
  platform::FileFilters filters;
  const char* extension;
  const char* saved;   // English text before the path
  const char* failed;
};

const std::vector<ExportCase>& exportCases() {
  static const std::vector<ExportCase> cases{
      {"trajectory, extension added", &DataDownloadWindow::writeTrajectory, "trajectory", "trajectory.txt", 3,
       "Save Trajectory Data", {{"EuRoC Text File", "*.txt"}}, ".txt", "Trajectory data saved to ",
       "Failed to save to the file "},
      {"trajectory, other extension kept and .txt added", &DataDownloadWindow::writeTrajectory, "run.dat",
       "run.dat.txt", 3, "Save Trajectory Data", {{"EuRoC Text File", "*.txt"}}, ".txt",
       "Trajectory data saved to ", "Failed to save to the file "},
      {"percent signs in the name reach the toast as they are", &DataDownloadWindow::writeTrajectory,
       "100%s %d", "100%s %d.txt", 3, "Save Trajectory Data", {{"EuRoC Text File", "*.txt"}}, ".txt",
       "Trajectory data saved to ", "Failed to save to the file "},
      {"points, upper-case extension kept as named", &DataDownloadWindow::writeMapPoints, "points.ASC",
       "points.ASC", 2, "Save Map Points", {{"ASCII Point Cloud", "*.asc"}}, ".asc", "Map points saved to ",
       "Failed to save the point cloud to the file "},
  };
  return cases;
}

TEST_F(DataDownloadWindowTest, ExportWritesTheChosenFileAndShowsItsPathInAnInfoToast) {
  fill();
  for (const ExportCase& c : exportCases()) {
    SCOPED_TRACE(c.what);
    clearToasts();
    dialogs_->pushAnswer(dir_ / c.answer);
    (window_.get()->*c.press)();
    const fs::path written = dir_ / c.written;
    EXPECT_EQ(lineCount(written), c.lines);
    ASSERT_FALSE(dialogs_->calls().empty());
    const auto& call = dialogs_->calls().back();
    EXPECT_EQ(call.kind, platform::ScriptedFileDialogs::Kind::Save);
    EXPECT_EQ(call.title, c.title);
    EXPECT_EQ(call.filters, c.filters);
    EXPECT_EQ(call.requiredExtension, c.extension);
    const auto shown = toasts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, ToastKind::Info);
    EXPECT_EQ(shown[0].durationMs, 3000);
    EXPECT_EQ(shown[0].content, std::string(c.saved) + written.string());
  }
}

// Nothing to export (no map, then a map without data): the Error toast says
// so and names the file, no file is made and one already there keeps every
// byte.
TEST_F(DataDownloadWindowTest, NothingToExportSaysSoAndKeepsAnExistingFile) {
  for (const bool withMap : {false, true}) {
    if (withMap) {
      remote::datatype::RemoteMapInfoPayload map{};
      map.mapId = 1;
      store().updateMap(map);
    }
    for (const ExportCase& c : exportCases()) {
      SCOPED_TRACE(std::string(c.what) + (withMap ? ", an empty map" : ", no map"));
      for (const bool existing : {false, true}) {
        clearToasts();
        const fs::path target = dir_ / c.written;
        const std::string before = std::string("user data\r\n\0kept", 17) + c.written;
        if (existing) std::ofstream(target, std::ios::binary) << before;
        dialogs_->pushAnswer(dir_ / c.answer);
        (window_.get()->*c.press)();
        if (existing) EXPECT_EQ(fileText(target), before);
        else EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), existing ? 1 : 0);
        const auto shown = toasts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, ToastKind::Error);
        EXPECT_EQ(shown[0].durationMs, 5000);
        EXPECT_EQ(shown[0].content,
                  "Nothing to export: there is no map data yet, so " + target.string() + " was not written");
        fs::remove(target);
      }
    }
  }
}

TEST_F(DataDownloadWindowTest, CancelledDialogWritesNothingAndShowsNothing) {
  fill();
  for (const ExportCase& c : exportCases()) {
    SCOPED_TRACE(c.what);
    dialogs_->pushAnswer(std::nullopt);
    (window_.get()->*c.press)();
  }
  EXPECT_EQ(dialogs_->calls().size(), exportCases().size());
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_TRUE(toasts().empty());
}

TEST_F(DataDownloadWindowTest, ForceRefreshEmptiesTheStore) {
  fill();
  window_->forceRefresh();
  EXPECT_FALSE(store().findMap(1));
  EXPECT_FALSE(store().findKeyFrame(10));
  EXPECT_FALSE(store().findMapPoint(100));
  // The exports now have nothing to write.
  dialogs_->pushAnswer(dir_ / "after");
  window_->writeTrajectory();
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0].kind, ToastKind::Error);
}

TEST_F(DataDownloadWindowTest, OpensTheLinkedWindowsAndToleratesMissingOnes) {
  window_->showMapManager();  // links not set yet: nothing happens
  window_->showComapExporter();
  auto mapManager = std::make_shared<UIWindow>();
  auto comapExporter = std::make_shared<UIWindow>();
  window_->mapManagerWindow = mapManager;
  window_->comapExporterWindow = comapExporter;
  window_->showMapManager();
  EXPECT_TRUE(mapManager->isVisible());
  EXPECT_FALSE(comapExporter->isVisible());
  window_->showComapExporter();
  EXPECT_TRUE(comapExporter->isVisible());
}

// Attached as the main scene does: the fixed, auto-sizing window at its own place,
// under its English title, drawn with its whole content.
TEST_F(DataDownloadWindowTest, AttachedAtItsPlaceWithFixedFlagsAndDrawn) {
  HeadlessGui gui(ImVec2(1000, 800));
  UIContainer container(nullptr, nullptr);
  container.addWindow(window_);
  EXPECT_FLOAT_EQ(window_->size().x, 400);
  EXPECT_FLOAT_EQ(window_->size().y, 200);
  EXPECT_EQ(window_->flags(), 66);
  EXPECT_EQ(window_->defaultSlot(), WindowSlot::DataExporter);
  EXPECT_EQ(window_->title().substr(0, window_->title().find("###")), "Data Exporter");
  window_->setVisible(true);
  gui.frame([&] { container.renderAll(); });
  gui.frame([&] { container.renderAll(); });
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(dialogs_->calls().empty());  // drawing alone opens no dialog
}

// The recorder window joins the container right after the exporter, stays
// when the exporter is closed, and leaves with it.
TEST_F(DataDownloadWindowTest, RecorderWindowIsAttachedAndDetachedWithTheExporter) {
  ASSERT_TRUE(window_->recorderWindow);
  UIContainer container(nullptr, nullptr);
  auto other = std::make_shared<UIWindow>();
  container.addWindow(window_);
  container.addWindow(other);
  ASSERT_EQ(container.windows().size(), 3u);
  EXPECT_EQ(container.windows()[1], window_->recorderWindow);
  EXPECT_EQ(window_->recorderWindow->owner(), &container);
  window_->setVisible(true);
  window_->showRecorder();
  window_->setVisible(false);  // closing the exporter
  EXPECT_TRUE(window_->recorderWindow->isVisible());
  container.removeWindow(window_);
  EXPECT_EQ(container.windows(), std::vector<std::shared_ptr<UIWindow>>{other});
  EXPECT_EQ(window_->owner(), nullptr);
  EXPECT_EQ(window_->recorderWindow->owner(), nullptr);
  // Bulk removal (the scene's end) detaches each once.
  container.addWindow(window_);
  container.removeAll();
  EXPECT_TRUE(container.windows().empty());
  EXPECT_EQ(window_->recorderWindow->owner(), nullptr);
}

// Without a remote client the buttons still answer: refresh is a no-op, an
// export reports failure.
TEST_F(DataDownloadWindowTest, WithoutAClientExportsFailCleanly) {
  DataDownloadWindow detached(nullptr);
  detached.forceRefresh();
  for (const ExportCase& c : exportCases()) {
    SCOPED_TRACE(c.what);
    clearToasts();
    dialogs_->pushAnswer(dir_ / c.answer);
    (detached.*c.press)();
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0].content, c.failed + (dir_ / c.written).string());
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace norg::robot_platforms::tarnwell::gui::ui

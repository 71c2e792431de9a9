// The data exporter in the main scene's real window: made with its links to
// the map windows, shown and hidden by the toolbar's "download" button, drawn
// at its own place, and detached with the scene. Without a device the store stays
// empty: an export onto an existing file fails and leaves it as it was.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <opencv2/imgcodecs.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/ItemProbe.h"
#include "i18n/Translator.h"
#include "platform/ScriptedFileDialogs.h"
#include "remote/app/AppOptions.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/gui/window/Screenshots.h"
#include "tests/gui/window/WindowDriver.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace fs = std::filesystem;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;

TEST(DataDownloadScene, DownloadButtonTogglesTheLinkedCentredExporter) {
  if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
  ASSERT_TRUE(varnel::test::holdDisplayConnection());
  ::setenv("VARNEL_SCOUTING", "off", 1);
  fs::current_path(varnel::test::sourceDir());
  ui::ScopedItemProbe probe;
  auto translator = std::make_shared<i18n::Translator>(i18n::TranslatorOptions{});
  translator->loadLocales();
  i18n::setTranslator(translator);

  AppOptions options;
  options.localeAutoDetect = false;
  options.targetAddress = "127.0.0.1";
  options.port = static_cast<std::uint32_t>(varnel::testing::closedLoopbackPort());  // a connect that is refused
  auto client = RemoteClient::create();
  ASSERT_TRUE(client);
  IrrVisualFrontEndImpl frontEnd(&options);
  frontEnd.setTestHooks(TestHooks{});
  ASSERT_TRUE(frontEnd.init(kWidth, kHeight, false));
  MainScene* scene = nullptr;
  frontEnd.setSceneFactory([&](const std::shared_ptr<RemoteClient>& c, IrrVisualFrontEndImpl& fe) {
    auto s = std::make_shared<MainScene>(c, &fe);
    scene = s.get();
    return s;
  });
  frontEnd.attachClient(client);
  ASSERT_NE(scene, nullptr);
  auto window = std::dynamic_pointer_cast<ui::DataDownloadWindow>(scene->windows().dataDownload);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->mapManagerWindow, scene->windows().mapManager);
  EXPECT_EQ(window->comapExporterWindow, scene->windows().comapExporter);
  ASSERT_TRUE(window->mapManagerWindow);
  ASSERT_TRUE(window->comapExporterWindow);
  EXPECT_NE(window->owner(), nullptr);
  EXPECT_FALSE(window->isVisible());

  const auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(frontEnd.runFrame());
  };
  const unsigned long xWindow = frontEnd.driver()->getExposedVideoData().OpenGLLinux.X11Window;
  auto* button = scene->upperToolbar()->findButton("download");
  ASSERT_NE(button, nullptr);
  const auto click = [&] {
    const auto c = button->getAbsolutePosition().getCenter();
    ASSERT_EQ(std::system(("xdotool mousemove --sync --window " + std::to_string(xWindow) + " " +
                           std::to_string(c.X) + " " + std::to_string(c.Y) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    for (int i = 0; i < 300; ++i) {
      const auto p = frontEnd.device()->getCursorControl()->getPosition();
      if (p.X == c.X && p.Y == c.Y) break;
      frames(1);
    }
    frames(2);
    ASSERT_EQ(std::system("xdotool mousedown 1 >/dev/null 2>&1"), 0);
    frames(3);
    ASSERT_EQ(std::system("xdotool mouseup 1 >/dev/null 2>&1"), 0);
    frames(3);
  };
  frames(3);
  click();
  EXPECT_TRUE(window->isVisible());

  // The links open the windows the scene made.
  window->showMapManager();
  window->showComapExporter();
  EXPECT_TRUE(scene->windows().mapManager->isVisible());
  EXPECT_TRUE(scene->windows().comapExporter->isVisible());
  scene->windows().mapManager->setVisible(false);
  scene->windows().comapExporter->setVisible(false);
  frames(5);

  const cv::Mat img = varnel::test::windowScreenshot(xWindow, "datadownload");
  ASSERT_EQ(img.cols, kWidth);
  // The exporter stands at its own place in the right column of the free
  // area, moved left only as far as its content is wider than that column:
  // its title bar's blue is there, the black scene just left of and above it.
  const ImGuiWindow* gw = ImGui::FindWindowByName(window->title().c_str());
  ASSERT_NE(gw, nullptr);
  EXPECT_GT(gw->Pos.x + gw->Size.x, kWidth * 0.8f);
  const int left = int(gw->Pos.x), top = int(gw->Pos.y);
  const auto blue = [&](int x, int y) {
    const cv::Vec3b p = img.at<cv::Vec3b>(y, x);
    return p[0] > p[2] + 40;
  };
  EXPECT_TRUE(blue(left + 60, top + 8));
  EXPECT_FALSE(blue(left - 4, top + 8));
  EXPECT_FALSE(blue(left + 60, top - 4));

  // Nothing fetched: "Write as EuRoC" onto an existing file says there is
  // nothing to export and keeps every byte of the file.
  const fs::path kept = fs::temp_directory_path() / ("varnel-datadownload-kept-" + std::to_string(::getpid()) + ".txt");
  const std::string before("earlier run\n\0binary", 20);
  std::ofstream(kept, std::ios::binary) << before;
  auto dialogs = std::make_shared<qz::varnelcore::tools::remote::platform::ScriptedFileDialogs>();
  dialogs->pushAnswer(kept);
  qz::varnelcore::tools::remote::platform::setFileDialogs(dialogs);
  norg::robot_platforms::tarnwell::gui::clearToasts();
  varnel::test::WindowDriver driver(frontEnd, *probe);
  driver.clickItem(i18n::tr("Write as EuRoC", "datadownload_win"), window->id());
  const auto toasts = norg::robot_platforms::tarnwell::gui::toastSnapshot();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].kind, norg::robot_platforms::tarnwell::gui::ToastKind::Error);
  EXPECT_EQ(std::string(toasts[0].content),
            "Nothing to export: there is no map data yet, so " + kept.string() + " was not written");
  std::stringstream after;
  after << std::ifstream(kept, std::ios::binary).rdbuf();
  EXPECT_EQ(after.str(), before);
  fs::remove(kept);

  // Mend: the 2D map export said "Generating the 2D map..." beside "Nothing
  // to export", for an export that never ran. Only the reason shows now.
  norg::robot_platforms::tarnwell::gui::clearToasts();
  window->showComapExporter();
  frames(3);
  const fs::path bitmap = fs::temp_directory_path() / ("varnel-comap-none-" + std::to_string(::getpid()));
  dialogs->pushAnswer(bitmap);
  driver.clickItem("generate", scene->windows().comapExporter->id());
  const auto comapToasts = norg::robot_platforms::tarnwell::gui::toastSnapshot();
  ASSERT_EQ(comapToasts.size(), 1u);
  EXPECT_EQ(comapToasts[0].kind, norg::robot_platforms::tarnwell::gui::ToastKind::Error);
  EXPECT_EQ(std::string(comapToasts[0].content).rfind("Nothing to export", 0), 0u) << comapToasts[0].content;
  EXPECT_FALSE(fs::exists(bitmap.string() + ".bmp"));
  scene->windows().comapExporter->setVisible(false);
  qz::varnelcore::tools::remote::platform::setFileDialogs(nullptr);
  norg::robot_platforms::tarnwell::gui::clearToasts();

  click();
  EXPECT_FALSE(window->isVisible());

  frontEnd.shutdown();  // the scene's deinit detaches its windows
  EXPECT_EQ(window->owner(), nullptr);
  client->releaseClient();
  i18n::setTranslator(nullptr);
}

}  // namespace

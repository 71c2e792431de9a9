#pragma once
// Fixtures of the real-window tests. GuiWindowTest prepares the process: a
// private X display held open, the pointer parked off the windows (the
// screen's far corner), scouting off, the source folder as working directory
// (media/ is read below it), no toasts left over and, where asked, the
// translator with its locales. SceneWindowTest adds the program's front
// end with the main scene and a WindowDriver; DeviceSceneTest the simulated
// device on loopback, the scene connected to it through the GUI client.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIWindow.h"
#include "i18n/Translator.h"
#include "platform/ScriptedFileDialogs.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/gui/window/StartUpConnect.h"
#include "tests/gui/window/WindowDriver.h"
#include "tests/gui/window/WindowGeometry.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestPaths.h"
#include "tools/devicesim/DeviceSim.h"

namespace varnel::test {

// Short names the window tests share.
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace toast = norg::robot_platforms::tarnwell::gui;
namespace platform = qz::varnelcore::tools::remote::platform;
namespace sim = qz::varnelcore::tools::devicesim;
namespace fs = std::filesystem;

struct GuiTestNeeds {
  bool xdotool = true;     // the test drives the pointer or keyboard
  bool translator = true;  // the texts come from the loaded locales
};

class GuiWindowTest : public ::testing::Test {
 protected:
  explicit GuiWindowTest(GuiTestNeeds needs = {}) : needs_(needs) {}

  // A derived SetUp calls this first and returns when setUpStopped().
  void SetUp() override {
    if (!usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
    if (needs_.xdotool && std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
    ASSERT_TRUE(holdDisplayConnection());
    // The pointer starts parked off every window (ParkedPointer.cpp).
    ::setenv("VARNEL_SCOUTING", "off", 1);
    std::filesystem::current_path(sourceDir());
    norg::robot_platforms::tarnwell::gui::clearToasts();
    if (needs_.translator) {
      translator_ = std::make_shared<i18n::Translator>(i18n::TranslatorOptions{});
      translator_->loadLocales();
      i18n::setTranslator(translator_);
    }
  }
  void TearDown() override {
    norg::robot_platforms::tarnwell::gui::clearToasts();
    if (translator_) i18n::setTranslator(nullptr);
  }
  static bool setUpStopped() { return IsSkipped() || HasFatalFailure(); }

  std::shared_ptr<i18n::Translator> translator_;

 private:
  GuiTestNeeds needs_;
};

// The program's front end with the main scene, driven through driver_.
class SceneWindowTest : public GuiWindowTest {
 protected:
  using GuiWindowTest::GuiWindowTest;
  using SceneMaker = std::function<std::shared_ptr<qz::varnelcore::tools::remote::gui::MainScene>(
      const std::shared_ptr<qz::varnelcore::tools::remote::gui::RemoteClient>&,
      qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl&)>;

  // Opens the window, makes the scene with makeScene, attaches client (null:
  // the scene connects to the command line's target itself) and runs the
  // first frames.
  void startScene(int width, int height, std::shared_ptr<qz::varnelcore::tools::remote::gui::RemoteClient> client,
                  SceneMaker makeScene, int firstFrames) {
    using namespace qz::varnelcore::tools::remote::gui;
    frontEnd_ = std::make_unique<IrrVisualFrontEndImpl>(&options_);
    frontEnd_->setTestHooks(TestHooks{});
    ASSERT_TRUE(frontEnd_->init(width, height, false));
    frontEnd_->setSceneFactory([this, makeScene](const std::shared_ptr<RemoteClient>& c, IrrVisualFrontEndImpl& fe) {
      auto s = makeScene(c, fe);
      scene_ = s.get();
      return s;
    });
    const auto attaching = std::chrono::steady_clock::now();
    frontEnd_->attachClient(std::move(client));
    attachTook_ = std::chrono::steady_clock::now() - attaching;
    ASSERT_NE(scene_, nullptr);
    driver_ = std::make_unique<WindowDriver>(*frontEnd_, *probe_);
    driver_->frames(firstFrames);
  }
  // The item with that label as the window shows it: where the window's view
  // is lower than its content, the wheel at the view's left edge (the toasts
  // stand in the right corner) brings it into view first; an item of the
  // footer below the view is always in view. Empty when it cannot be shown
  // whole.
  std::optional<ui::ProbedItem> wheeledIntoView(const ui::UIWindow& window, const std::string& label) {
    for (int wheel = 0; wheel < 24; ++wheel) {
      driver_->frames(2);
      const ImGuiWindow* frame = ImGui::FindWindowByName(window.title().c_str());
      const ImGuiWindow* w = viewOf(frame);
      const auto item = driver_->item(label, window.id());
      if (!w || !item) return std::nullopt;
      const ImRect view = shownArea(frame, *item);
      const bool rowsInView = item->minY >= view.Min.y && item->maxY <= view.Max.y;
      if (rowsInView && item->minX >= view.Min.x && item->maxX <= view.Max.x) return item;
      if (rowsInView) return std::nullopt;  // cut at the side
      driver_->moveTo(int(w->InnerClipRect.Min.x + 8), int((w->InnerClipRect.Min.y + w->InnerClipRect.Max.y) / 2));
      driver_->xdo(item->maxY > view.Max.y ? "click 5" : "click 4");
    }
    return std::nullopt;
  }
  void clickWheeledIntoView(const ui::UIWindow& window, const std::string& label) {
    const auto item = wheeledIntoView(window, label);
    ASSERT_TRUE(item) << "cannot reach " << label;
    driver_->clickAt(int(item->centreX()), int(item->centreY()), 5);
  }
  // Clicks the upper toolbar's button of that name and lets the window it
  // toggles settle.
  void clickToolbar(const char* name) {
    irr::gui::IGUIButton* b = scene_->upperToolbar()->findButton(name);
    ASSERT_NE(b, nullptr) << name;
    const auto centre = b->getAbsolutePosition().getCenter();
    driver_->clickAt(centre.X, centre.Y, 5);
    driver_->frames(8);
  }
  // The upper toolbar's buttons that open a window, each with its window, in
  // the toolbar's order.
  std::array<std::pair<const char*, ui::UIWindow*>, 5> toolbarWindows() const {
    qz::varnelcore::tools::remote::gui::MainSceneWindows& w = scene_->windows();
    return {{{"mapmgr", w.mapManager.get()},
             {"frameview", w.camPreview.get()},
             {"imuview", w.imuPreview.get()},
             {"fetchstat", w.fetchStatistics.get()},
             {"download", w.dataDownload.get()}}};
  }
  // The toolbars' menus, each with its toolbar, its button and its popup.
  struct ToolbarMenu {
    const char* name;
    norg::robot_platforms::tarnwell::gui::IrrToolBar* bar;
    const char* button;
    ui::UIWindow* window;
  };
  std::array<ToolbarMenu, 3> toolbarMenus() const {
    qz::varnelcore::tools::remote::gui::MainSceneWindows& w = scene_->windows();
    return {{{"remote commands menu", scene_->upperToolbar(), "remote", w.commands.get()},
             {"view options menu", scene_->lowerToolbar(), "renderingoptions", w.renderingOptions.get()},
             {"language menu", scene_->lowerToolbar(), "locale", w.languages.get()}}};
  }
  // Opens the menu with a click on its button; true once it shows.
  bool openMenu(const ToolbarMenu& m) {
    irr::gui::IGUIButton* b = m.bar->findButton(m.button);
    if (!b) return false;
    const auto centre = b->getAbsolutePosition().getCenter();
    driver_->clickAt(centre.X, centre.Y, 10);
    return driver_->framesUntil([&] { return m.window->isVisible(); }, std::chrono::seconds(5));
  }
  // Opens the window as the upper toolbar's button of that name does; a
  // button the toolbar has no room for at this size: as it would.
  void openFromToolbar(const char* name, ui::UIWindow& window) {
    irr::gui::IGUIButton* b = scene_->upperToolbar()->findButton(name);
    const auto r = b ? b->getAbsolutePosition() : irr::core::recti();
    const qz::varnelcore::tools::remote::gui::Viewport v = frontEnd_->viewport();
    if (b && b->isVisible() && r.LowerRightCorner.X <= v.width() && r.LowerRightCorner.Y <= v.height()) {
      clickToolbar(name);
    } else {
      window.setVisible(true);
      driver_->frames(8);
    }
  }
  // Drags the window by its title bar by (dx, dy), as the user does.
  void dragTitleBar(const ui::UIWindow& window, int dx, int dy) {
    const ImGuiWindow* w = ImGui::FindWindowByName(window.title().c_str());
    ASSERT_NE(w, nullptr) << window.title() << " not shown";
    const ImRect title = w->TitleBarRect();
    const int x = int(title.Min.x + title.GetWidth() / 3), y = int(title.GetCenter().y);
    driver_->moveTo(x, y);
    driver_->xdo("mousedown 1");
    driver_->frames(3);
    // With the button held the engine may report the pointer a pixel off
    // (or not until the release): a short wait, not the default's 30 s of
    // frames, before going on.
    driver_->moveTo(x + dx / 2, y + dy / 2, 2, std::chrono::seconds(2));
    driver_->moveTo(x + dx, y + dy, 2, std::chrono::seconds(2));
    driver_->xdo("mouseup 1");
  }
  // The middle of the arrow at the window's title bar's left (none: not shown).
  static std::optional<ImVec2> collapseArrowAt(const ui::UIWindow& window) {
    const ImGuiWindow* w = ImGui::FindWindowByName(window.title().c_str());
    if (!w) return std::nullopt;
    const ImRect title = w->TitleBarRect();
    return ImVec2(std::floor(title.Min.x + ImGui::GetStyle().FramePadding.x + ImGui::GetFontSize() / 2),
                  std::floor(title.GetCenter().y));
  }
  // Collapses or opens the window with that arrow.
  void clickCollapseArrow(const ui::UIWindow& window) {
    const auto arrow = collapseArrowAt(window);
    ASSERT_TRUE(arrow) << window.title() << " not shown";
    driver_->clickAt(int(arrow->x), int(arrow->y), 8);
  }
  void shutdownScene() {
    if (frontEnd_) frontEnd_->shutdown();
    driver_.reset();
    frontEnd_.reset();
  }
  void TearDown() override {
    shutdownScene();
    GuiWindowTest::TearDown();
    ::unsetenv("VARNEL_DPI_SCALE");  // a test that scales the UI leaves the next one unscaled
  }

  // Locales as the options say, not as the machine's user has them.
  static qz::varnelcore::tools::remote::AppOptions fixedLocaleOptions() {
    qz::varnelcore::tools::remote::AppOptions o;
    o.localeAutoDetect = false;
    return o;
  }

  qz::varnelcore::tools::remote::AppOptions options_ = fixedLocaleOptions();
  std::unique_ptr<qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl> frontEnd_;
  qz::varnelcore::tools::remote::gui::MainScene* scene_ = nullptr;
  std::chrono::steady_clock::duration attachTook_{};
  norg::robot_platforms::tarnwell::gui::ui::ScopedItemProbe probe_;
  std::unique_ptr<WindowDriver> driver_;
};

class DeviceSceneTest : public SceneWindowTest {
 protected:
  // A simulated device on a port of its own with one pre-built map.
  static sim::DeviceSimOptions prebuiltMapDevice(uint64_t keyFrames, uint64_t mapPoints) {
    sim::DeviceSimOptions o;
    o.port = 0;
    o.prebuiltMaps = 1;
    o.prebuiltKeyFrames = keyFrames;
    o.prebuiltMapPoints = mapPoints;
    return o;
  }
  // A fresh folder named after the test and scripted file dialogs.
  void useFilesAndDialogs(const std::string& prefix) {
    dir_ = freshTestFolder(prefix);
    dialogs_ = std::make_shared<qz::varnelcore::tools::remote::platform::ScriptedFileDialogs>();
    qz::varnelcore::tools::remote::platform::setFileDialogs(dialogs_);
  }
  // Starts the device, then the front end whose main scene connects to it
  // through the program's GUI client, and runs frames until it is connected.
  void startConnected(const qz::varnelcore::tools::devicesim::DeviceSimOptions& deviceOptions, int width,
                      int height) {
    using namespace qz::varnelcore::tools::remote::gui;
    std::string error;
    device_ = qz::varnelcore::tools::devicesim::DeviceSim::start(deviceOptions, &error);
    ASSERT_TRUE(device_) << error;
    options_.targetAddress = "127.0.0.1";
    options_.port = device_->port();
    client_ = RemoteClient::create();
    ASSERT_TRUE(client_);
    startScene(
        width, height, client_,
        [](const std::shared_ptr<RemoteClient>& c, IrrVisualFrontEndImpl& fe) { return std::make_shared<MainScene>(c, &fe); },
        3);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(framesUntilConnected(*frontEnd_, *client_->getClient()->getController()));
  }
  // A derived SetUp's whole start: the process, a files folder named
  // `filesPrefix` (none when empty), then startConnected. False when the
  // set-up stopped (skipped or failed).
  bool setUpConnected(const sim::DeviceSimOptions& deviceOptions, int width, int height,
                      const std::string& filesPrefix = {}) {
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return false;
    if (!filesPrefix.empty()) useFilesAndDialogs(filesPrefix);
    startConnected(deviceOptions, width, height);
    return !HasFatalFailure();
  }
  void TearDown() override {
    shutdownScene();
    if (client_) client_->releaseClient();
    device_.reset();
    if (dialogs_) qz::varnelcore::tools::remote::platform::setFileDialogs(nullptr);
    SceneWindowTest::TearDown();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::shared_ptr<qz::varnelcore::tools::remote::platform::ScriptedFileDialogs> dialogs_;
  std::unique_ptr<qz::varnelcore::tools::devicesim::DeviceSim> device_;
  std::shared_ptr<qz::varnelcore::tools::remote::gui::RemoteClient> client_;
};

}  // namespace varnel::test

// The connection window and the toolbar's popups in a real window (Xvfb),
// driven with real X input (xdotool) at the rectangles the item probe
// recorded: connecting to the simulated device by a typed address and by a
// discovered entry, sending the device commands, the rendering options and
// the language menu.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/imgcodecs.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/CommandPopups.h"
#include "gui/windows/ConnectionSelectionWindow.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/RenderingSettingPopups.h"
#include "i18n/Translator.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/provider/DataProviderInner.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/support/IdleController.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/StuckListener.h"
#include "tests/gui/window/FullGlyphs.h"
#include "tools/devicesim/DeviceSim.h"

namespace {

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace tb = norg::robot_platforms::tarnwell::gui;
namespace sim = qz::varnelcore::tools::devicesim;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;

// Reports the discovered devices the test sets and records connects.
class DiscoveryController : public varnel::test::IdleController {
 public:
  uint64_t getDiscoveredServers(DiscoveredServers& out) override {
    std::lock_guard<std::mutex> lock(mutex);
    out = servers;
    return 1;
  }
  bool connect(const std::vector<ServerEndpoint>& endpoints) override {
    std::lock_guard<std::mutex> lock(mutex);
    connects.push_back(endpoints);
    return false;
  }
  std::mutex mutex;
  DiscoveredServers servers;
  std::vector<std::vector<ServerEndpoint>> connects;
};

class DiscoveryRemote : public VarnelRemoteClient {
 public:
  Controller* getController() override { return &controller; }
  DataProvider* getDataProvider() override { return &provider; }
  VarnelRemoteClientListener* getListener() override { return nullptr; }
  DiscoveryController controller;
  DataProviderInner provider;
};

bool yellowText(cv::Vec3b p) { return p[2] > 200 && p[1] > 200 && p[0] < 60; }

class PopupWindows : public varnel::test::SceneWindowTest {
 protected:
  void startDevice() {
    sim::DeviceSimOptions o;
    o.port = 0;
    std::string error;
    device_ = sim::DeviceSim::start(o, &error);
    ASSERT_TRUE(device_) << error;
  }
  void start(VarnelRemoteClient* remote, int width = kWidth, int height = kHeight) {
    startScene(
        width, height, nullptr,
        [remote](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
          return std::make_shared<MainScene>(client, &fe, remote);
        },
        5);
  }
  void frames(int n) { driver_->frames(n); }
  bool framesUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return driver_->framesUntil(done, limit);
  }
  void xdo(const std::string& commands) { driver_->xdo(commands); }
  // Moves there, lets the GUI see the pointer, then clicks.
  void clickAt(float x, float y) { driver_->clickAt(static_cast<int>(x), static_cast<int>(y), 3, 3); }
  // Clicks the item with this label once the probe has seen it.
  void clickItem(const std::string& label) {
    ASSERT_TRUE(framesUntil([&] { return probe_->find(label).has_value(); }, std::chrono::seconds(5))) << label;
    const ui::ProbedItem item = *probe_->find(label);
    clickAt(item.centreX(), item.centreY());
  }
  void clickToolbar(tb::IrrToolBar* bar, const char* name) {
    const auto r = bar->findButton(name)->getAbsolutePosition();
    clickAt(static_cast<float>(r.getCenter().X), static_cast<float>(r.getCenter().Y));
  }
  cv::Mat screenshot(const std::string& name) { return driver_->screenshot("popups-" + name); }
  static bool toastWith(const std::string& text) {
    for (const tb::Toast& t : tb::toastSnapshot())
      if (std::string(t.content).find(text) != std::string::npos) return true;
    return false;
  }
  ui::ConnectionSelectionWindow& connection() {
    return static_cast<ui::ConnectionSelectionWindow&>(*scene_->windows().connection);
  }

  std::unique_ptr<sim::DeviceSim> device_;
};

TEST_F(PopupWindows, TypedAddressWithPortConnectsAndClosesTheModal) {
  startDevice();
  VarnelRemoteClientImpl remote;
  start(&remote);
  ASSERT_TRUE(framesUntil([&] { return probe_->find("manual_input").has_value(); }));
  EXPECT_EQ(connection().statusText(), "Not Connected");
  const cv::Mat before = screenshot("connection-start");
  ASSERT_FALSE(before.empty());
  const auto input = *probe_->find("manual_input");
  // Centred: the connect button and the input lie around the middle.
  EXPECT_LT(std::abs((input.minX + input.maxX) / 2 - kWidth / 2.f), 200.f);
  EXPECT_LT(std::abs(input.centreY() - kHeight / 2.f), 150.f);
  EXPECT_GT(varnel::test::countPixels(before, cv::Rect(kWidth / 4, kHeight / 4, kWidth / 2, kHeight / 2), yellowText), 20)
      << "yellow status line";
  clickItem("Connect");  // greyed: nothing happens
  EXPECT_FALSE(connection().data()->connecting);

  clickItem("manual_input");
  xdo("type --delay 20 '127.0.0.1:" + std::to_string(device_->port()) + "'");
  ASSERT_TRUE(framesUntil([&] { return std::string(connection().data()->manualInput).find(':') != std::string::npos &&
                                       std::string(connection().data()->manualInput).size() > 10; }));
  frames(5);
  EXPECT_TRUE(connection().data()->useManual);
  EXPECT_FALSE(connection().data()->useDiscovered);
  clickItem("Connect");
  bool sawConnecting = false;
  ASSERT_TRUE(framesUntil([&] {
    sawConnecting = sawConnecting || connection().statusText() == "Connecting...";
    return remote.getController()->isConnected() && !connection().isVisible();
  }));
  EXPECT_TRUE(sawConnecting || remote.getController()->isConnected());
  auto endpoints = remote.getController()->getConnectedEndpoints();
  ASSERT_TRUE(endpoints);
  ASSERT_FALSE(endpoints->empty());
  EXPECT_EQ(endpoints->front().port, device_->port());
  EXPECT_EQ(endpoints->front().host, "127.0.0.1");
  screenshot("connection-closed");
  EXPECT_FALSE(probe_->find("Connect"));
}

TEST_F(PopupWindows, DiscoveredDevicesAreListedByTheirIPv4HostAndConnectPassesTheirEndpoints) {
  DiscoveryRemote remote;
  ServerKey a{}, b{};
  a[0] = 1;
  b[0] = 2;
  const std::vector<ServerEndpoint> endpointsA = {{"tcp", "fe80::5", 7447}, {"tcp", "10.0.0.2", 7447}};
  remote.controller.servers = {{a, endpointsA}, {b, {{"tcp", "10.0.0.9", 7447}}}};
  start(&remote);
  ASSERT_TRUE(framesUntil([&] { return probe_->find("10.0.0.2").has_value(); }));
  EXPECT_TRUE(probe_->find("10.0.0.9"));
  screenshot("connection-discovered");
  clickItem("10.0.0.2");
  EXPECT_EQ(connection().data()->selectedServer, a);
  clickItem("Connect");
  ASSERT_TRUE(framesUntil([&] {
    std::lock_guard<std::mutex> lock(remote.controller.mutex);
    return !remote.controller.connects.empty() && !connection().data()->connecting;
  }));
  {
    std::lock_guard<std::mutex> lock(remote.controller.mutex);
    EXPECT_EQ(remote.controller.connects.front(), endpointsA);
    remote.controller.servers.erase(a);  // the device vanishes
  }
  ASSERT_TRUE(framesUntil([&] { return !probe_->find("10.0.0.2"); }));
  clickItem("Connect");  // disabled now
  frames(5);
  {
    std::lock_guard<std::mutex> lock(remote.controller.mutex);
    EXPECT_EQ(remote.controller.connects.size(), 1u);
    remote.controller.servers[a] = endpointsA;  // back with the same id
  }
  ASSERT_TRUE(framesUntil([&] { return probe_->find("10.0.0.2").has_value(); }));
  EXPECT_EQ(connection().data()->selectedServer, a);
  clickItem("Connect");
  ASSERT_TRUE(framesUntil([&] {
    std::lock_guard<std::mutex> lock(remote.controller.mutex);
    return remote.controller.connects.size() == 2u && !connection().data()->connecting;
  }));

  // Cancel, reopen: the mode, selection and typed text are kept.
  std::snprintf(connection().data()->manualInput, 128, "%s", "kept");
  clickItem("Cancel");
  ASSERT_TRUE(framesUntil([&] { return !connection().isVisible(); }));
  clickToolbar(scene_->upperToolbar(), "connect");
  ASSERT_TRUE(framesUntil([&] { return probe_->find("10.0.0.2").has_value(); }));
  EXPECT_EQ(connection().data()->selectedServer, a);
  EXPECT_TRUE(connection().data()->useDiscovered);
  EXPECT_STREQ(connection().data()->manualInput, "kept");
}

TEST_F(PopupWindows, CommandEntriesReachTheDeviceCancelRelocalizationPrintsOneLine) {
  startDevice();
  options_.targetAddress = "127.0.0.1";
  options_.port = device_->port();
  VarnelRemoteClientImpl remote;
  start(&remote);
  ASSERT_TRUE(remote.getController()->isConnected());
  const auto& entries = ui::deviceCommandEntries();
  testing::internal::CaptureStdout();
  for (const auto& entry : entries) {
    clickToolbar(scene_->upperToolbar(), "remote");
    clickItem(i18n::tr(entry.key, "command_popups"));
    ASSERT_TRUE(framesUntil([&] { return !scene_->windows().commands->isVisible(); }, std::chrono::seconds(5)));
  }
  // A click outside closes the popup and sends nothing.
  clickToolbar(scene_->upperToolbar(), "remote");
  ASSERT_TRUE(framesUntil([&] { return probe_->find("Reset Maps").has_value(); }, std::chrono::seconds(5)));
  clickAt(kWidth / 2.f, kHeight - 100.f);
  ASSERT_TRUE(framesUntil([&] { return device_->commands().size() >= entries.size(); }));
  frames(10);
  const std::string printed = testing::internal::GetCapturedStdout();
  const auto received = device_->commands();
  ASSERT_EQ(received.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(received[i].first, entries[i].commandId);
    EXPECT_TRUE(received[i].second.empty()) << "no command parameters";
  }
  std::size_t lines = 0;
  for (std::size_t at = printed.find("Cancel Relocalization\n"); at != std::string::npos;
       at = printed.find("Cancel Relocalization\n", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u);
  EXPECT_FALSE(toastWith("failed"));  // all answered well

  // Disconnected: an error toast names the command, nothing at the device.
  remote.getController()->disconnect();
  clickToolbar(scene_->upperToolbar(), "remote");
  clickItem(i18n::tr("Mapping Mode", "command_popups"));
  EXPECT_TRUE(framesUntil([&] { return toastWith("Mapping Mode failed (code 4)"); }, std::chrono::seconds(10)));
  EXPECT_EQ(device_->commands().size(), entries.size());
}

TEST_F(PopupWindows, RenderingOptionsMenuSwitchesTheDisplayModeAndToggles) {
  DiscoveryRemote remote;
  start(&remote);
  clickItem("Cancel");  // the connection window opened at start
  RenderingOptions& o = scene_->options();
  clickToolbar(scene_->lowerToolbar(), "renderingoptions");
  clickItem("2D Map");
  ASSERT_TRUE(framesUntil([&] { return frontEnd_->clearColor() == 0xFF7F7F7Fu; }, std::chrono::seconds(5)));
  EXPECT_EQ(o.mapDisplayMode, 1u);
  clickToolbar(scene_->lowerToolbar(), "renderingoptions");
  ASSERT_TRUE(framesUntil([&] { return probe_->find("Show LIDAR Scan").has_value(); }, std::chrono::seconds(5)));
  screenshot("options-2d");
  EXPECT_EQ(probe_->items().size(), 3u);
  clickItem("Show LIDAR Scan");
  EXPECT_EQ(o.showLidarScan, 0);
  clickToolbar(scene_->lowerToolbar(), "renderingoptions");
  clickItem("3D Map");
  EXPECT_EQ(o.mapDisplayMode, 0u);
  clickToolbar(scene_->lowerToolbar(), "renderingoptions");
  ASSERT_TRUE(framesUntil([&] { return probe_->find("Show Trajectory").has_value(); }, std::chrono::seconds(5)));
  screenshot("options-3d");
  EXPECT_EQ(probe_->items().size(), 2 + qz::varnelcore::tools::remote::gui::themeNames().size() + 9);
  const auto stamp = o.changeStamp;
  clickItem("3D Map");
  EXPECT_NE(o.changeStamp, stamp);
  EXPECT_FALSE(scene_->windows().renderingOptions->isVisible());
  clickToolbar(scene_->lowerToolbar(), "renderingoptions");
  clickItem("Show Frame Connections");
  EXPECT_EQ(o.showFrameConnections, 1);
  EXPECT_FALSE(scene_->windows().renderingOptions->isVisible());
}

TEST_F(PopupWindows, ChoosingChineseRetitlesTheOpenConnectionWindowAndDrawsCjkGlyphs) {
  DiscoveryRemote remote;
  translator_->setDetectedLocale("en-US");
  start(&remote);
  ASSERT_TRUE(framesUntil([&] { return probe_->find("Cancel").has_value(); }));
  // The modal takes the input; the language menu is opened the way the
  // toolbar does it once the modal is closed.
  clickItem("Cancel");
  scene_->windows().languages->openRequested = true;
  clickItem("简体中文");
  EXPECT_EQ(translator_->currentLocale(), "zh-CN");
  EXPECT_FALSE(options_.localeAutoDetect);
  EXPECT_EQ(options_.locale, "zh-CN");
  EXPECT_NE(connection().title().find("连接设置"), std::string::npos);
  clickToolbar(scene_->upperToolbar(), "connect");
  ASSERT_TRUE(framesUntil([&] { return probe_->find("取消").has_value(); }));
  const cv::Mat img = screenshot("language-zh");
  ASSERT_FALSE(img.empty());
  clickItem("取消");
  scene_->windows().languages->openRequested = true;
  clickItem("自动检测（English）");
  EXPECT_TRUE(options_.localeAutoDetect);
  EXPECT_EQ(translator_->currentLocale(), "en-US");
  scene_->windows().languages->openRequested = true;
  ASSERT_TRUE(framesUntil([&] { return probe_->find("English").has_value(); }, std::chrono::seconds(5)));
  const auto items = ui::languageItems(options_);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].marked);
  EXPECT_FALSE(items[1].marked || items[2].marked);
}

// The connect the user starts from the popup, against a device whose
// calibration reply comes late: the popup's address typed, Connect pressed
// (the press takes effect at the release).
class ConnectFromThePopup : public PopupWindows {
 protected:
  void startLateDevice(std::chrono::milliseconds calibrationDelay) {
    startDevice();
    if (HasFatalFailure()) return;
    device_->setFault("query/vslam/calib_info", sim::Fault::delayBy(calibrationDelay));
  }
  void typeAddress(const std::string& address) {
    clickItem("manual_input");
    xdo("type --delay 20 '" + address + "'");
    ASSERT_TRUE(framesUntil([&] { return std::string(connection().data()->manualInput) == address; }));
    frames(3);
  }
  // Pointer down on Connect, then up: the frame after this one starts the connect.
  void pressConnect() {
    ASSERT_TRUE(framesUntil([&] { return probe_->find("Connect").has_value(); }, std::chrono::seconds(5)));
    const ui::ProbedItem item = *probe_->find("Connect");
    driver_->moveTo(static_cast<int>(item.centreX()), static_cast<int>(item.centreY()), 3);
    xdo("mousedown 1");
    frames(3);
    xdo("mouseup 1");
  }
};

// Mend: the info overlay asked the controller for the connected endpoints
// on the UI thread and waited for the connect's lock: the UI froze for as
// long as the calibration reply took.
TEST_F(ConnectFromThePopup, FramesKeepComingWhileTheCalibrationReplyIsLate) {
  startLateDevice(std::chrono::milliseconds(4000));  // within the connect's 5 s
  VarnelRemoteClientImpl remote;
  start(&remote);
  // The atlas swap is not what this test measures.
  ASSERT_TRUE(varnel::test::framesUntilFullGlyphs(*frontEnd_));
  typeAddress("127.0.0.1:" + std::to_string(device_->port()));
  pressConnect();
  double worstMs = 0, worstAtMs = 0;
  int frameCount = 0;
  const auto pressed = Clock::now();
  const auto end = pressed + std::chrono::seconds(30);
  while (Clock::now() < end && !(remote.getController()->isConnected() && !connection().data()->connecting)) {
    const auto t0 = Clock::now();
    ASSERT_TRUE(frontEnd_->runFrame());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (ms > worstMs) worstMs = ms, worstAtMs = std::chrono::duration<double, std::milli>(t0 - pressed).count();
    ++frameCount;
  }
  ASSERT_TRUE(remote.getController()->isConnected());
  std::printf("worst frame while connecting: %.1f ms (at %.0f ms) over %d frames\n", worstMs, worstAtMs, frameCount);
  // A loaded machine draws slowly, but never stops for the device's 4 s.
  EXPECT_LT(worstMs, 2000.0);
  EXPECT_GT(frameCount, 10);
}

// Mend: the connect ran on a detached thread holding the controller; quitting
// during a connect waited for the device (the controller's end waited for the
// connect) and left the thread to touch what was gone. Quitting 0, 10 and
// 100 ms after Connect ends at once (the window cancels and joins the task),
// which a sanitizer build checks for use after free.
TEST_F(ConnectFromThePopup, QuittingRightAfterConnectEndsAtOnce) {
  startLateDevice(std::chrono::milliseconds(4000));
  for (const int delayMs : {0, 10, 100}) {
    SCOPED_TRACE(delayMs);
    auto remote = std::make_unique<VarnelRemoteClientImpl>();
    start(remote.get());
    typeAddress("127.0.0.1:" + std::to_string(device_->port()));
    pressConnect();
    frames(1);  // the release: the connect task starts
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const auto quitting = Clock::now();
    shutdownScene();  // the windows go, as at the program's end ...
    remote.reset();   // ... then the remote client with the controller
    const double tookMs = std::chrono::duration<double, std::milli>(Clock::now() - quitting).count();
    std::printf("quit %d ms after Connect took %.0f ms\n", delayMs, tookMs);
    EXPECT_LT(tookMs, 2000.0) << "the quit waited for the device's reply";
  }
}

// Mend: a failed connect said only "Not Connected". Now the popup and a toast
// name the reason; with discovery off the list says so instead of searching.
TEST_F(ConnectFromThePopup, AFailedConnectSaysWhyAndTheListThatDiscoveryIsOff) {
  VarnelRemoteClientImpl remote;
  start(&remote);
  ASSERT_TRUE(framesUntil([&] { return probe_->find("Discovery is off").has_value(); }));
  EXPECT_FALSE(probe_->find("Searching"));
  const std::string address = "127.0.0.1:" + std::to_string(varnel::testing::closedLoopbackPort());
  typeAddress(address);
  pressConnect();
  const std::string expected = "Cannot connect to " + address + ": connection refused";
  ASSERT_TRUE(framesUntil([&] { return probe_->find("connect failure").has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(connection().failureText(), expected);
  EXPECT_EQ(connection().statusText(), "Not Connected");
  EXPECT_TRUE(toastWith(expected));
  screenshot("connect-refused");
}

// Mend: a failed connect's reason was drawn unwrapped, so in a small window
// at display scale 2 the popup grew past the window's right edge and cut the
// text ("no answer from the device"). It wraps to the free area (left of the toolbar columns), and the
// popup, its reason with it, lies inside that area.
TEST_F(ConnectFromThePopup, ALongFailureReasonWrapsInsideTheWindow) {
  ::setenv("VARNEL_DPI_SCALE", "2", 1);
  VarnelRemoteClientImpl remote;
  start(&remote, 800, 500);
  // The popup is higher than this window: the wheel scrolls to what is clicked.
  auto scrollTo = [&](const char* label) {
    for (int wheel = 0; wheel < 20; ++wheel) {
      ASSERT_TRUE(framesUntil([&] { return probe_->find(label).has_value(); }, std::chrono::seconds(5))) << label;
      const ImGuiWindow* popup = ImGui::FindWindowByName(connection().title().c_str());
      ASSERT_NE(popup, nullptr);
      const ui::ProbedItem item = *probe_->find(label);
      const ImRect inner = popup->InnerClipRect;
      if (item.minY >= inner.Min.y && item.maxY <= inner.Max.y) return;
      driver_->moveTo(int((inner.Min.x + inner.Max.x) / 2), int((inner.Min.y + inner.Max.y) / 2));
      xdo(item.minY < inner.Min.y ? "click 4" : "click 5");
      frames(3);
    }
    FAIL() << "could not scroll to " << label;
  };
  scrollTo("manual_input");
  const varnel::testing::StuckListener silent;  // the connect times out: the longest reason
  typeAddress("127.0.0.1:" + std::to_string(silent.port()));
  scrollTo("Connect");
  pressConnect();
  ASSERT_TRUE(framesUntil([&] { return probe_->find("connect failure").has_value(); }, std::chrono::seconds(60)));
  scrollTo("connect failure");
  frames(5);
  const ImGuiWindow* popup = ImGui::FindWindowByName(connection().title().c_str());
  ASSERT_NE(popup, nullptr);
  float columnsLeft = float(frontEnd_->viewport().width());
  for (tb::IrrToolBar* bar : {scene_->upperToolbar(), scene_->lowerToolbar()})
    for (const auto& e : bar->entries())
      if (e.button) columnsLeft = std::min(columnsLeft, float(e.button->getAbsolutePosition().UpperLeftCorner.X));
  EXPECT_GE(popup->Pos.x, 0.0f);
  EXPECT_GE(popup->Pos.y, 0.0f);
  EXPECT_LE(popup->Pos.x + popup->Size.x, columnsLeft) << "the popup reaches under the toolbar or past the window";
  EXPECT_LE(popup->Pos.y + popup->Size.y, float(frontEnd_->viewport().height()));
  EXPECT_LT(popup->ScrollMax.x, 1.0f) << "the reason is cut";
  const ui::ProbedItem reason = *probe_->find("connect failure");
  EXPECT_GT(reason.maxY - reason.minY, 1.5f * ImGui::GetFontSize()) << "the reason was not wrapped";
  EXPECT_LE(reason.maxX, popup->Pos.x + popup->Size.x);
  screenshot("connect-refused-800x500-scale2");
}

}  // namespace

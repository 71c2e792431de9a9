// The connection window and the toolbar's popups in a real window (Xvfb),
// driven with real X input (xdotool) at the rectangles the item probe
// recorded: connecting to the simulated device by a typed address and by a
// discovered entry, sending the device commands, the rendering options and
// the language menu.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/CommandPopups.h"
#include "gui/windows/ConnectionSelectionWindow.h"
#include "gui/windows/UIContainer.h"
#include "gui/windows/InfoOverlayWindow.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/RenderingSettingPopups.h"
#include "i18n/Translator.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/provider/DataProviderInner.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/window/DrawnFrame.h"
#include "tests/gui/window/DrawnToasts.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/gui/window/StartUpConnect.h"
#include "tests/gui/window/WindowGeometry.h"
#include "tests/support/IdleController.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/StuckListener.h"
#include "tests/gui/window/FullGlyphs.h"
#include "tools/devicesim/DeviceSim.h"

namespace {

using namespace varnel::test;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace tb = norg::robot_platforms::tarnwell::gui;
namespace sim = qz::varnelcore::tools::devicesim;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
// What a click or a frame brings shows at once; the wait is long only so
// that a loaded machine never reaches it.
constexpr std::chrono::seconds kEffectWait{30};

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
  void startDevice(sim::DeviceSimOptions o = {}) {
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
    ASSERT_TRUE(framesUntil([&] { return probe_->find(label).has_value(); }, kEffectWait)) << label;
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
  // Connects at start to a device that answers commands 7 s late (the wait
  // is 5 s) and clicks Relocalization.
  void relocalizeOnASlowDevice(VarnelRemoteClientImpl& remote) {
    sim::DeviceSimOptions o;
    o.commandReplyDelay = std::chrono::milliseconds(7000);
    ASSERT_NO_FATAL_FAILURE(startDevice(o));
    options_.targetAddress = "127.0.0.1";
    options_.port = device_->port();
    start(&remote);
    ASSERT_TRUE(varnel::test::framesUntilConnected(*frontEnd_, *remote.getController()));
    clickToolbar(scene_->upperToolbar(), "remote");
    clickItem(i18n::tr("Relocalization", "command_popups"));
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
  ASSERT_TRUE(varnel::test::framesUntilConnected(*frontEnd_, *remote.getController()));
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

  // Disconnected: an error toast names the command and says why, nothing at
  // the device.
  remote.getController()->disconnect();
  clickToolbar(scene_->upperToolbar(), "remote");
  clickItem(i18n::tr("Mapping Mode", "command_popups"));
  EXPECT_TRUE(framesUntil([&] { return toastWith("Mapping Mode failed: the device is not connected"); },
                          std::chrono::seconds(10)));
  EXPECT_EQ(device_->commands().size(), entries.size());
}

// A Relocalization the device answers 7 s late (the wait is 5 s): the first
// toast says it did not answer within 5 s and may still carry it out, the
// second, when the answer comes, what the device answered.
TEST_F(PopupWindows, ACommandAnsweredAfterItsWaitGetsASecondToast) {
  VarnelRemoteClientImpl remote;
  ASSERT_NO_FATAL_FAILURE(relocalizeOnASlowDevice(remote));
  EXPECT_TRUE(framesUntil(
      [&] { return toastWith("Relocalization: the device did not answer within 5 s; it may still carry the command out"); },
      kEffectWait));
  EXPECT_FALSE(toastWith("answered late"));
  EXPECT_TRUE(framesUntil([&] { return toastWith("Relocalization: the device answered late: done"); }, kEffectWait));
  frames(10);
  screenshot("late-command-answer");
  EXPECT_EQ(device_->commands().size(), 1u);
}

// A Relocalization the device would answer 7 s late, whose link resets
// while the answer is awaited: the first toast says the connection was lost,
// not that the device did not answer within 5 s.
TEST_F(PopupWindows, ACommandWhoseLinkGoesDuringItsWaitSaysSo) {
  VarnelRemoteClientImpl remote;
  ASSERT_NO_FATAL_FAILURE(relocalizeOnASlowDevice(remote));
  ASSERT_TRUE(framesUntil([&] { return !device_->commands().empty(); }, kEffectWait));
  device_->dropSessions(false);  // a reset, no Close
  EXPECT_TRUE(framesUntil(
      [&] {
        return toastWith(
            "Relocalization: the connection to the device was lost before it answered; it may still carry the command out");
      },
      kEffectWait));
  EXPECT_FALSE(toastWith("did not answer within"));
  frames(10);
  screenshot("command-link-lost");
}

// Each click's effect is awaited: on a loaded machine the X server may hand
// the engine a click some frames after xdotool sent it.
TEST_F(PopupWindows, RenderingOptionsMenuSwitchesTheDisplayModeAndToggles) {
  DiscoveryRemote remote;
  start(&remote);
  clickItem("Cancel");  // the connection window opened at start
  RenderingOptions& o = scene_->options();
  const auto until = [&](const std::function<bool()>& done) { return framesUntil(done, kEffectWait); };
  ASSERT_TRUE(until([&] { return !connection().isVisible(); }));
  clickToolbar(scene_->lowerToolbar(), "renderingoptions");
  clickItem("2D Map");
  ASSERT_TRUE(until([&] { return frontEnd_->clearColor() == 0xFF7F7F7Fu; }));
  EXPECT_EQ(o.mapDisplayMode, 1u);
  clickToolbar(scene_->lowerToolbar(), "renderingoptions");
  ASSERT_TRUE(until([&] { return probe_->find("Show LIDAR Scan").has_value(); }));
  screenshot("options-2d");
  EXPECT_EQ(probe_->items().size(), 3u);
  clickItem("Show LIDAR Scan");
  EXPECT_TRUE(until([&] { return o.showLidarScan == 0; })) << o.showLidarScan;
  clickToolbar(scene_->lowerToolbar(), "renderingoptions");
  clickItem("3D Map");
  EXPECT_TRUE(until([&] { return o.mapDisplayMode == 0u; })) << o.mapDisplayMode;
  clickToolbar(scene_->lowerToolbar(), "renderingoptions");
  ASSERT_TRUE(until([&] { return probe_->find("Show Trajectory").has_value(); }));
  screenshot("options-3d");
  EXPECT_EQ(probe_->items().size(), 2 + qz::varnelcore::tools::remote::gui::themeNames().size() + 9);
  const auto stamp = o.changeStamp;
  clickItem("3D Map");
  EXPECT_TRUE(until([&] { return o.changeStamp != stamp; }));
  EXPECT_TRUE(until([&] { return !scene_->windows().renderingOptions->isVisible(); }));
  clickToolbar(scene_->lowerToolbar(), "renderingoptions");
  clickItem("Show Frame Connections");
  EXPECT_TRUE(until([&] { return o.showFrameConnections == 1; })) << o.showFrameConnections;
  EXPECT_TRUE(until([&] { return !scene_->windows().renderingOptions->isVisible(); }));
}

// Mend: at 800 x 500 at display scale 2 the rendering options are taller
// than the window, so the menu scrolls; its scroll bar took its room from
// the menu's width and covered the column of check marks, which no longer
// showed which options are on. The bar comes beside the items.
TEST_F(PopupWindows, AScrollingOptionsMenuShowsItsCheckMarks) {
  DiscoveryRemote remote;
  ::setenv("VARNEL_DPI_SCALE", "2", 1);
  start(&remote, 800, 500);
  clickItem("Cancel");  // the connection window opened at start
  ASSERT_TRUE(framesUntil([&] { return !connection().isVisible(); }, kEffectWait));
  clickToolbar(scene_->lowerToolbar(), "renderingoptions");
  ASSERT_TRUE(framesUntil([&] { return probe_->find("Show Map Points").has_value(); }, kEffectWait));
  frames(5);
  const std::string menuId = scene_->windows().renderingOptions->id();
  const ImGuiWindow* menu = nullptr;
  for (const ImGuiPopupData& open : ImGui::GetCurrentContext()->OpenPopupStack)
    if (open.Window && open.Window->Active) menu = open.Window;
  ASSERT_NE(menu, nullptr);
  screenshot("options-scrolling-800x500-scale2");
  ASSERT_GT(menu->ScrollMax.y, 0.0f) << "the menu fits the window here: this look no longer shows the case";
  // An item's row ends with its column of check marks: the whole row shows.
  const ImRect inner = menu->InnerClipRect;
  const float row = static_cast<float>(menu->DC.MenuColumns.TotalWidth);
  int seen = 0;
  for (const ui::ProbedItem& item : probe_->items()) {
    if (item.windowId != menuId || item.minY >= inner.Max.y || item.maxY <= inner.Min.y) continue;
    ++seen;
    EXPECT_LE(item.minX + row, inner.Max.x + 0.5f) << item.label << ": its check mark is under the scroll bar";
  }
  EXPECT_GE(seen, 3);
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
  // Where the popup is higher than the window, the wheel over it scrolls
  // until the item shows whole.
  void scrollTo(const std::string& label) {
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
  }
  // The item scrolled into view, then clicked.
  void clickInPopup(const std::string& label) {
    scrollTo(label);
    if (!HasFatalFailure()) clickItem(label);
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
    // The front end's end waits for the font atlas bake of its start (seconds
    // on a loaded machine); that is not the connect's.
    ASSERT_TRUE(varnel::test::framesUntilFullGlyphs(*frontEnd_));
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

// Mend: a failed connect said only "Not Connected". Now the popup names the
// reason (a toast would only stand behind it and tell it again after the
// popup closed); with discovery off the list says so instead of searching.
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
  EXPECT_FALSE(toastWith(expected)) << "a toast behind the popup that says it";
  screenshot("connect-refused");
}

// Mend: a failed connect's reason came above the buttons and pushed them
// down (18 px at 1200 x 750, 21 px at 800 x 500 scale 2, where it also
// widened the window), so a second click on Connect, the pointer not moved,
// landed in the address field or on Cancel. The reason now comes below the
// buttons in room kept for it, wrapped at the window's width: Connect and
// Cancel stay, the second click starts a second connect, the reason shows whole.
TEST_F(ConnectFromThePopup, ASecondConnectAfterAFailureLandsOnConnect) {
  struct Case {
    const char* scale;
    int width, height;
    const char* locale;
  };
  for (const Case c : {Case{"1", 1200, 750, "en-US"}, Case{"2", 800, 500, "en-US"}, Case{"1", 1200, 750, "zh-CN"},
                       Case{"2", 800, 500, "zh-CN"}}) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "-scale" + c.scale + "-" + c.locale;
    SCOPED_TRACE(name);
    ::setenv("VARNEL_DPI_SCALE", c.scale, 1);
    options_.locale = c.locale;
    VarnelRemoteClientImpl remote;
    start(&remote, c.width, c.height);
    const std::string address = "127.0.0.1:" + std::to_string(varnel::testing::closedLoopbackPort());
    typeAddress(address);
    const std::string connect = i18n::tr("connect", "common"), cancel = i18n::tr("cancel", "common");
    ASSERT_TRUE(framesUntil([&] { return probe_->find(connect).has_value() && probe_->find(cancel).has_value(); }));
    const ui::ProbedItem connectBefore = *probe_->find(connect), cancelBefore = *probe_->find(cancel);
    const ImGuiWindow* popup = ImGui::FindWindowByName(connection().title().c_str());
    ASSERT_NE(popup, nullptr);
    const ImVec2 popupBefore = popup->Pos;
    const auto failures = [&] { return connection().data()->failures.load(); };
    const std::uint64_t failuresBefore = failures();
    clickAt(connectBefore.centreX(), connectBefore.centreY());
    ASSERT_TRUE(framesUntil([&] { return failures() == failuresBefore + 1 && probe_->find("connect failure"); },
                            std::chrono::seconds(10)));
    frames(5);
    const ui::ProbedItem connectAfter = *probe_->find(connect), cancelAfter = *probe_->find(cancel);
    popup = ImGui::FindWindowByName(connection().title().c_str());
    ASSERT_NE(popup, nullptr);
    std::printf("%s: Connect y %.0f -> %.0f, Cancel x %.0f -> %.0f, window x %.0f -> %.0f\n", name.c_str(),
                connectBefore.minY, connectAfter.minY, cancelBefore.minX, cancelAfter.minX, popupBefore.x, popup->Pos.x);
    EXPECT_EQ(connectAfter.minX, connectBefore.minX);
    EXPECT_EQ(connectAfter.minY, connectBefore.minY) << "Connect moved when the failure came";
    EXPECT_EQ(cancelAfter.minX, cancelBefore.minX);
    EXPECT_EQ(cancelAfter.minY, cancelBefore.minY) << "Cancel moved when the failure came";
    // The reason whole, in the window's view.
    const ui::ProbedItem reason = *probe_->find("connect failure");
    const ImRect inner = popup->InnerClipRect;
    EXPECT_TRUE(inner.Contains(ImRect(reason.minX, reason.minY, reason.maxX, reason.maxY)))
        << "the reason at " << reason.minX << ", " << reason.minY << " - " << reason.maxX << ", " << reason.maxY
        << " is cut by the view " << inner.Min.x << ", " << inner.Min.y << " - " << inner.Max.x << ", " << inner.Max.y;
    EXPECT_LT(popup->ScrollMax.x, 1.0f) << "the reason is cut";
    EXPECT_EQ(connection().failureText(), i18n::tr("Cannot connect", ui::kConnectionNamespace,
                                                   {{"address", address},
                                                    {"reason", i18n::tr("connection refused", ui::kConnectionNamespace)}}));
    screenshot("second-connect-" + name);
    // Again, the pointer where it is.
    xdo("mousedown 1");
    frames(3);
    xdo("mouseup 1");
    EXPECT_TRUE(framesUntil([&] { return failures() == failuresBefore + 2; }, std::chrono::seconds(10)))
        << "the second click started no connect";
    EXPECT_TRUE(connection().isVisible()) << "the second click closed the window";
    EXPECT_STREQ(connection().data()->manualInput, address.c_str());
    shutdownScene();
  }
}

// Mend: the failures of two connects to a closed port stood as toasts behind
// the open connection window, and both showed in full once a later connect
// succeeded: a failure told after a success. Now a failure the open window
// says below its buttons gets no toast; one that comes while the window is
// closed (Cancel pressed during a connect that then times out) is toasted,
// and goes when a later connect succeeds. Each case ends with a connect to
// the simulated device from the popup, and no failure toast is queued or
// drawn after it.
TEST_F(ConnectFromThePopup, NoFailureToastAfterALaterConnectSucceeded) {
  struct Case {
    const char* scale;
    int width, height;
    const char* locale;
    bool closedDuringTheFailure;
  };
  startDevice();
  ASSERT_FALSE(HasFatalFailure());
  const std::string good = "127.0.0.1:" + std::to_string(device_->port());
  for (const Case c : {Case{"1", 1200, 750, "en-US", false}, Case{"2", 800, 500, "zh-CN", false},
                       Case{"1", 1200, 750, "zh-CN", true}, Case{"2", 800, 500, "en-US", true}}) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "-scale" + c.scale + "-" +
                             c.locale + (c.closedDuringTheFailure ? "-closed" : "-open");
    SCOPED_TRACE(name);
    ::setenv("VARNEL_DPI_SCALE", c.scale, 1);
    options_.locale = c.locale;
    VarnelRemoteClientImpl remote;
    start(&remote, c.width, c.height);
    ASSERT_TRUE(varnel::test::framesUntilFullGlyphs(*frontEnd_));
    const std::string connect = i18n::tr("connect", "common"), cancel = i18n::tr("cancel", "common");
    const auto failures = [&] { return connection().data()->failures.load(); };
    // A toast of a connect's failure, queued or drawn, by the address it names.
    const auto failureToasted = [](const std::string& address) {
      for (const tb::Toast& t : tb::toastSnapshot())
        if (std::string(t.content).find(address) != std::string::npos) return true;
      return false;
    };
    const auto retypeAddress = [&](const std::string& address) {
      clickInPopup("manual_input");
      driver_->retype(address);
      ASSERT_TRUE(framesUntil([&] { return std::string(connection().data()->manualInput) == address; }));
    };
    std::string failed;
    if (!c.closedDuringTheFailure) {
      failed = "127.0.0.1:" + std::to_string(varnel::testing::closedLoopbackPort());
      retypeAddress(failed);
      for (std::uint64_t n = 1; n <= 2; ++n) {
        clickInPopup(connect);
        ASSERT_TRUE(framesUntil([&] { return failures() == n && probe_->find("connect failure"); }, kEffectWait));
        scrollTo("connect failure");
        frames(3);
        // Said in the open window, drawn whole with nothing over it.
        const auto reason = probe_->find("connect failure");
        ASSERT_TRUE(reason);
        EXPECT_TRUE(varnel::test::DrawnFrame::inView(*reason));
        EXPECT_EQ(varnel::test::DrawnFrame().fault(*reason, varnel::test::DrawnFrame::Over::AnyWindow), "");
        EXPECT_EQ(connection().failureText(), ui::connectFailureMessage(ui::ConnectFailure::Refused, failed));
      }
      screenshot("connect-refused-twice-" + name);
    } else {
      const varnel::testing::StuckListener silent;  // the connect runs until its time-out
      failed = "127.0.0.1:" + std::to_string(silent.port());
      retypeAddress(failed);
      clickInPopup(connect);
      ASSERT_TRUE(framesUntil([&] { return connection().data()->connecting.load(); }, kEffectWait));
      clickInPopup(cancel);
      ASSERT_TRUE(framesUntil([&] { return !connection().isVisible(); }, kEffectWait));
      ASSERT_TRUE(framesUntil([&] { return failures() == 1; }, kEffectWait)) << "the connect never failed";
      bool drawn = false;
      ASSERT_TRUE(framesUntil([&] {
        for (const DrawnToast& t : drawnToasts()) drawn = drawn || t.text.find(failed) != std::string::npos;
        return drawn;
      }, kEffectWait)) << "a failure with the window closed is not toasted";
      frames(10);
      screenshot("connect-failure-toast-" + name);
      clickToolbar(scene_->upperToolbar(), "connect");
      ASSERT_TRUE(framesUntil([&] { return connection().isVisible(); }, kEffectWait));
    }
    retypeAddress(good);
    int framesWithAFailureToast = 0;
    driver_->afterEachFrame([&] {
      for (const DrawnToast& t : drawnToasts()) framesWithAFailureToast += t.text.find(failed) != std::string::npos;
    });
    clickInPopup(connect);
    ASSERT_TRUE(framesUntil([&] { return remote.getController()->isConnected() && !connection().isVisible(); },
                            kEffectWait))
        << "the connect to the device did not close the window";
    framesWithAFailureToast = 0;  // from the success on
    frames(30);
    screenshot("connected-after-failures-" + name);
    driver_->afterEachFrame({});
    EXPECT_EQ(framesWithAFailureToast, 0) << "a failure drawn after the success";
    EXPECT_FALSE(failureToasted(failed)) << "a failure still queued after the success";
    shutdownScene();
  }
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

namespace {

// The overlay's status line in the dark theme's colours (BGR): green while
// connected, yellow otherwise.
bool overlayGreen(cv::Vec3b p) { return p[1] > 150 && p[2] < 120 && p[0] < 130; }
const cv::Rect kOverlayStatusLine(0, 0, 320, 30);

// The connect to the command line's target, at start-up.
class ConnectAtStartUp : public ConnectFromThePopup {
 protected:
  const ui::InfoOverlayWindow::DataBlob& overlay() {
    return static_cast<ui::InfoOverlayWindow&>(*scene_->windows().infoOverlay).data();
  }
  void clickExit() {
    const auto r = frontEnd_->exitButton()->getAbsolutePosition();
    driver_->moveTo(r.getCenter().X, r.getCenter().Y, 3);
    xdo("mousedown 1");
    frames(3);
    xdo("mouseup 1");
  }
};

// Mend: the start-up connect ran on the UI thread: against a device whose
// calibration reply comes late the window stayed black for seconds, and the
// overlay showed the address in green while the reply was still awaited.
// Now the connect runs on the connection window's task: the start returns at
// once, the frames keep coming, the window (opened from the toolbar) reads
// "Connecting..." and closes itself once connected, and the overlay turns
// green only then.
TEST_F(ConnectAtStartUp, FramesKeepComingWhileTheCalibrationReplyIsLate) {
  startLateDevice(std::chrono::milliseconds(4000));  // within the connect's 5 s
  options_.targetAddress = "127.0.0.1";
  options_.port = device_->port();
  VarnelRemoteClientImpl remote;
  Controller& controller = *remote.getController();
  // One first frame: a loaded machine draws slowly, and the pending connect
  // is what this test looks at.
  startScene(
      kWidth, kHeight, nullptr,
      [&remote](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
        return std::make_shared<MainScene>(client, &fe, &remote);
      },
      1);
  std::printf("start took %.0f ms\n", std::chrono::duration<double, std::milli>(attachTook_).count());
  EXPECT_LT(attachTook_, std::chrono::milliseconds(2000)) << "the start waited for the device";

  double worstMs = 0;
  int pendingFrames = 0, greenWhilePending = 0;
  // Frames until `done`; the one-time swap to the full font atlas is not timed.
  auto timedFramesUntil = [&](const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end && !done()) {
      const bool glyphs = frontEnd_->fullGlyphs();
      const auto t0 = Clock::now();
      ASSERT_TRUE(frontEnd_->runFrame());
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (glyphs == frontEnd_->fullGlyphs()) worstMs = std::max(worstMs, ms);
      if (controller.isConnecting()) {
        ++pendingFrames;
        greenWhilePending += overlay().connected ? 1 : 0;
      }
    }
  };
  timedFramesUntil([&] { return pendingFrames >= 10 || !controller.isConnecting(); });
  ASSERT_TRUE(controller.isConnecting()) << "the reply came early: nothing left to look at";
  EXPECT_EQ(overlay().statusText, "Connecting...");
  const cv::Mat pending = screenshot("startup-pending");
  EXPECT_EQ(varnel::test::countPixels(pending, kOverlayStatusLine, overlayGreen), 0) << "green before connected";

  clickToolbar(scene_->upperToolbar(), "connect");
  ASSERT_TRUE(framesUntil([&] { return connection().isVisible(); }, std::chrono::seconds(5)));
  // A loaded machine may take the device's 4 s to get here.
  const bool openWhileConnecting = controller.isConnecting();
  if (openWhileConnecting) {
    EXPECT_EQ(connection().statusText(), "Connecting...");
    screenshot("startup-connecting");
  }
  timedFramesUntil([&] { return controller.isConnected() && !controller.isConnecting(); });
  ASSERT_TRUE(controller.isConnected());
  // The popup closes by itself when the connect ends while it is open; the
  // overlay shows the host in green.
  if (!openWhileConnecting) clickItem("Cancel");
  ASSERT_TRUE(framesUntil([&] { return !connection().isVisible() && overlay().connected; }, std::chrono::seconds(5)));
  frames(3);
  EXPECT_EQ(overlay().statusText, "127.0.0.1");
  const cv::Mat connected = screenshot("startup-connected");
  EXPECT_GT(varnel::test::countPixels(connected, kOverlayStatusLine, overlayGreen), 20);

  std::printf("worst frame during the start-up connect: %.1f ms; %d frames while pending\n", worstMs,
              pendingFrames);
  EXPECT_EQ(greenWhilePending, 0) << "the overlay read connected while the reply was awaited";
  EXPECT_GT(pendingFrames, 5);
  // The old start blocked for the device's 4 s. A loaded machine draws
  // slowly (a frame took 250 ms now and then); the tight figure, 200 ms, is
  // the benchmark's.
  EXPECT_LT(worstMs, 1000.0);
}

// Mend: a connect could not be cancelled inside its TCP connect or session
// handshake, so a quit waited for the endpoint's 3 s time-out. Against a
// listener that takes the connection and never answers the handshake, an
// Exit click ends the program (windows, then the controller) at once.
TEST_F(ConnectAtStartUp, QuittingDuringASilentHandshakeEndsAtOnce) {
  int port = 0;
  const int silent = varnel::testing::boundLoopbackSocket(4, port);  // takes connections, never answers
  options_.targetAddress = "127.0.0.1";
  options_.port = static_cast<std::uint32_t>(port);
  auto remote = std::make_unique<VarnelRemoteClientImpl>();
  start(remote.get());
  frames(10);
  const std::shared_ptr<ui::ConnectionSelectionWindow::DataBlob> blob = connection().data();
  ASSERT_TRUE(blob->connecting) << "the handshake is over already";
  // When the connect ends, seen from beside: the front end's end also waits
  // for its font atlas bake (seconds on a loaded machine), which is not the
  // connect's.
  std::atomic<bool> watching{true};
  std::atomic<Clock::rep> connectEnded{0};
  std::thread watcher([&] {
    while (watching && blob->connecting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    connectEnded = Clock::now().time_since_epoch().count();
  });
  clickExit();
  const auto quitting = Clock::now();
  bool quit = false;
  while (!quit && Clock::now() - quitting < std::chrono::seconds(10)) quit = !frontEnd_->runFrame();
  const auto quitSeen = Clock::now();
  shutdownScene();  // the windows go, as at the program's end ...
  const auto controllerGoes = Clock::now();
  remote.reset();  // ... then the remote client with the controller
  const auto done = Clock::now();
  watching = false;
  watcher.join();
  ::close(silent);
  ASSERT_TRUE(quit) << "the exit click was not seen";
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const double connectMs = ms(Clock::time_point(Clock::duration(connectEnded.load())) - quitSeen);
  std::printf("quit during the handshake: the connect ended %.0f ms after the exit was seen; the controller took "
              "%.0f ms; all %.0f ms\n",
              connectMs, ms(done - controllerGoes), ms(done - quitting));
  // The old connect waited out the rest of the endpoint's 3 s.
  EXPECT_LT(connectMs, 1000.0) << "the quit waited for the endpoint";
  EXPECT_LT(ms(done - controllerGoes), 1000.0);
}

}  // namespace

namespace {

// Toasts over an open popup or over the modal connection window: the popup
// stays in front of them and takes its clicks.
class ToastOverPopups : public ConnectFromThePopup {
 protected:
  // Six system-event toasts, stacked up the bottom right corner, faded in
  // (raised under an open popup: drawn).
  void raiseToasts(bool underOpenPopup = false) {
    for (int i = 0; i < 6; ++i)
      tb::pushToast(tb::Toast::text(tb::ToastKind::Info, 600000, i18n::tr("Loop Clossure Detected", "mainscene")));
    underOpenPopup ? drawnUnderThePopup() : fadeIn();
  }
  // Those an open popup covers cannot be read: they do not age, and stay at
  // the start of their fade until it closes.
  void drawnUnderThePopup() {
    ASSERT_TRUE(driver_->framesUntil([] {
      const auto queue = tb::toastSnapshot();
      return std::all_of(queue.begin(), queue.end(), [](const tb::Toast& t) { return t.firstShownAt.has_value(); });
    }));
    frames(2);
  }
  void fadeIn() {
    ASSERT_TRUE(driver_->framesUntil(varnel::test::shownToastsFadedIn));
    frames(2);
  }
  static std::vector<ImGuiWindow*> toastWindows() {
    std::vector<ImGuiWindow*> shown;
    for (int i = 0; i < 6; ++i)
      if (ImGuiWindow* w = varnel::test::toastWindowAt(i);
          w && w->Active && !w->Hidden)
        shown.push_back(w);
    return shown;
  }
  // A point of the item that a toast covers, with that toast.
  struct Covered {
    ImVec2 at;
    ImGuiWindow* toast;
  };
  static std::optional<Covered> underAToast(const ui::ProbedItem& item) {
    for (float y = item.minY + 3; y < item.maxY - 3; y += 2)
      for (float x = item.maxX - 3; x > item.minX + 3; x -= 2)
        for (ImGuiWindow* t : toastWindows()) {
          ImRect inner = t->Rect();
          inner.Expand(-3.0f);
          if (inner.Contains(ImVec2(x, y))) return Covered{ImVec2(x, y), t};
        }
    return std::nullopt;
  }
  // The open popup (or modal) window that shows the item.
  static ImGuiWindow* popupShowing(const ui::ProbedItem& item) {
    for (const ImGuiPopupData& p : ImGui::GetCurrentContext()->OpenPopupStack)
      if (p.Window && p.Window->Rect().Contains(ImVec2(item.centreX(), item.centreY()))) return p.Window;
    return nullptr;
  }
  // The item's point under a toast: the popup is drawn over that toast.
  std::optional<ImVec2> coveredPointInFront(const std::string& label) {
    if (!framesUntil([&] { return probe_->find(label).has_value(); }, std::chrono::seconds(5))) {
      ADD_FAILURE() << "not drawn: " << label;
      return std::nullopt;
    }
    frames(3);
    const ui::ProbedItem item = *probe_->find(label);
    const auto covered = underAToast(item);
    if (!covered) {
      ADD_FAILURE() << "no toast over " << label << ": nothing to check";
      return std::nullopt;
    }
    const ImGuiWindow* popup = popupShowing(item);
    EXPECT_NE(popup, nullptr) << label;
    if (popup) {
      EXPECT_GT(displayIndex(popup), displayIndex(covered->toast)) << label << ": the toast hides it";
    }
    return covered->at;
  }
  // The cross of a toast, at the right end of its first line.
  static ImVec2 crossOf(const ImGuiWindow* t) {
    const float half = ImGui::GetFrameHeight() * 0.5f;
    return ImVec2(t->Pos.x + t->Size.x - t->WindowPadding.x - half, t->Pos.y + t->WindowPadding.y + half);
  }
};

// Mend: a toast was brought in front of the open language popup and took the
// click meant for the item under it: the popup closed, the language stayed.
// With toasts raised before the popup opens and while it is open, the item
// under a toast is drawn in front of it and takes the click; once the popup
// is closed a toast's cross works again.
TEST_F(ToastOverPopups, ALanguageItemUnderAToastTakesTheClick) {
  translator_->setDetectedLocale("en-US");
  DiscoveryRemote remote;
  start(&remote);
  clickItem("Cancel");  // the connection window opened at start
  struct Case {
    bool toastsFirst;
    const char* from;
    const char* item;
    const char* locale;
  };
  for (const Case c : {Case{true, "en-US", "简体中文", "zh-CN"}, Case{false, "zh-CN", "自动检测（English）", "en-US"}}) {
    SCOPED_TRACE(c.item);
    ASSERT_TRUE(translator_->setLocale(c.from));
    if (c.toastsFirst) raiseToasts();
    clickToolbar(scene_->lowerToolbar(), "locale");
    if (!c.toastsFirst) raiseToasts(true);
    const auto at = coveredPointInFront(c.item);
    ASSERT_TRUE(at);
    screenshot(std::string("language-under-toasts-") + c.locale);
    clickAt(at->x, at->y);
    EXPECT_EQ(translator_->currentLocale(), c.locale);
    EXPECT_FALSE(scene_->windows().languages->isVisible());
    tb::clearToasts();
  }
  tb::pushToast(tb::Toast::text(tb::ToastKind::Info, 600000, "closed by its cross"));
  fadeIn();
  ASSERT_EQ(toastWindows().size(), 1u);
  const ImVec2 cross = crossOf(toastWindows().front());
  clickAt(cross.x, cross.y);
  EXPECT_EQ(tb::toastCount(), 0u) << "the toast's cross takes no click";
}

// Mend: at 1024 x 700 at display scale 2 a failed connect's toast covered
// the right third of the address field, and clicks there went nowhere (the
// modal drops clicks on other windows). Now the click puts the caret there:
// typed text lands in the field. The toast is the start-up connect's (a
// failure the open window says gets none), standing as the user opens the
// window to try again.
TEST_F(ToastOverPopups, TheAddressFieldUnderAFailedConnectsToastTakesTheClick) {
  ::setenv("VARNEL_DPI_SCALE", "2", 1);
  options_.targetAddress = "127.0.0.1";
  options_.port = static_cast<std::uint32_t>(varnel::testing::closedLoopbackPort());
  VarnelRemoteClientImpl remote;
  start(&remote, 1024, 700);
  ASSERT_TRUE(framesUntil([&] { return toastWith("Cannot connect"); }, std::chrono::seconds(10)));
  clickToolbar(scene_->upperToolbar(), "connect");
  ASSERT_TRUE(framesUntil([&] { return connection().isVisible(); }, std::chrono::seconds(5)));
  drawnUnderThePopup();
  const auto at = coveredPointInFront("manual_input");
  ASSERT_TRUE(at);
  screenshot("address-under-toast-1024x700-scale2");
  clickAt(at->x, at->y);
  driver_->retype("10.1.2.3");
  framesUntil([&] { return std::string(connection().data()->manualInput) == "10.1.2.3"; }, std::chrono::seconds(5));
  EXPECT_STREQ(connection().data()->manualInput, "10.1.2.3") << "typed keys missed the field";
}

// Mend: at 800 x 500 at display scale 2 the list of discovered devices took
// the connection window's height, and Connect and Cancel could be reached
// only by scrolling the window. The list gives up height first, down to a
// few rows, and scrolls within itself: the buttons show and take a click.
TEST_F(PopupWindows, TheConnectionWindowShowsItsButtonsWithoutScrolling) {
  DiscoveryRemote remote;
  for (int i = 0; i < 12; ++i) {
    ServerKey key{};
    key[0] = static_cast<std::uint8_t>(i + 1);
    remote.controller.servers[key] = {{"tcp", "10.0.0." + std::to_string(i + 1), 7447}};
  }
  struct Case {
    const char* scale;
    int width, height;
  };
  for (const Case c : {Case{"2", 800, 500}, Case{"1", 1200, 750}, Case{"2", 1200, 750}}) {
    for (const char* locale : {"en-US", "zh-CN"}) {
      const std::string name =
          std::to_string(c.width) + "x" + std::to_string(c.height) + "-scale" + c.scale + "-" + locale;
      SCOPED_TRACE(name);
      ::setenv("VARNEL_DPI_SCALE", c.scale, 1);
      options_.locale = locale;
      start(&remote, c.width, c.height);
      const std::string connect = i18n::tr("connect", "common"), cancel = i18n::tr("cancel", "common");
      ASSERT_TRUE(framesUntil([&] { return probe_->find(cancel).has_value(); }, std::chrono::seconds(5)));
      frames(5);
      const ImGuiWindow* popup = ImGui::FindWindowByName(connection().title().c_str());
      ASSERT_NE(popup, nullptr);
      EXPECT_LT(popup->ScrollMax.y, 1.0f) << "the window scrolls";
      const ImRect inner = popup->InnerClipRect;
      for (const std::string& label : {connect, cancel}) {
        const ui::ProbedItem b = *probe_->find(label);
        EXPECT_TRUE(inner.Contains(ImRect(b.minX, b.minY, b.maxX, b.maxY))) << label << " cut or out of view";
      }
      const auto list = probe_->find("discovered list");
      ASSERT_TRUE(list);
      EXPECT_GE(list->maxY - list->minY, 2 * ImGui::GetTextLineHeightWithSpacing()) << "the list left too small";
      const ImGuiWindow* listWindow = nullptr;
      for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->ParentWindow == popup && w->Active && (w->Flags & ImGuiWindowFlags_ChildWindow)) listWindow = w;
      ASSERT_NE(listWindow, nullptr);
      EXPECT_GT(listWindow->ScrollMax.y, 0.0f) << "twelve devices fit: nothing shows the list scrolls";
      screenshot("connection-buttons-" + name);
      clickItem(cancel);
      EXPECT_TRUE(framesUntil([&] { return !connection().isVisible(); }, std::chrono::seconds(5)))
          << "Cancel took no click";
      shutdownScene();
    }
  }
}

}  // namespace

namespace {

// Mend: Escape left a toolbar's menu open. Each menu opened from its button
// closes at Escape, with no item chosen: the options, the language and the
// windows open (the status panel) stay as they were, and the next Escape,
// with no menu open, changes nothing either.
TEST_F(PopupWindows, EscapeClosesEachToolbarMenuAndNothingElse) {
  DiscoveryRemote remote;
  start(&remote);
  clickItem("Cancel");  // the connection window opened at start
  ASSERT_TRUE(framesUntil([&] { return !connection().isVisible(); }, kEffectWait));
  clickToolbar(scene_->upperToolbar(), "fetchstat");
  ASSERT_TRUE(framesUntil([&] { return scene_->windows().fetchStatistics->isVisible(); }, kEffectWait));
  auto shownWindows = [&] {
    std::vector<std::string> shown;
    for (const auto& w : scene_->container()->windows())
      if (w->isVisible()) shown.push_back(w->title());
    return shown;
  };
  const std::vector<std::string> before = shownWindows();
  const auto stamp = scene_->options().changeStamp;
  const std::string locale = translator_->currentLocale();
  auto nothingElse = [&](const std::string& after) {
    EXPECT_EQ(shownWindows(), before) << "the windows shown changed after " << after;
    EXPECT_EQ(scene_->options().changeStamp, stamp) << "an option changed after " << after;
    EXPECT_EQ(translator_->currentLocale(), locale) << "the language changed after " << after;
  };
  for (const ToolbarMenu& m : toolbarMenus()) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(openMenu(m)) << m.name << " did not open";
    frames(5);
    xdo("key Escape");
    EXPECT_TRUE(framesUntil([&] { return !m.window->isVisible(); }, kEffectWait)) << "Escape left it open";
    frames(10);
    EXPECT_FALSE(m.window->isVisible()) << "it opened again";
    EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
    nothingElse(std::string("Escape in the ") + m.name);
  }
  xdo("key Escape");
  frames(10);
  nothingElse("Escape with no menu open");
}

}  // namespace

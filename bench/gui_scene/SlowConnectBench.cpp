// The UI thread's frames while a connect waits for the device: the
// simulated device answers the calibration query 3 s late, the user pressed
// Connect in the window, and the program keeps drawing (the main scene with
// the info overlay and the connection popup; software renderer under Xvfb).
// Its peer in the same run: the worst frame of as long a stretch with no
// connect under way. Then the same for the connect to a target named on the
// command line, from the start on, and the time a quit takes while that
// connect waits in the session handshake of an endpoint that never answers.
//
// Figures: the longest frame (wall time on the UI thread) during the slow
// connect from the window, during the idle stretch and during the start-up
// connect (after the program's first frame, the one-time font atlas swap
// left out); the start itself; the quit during the handshake (the windows,
// then the controller, as at the program's end; the front end's end includes
// waiting for its font atlas bake) and, of it, the time until the connect
// has ended.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/gui_scene/SceneBenchSupport.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/windows/ConnectionSelectionWindow.h"
#include "gui/windows/ItemProbe.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "tests/support/LoopbackPorts.h"
#include "tools/devicesim/DeviceSim.h"

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace sim = qz::varnelcore::tools::devicesim;
using varnel::bench::Clock;
using varnel::bench::msSince;
using varnel::bench::postMouse;

namespace {

constexpr auto kCalibrationDelay = std::chrono::milliseconds(3000);

struct FrameTimes {
  double worstMs = 0;
  double medianMs = 0;
  double worstAtMs = 0;  // when the worst frame began, from the start of the run
  std::size_t frames = 0;
};

// Runs frames until done() or the time is up; their wall times. With
// skipAtlasSwap the frame that swaps in the full font atlas is not counted.
template <typename Done>
FrameTimes frameTimes(IrrVisualFrontEndImpl& frontEnd, std::chrono::milliseconds limit, Done done,
                      bool skipAtlasSwap = false) {
  std::vector<double> ms;
  FrameTimes t;
  const auto start = Clock::now();
  const auto end = start + limit;
  while (Clock::now() < end && !done()) {
    const bool glyphs = frontEnd.fullGlyphs();
    const auto t0 = Clock::now();
    if (!frontEnd.runFrame()) break;
    if (skipAtlasSwap && glyphs != frontEnd.fullGlyphs()) continue;
    ms.push_back(msSince(t0));
    if (ms.back() >= t.worstMs) {
      t.worstMs = ms.back();
      t.worstAtMs = std::chrono::duration<double, std::milli>(t0 - start).count();
    }
  }
  t.frames = ms.size();
  if (ms.empty()) return t;
  std::sort(ms.begin(), ms.end());
  t.worstMs = ms.back();
  t.medianMs = ms[ms.size() / 2];
  return t;
}

struct StartUp {
  std::unique_ptr<VarnelRemoteClientImpl> remote;
  std::unique_ptr<IrrVisualFrontEndImpl> frontEnd;
  MainScene* scene = nullptr;
  double startMs = 0;  // attaching the client: the scene's init
};

// A front end whose scene connects to the target at once, as the program
// does with a target on its command line.
StartUp startWithTarget(AppOptions& options, int port) {
  options.targetAddress = "127.0.0.1";
  options.port = static_cast<std::uint32_t>(port);
  StartUp s;
  s.remote = std::make_unique<VarnelRemoteClientImpl>();
  s.frontEnd = std::make_unique<IrrVisualFrontEndImpl>(&options);
  s.frontEnd->setTestHooks(TestHooks{});
  if (!s.frontEnd->init(1200, 750, false)) return {};
  VarnelRemoteClientImpl* remoteRaw = s.remote.get();
  MainScene** scene = &s.scene;
  s.frontEnd->setSceneFactory([remoteRaw, scene](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
    auto made = std::make_shared<MainScene>(client, &fe, remoteRaw);
    *scene = made.get();
    return made;
  });
  const auto t0 = Clock::now();
  s.frontEnd->attachClient(nullptr);
  s.startMs = msSince(t0);
  return s;
}

// Frames from the start until the connect is over; the first frame and the
// frame of the font atlas swap are not counted.
FrameTimes startUpFrames(StartUp& s, Controller& controller, std::chrono::milliseconds limit) {
  // The program's first frame (GL state, textures, the GUI's first layout)
  // is slow with or without a connect: the front end's benchmark has it.
  s.frontEnd->runFrame();
  return frameTimes(
      *s.frontEnd, limit, [&] { return !controller.isConnecting() && controller.isConnected(); }, true);
}

}  // namespace

int main() {
  if (!varnel::bench::readyForSceneBench()) return 1;

  sim::DeviceSimOptions deviceOptions;
  deviceOptions.port = 0;
  std::string error;
  auto device = sim::DeviceSim::start(deviceOptions, &error);
  if (!device) {
    std::fprintf(stderr, "simulated device: %s\n", error.c_str());
    return 1;
  }
  device->setFault("query/vslam/calib_info", sim::Fault::delayBy(kCalibrationDelay));

  ui::ScopedItemProbe probe;
  AppOptions options;
  options.localeAutoDetect = false;
  auto remote = std::make_unique<VarnelRemoteClientImpl>();
  auto frontEnd = varnel::bench::openFrontEnd(options);
  if (!frontEnd) return 1;
  MainScene* scene = nullptr;
  VarnelRemoteClientImpl* remoteRaw = remote.get();
  frontEnd->setSceneFactory([&](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
    auto s = std::make_shared<MainScene>(client, &fe, remoteRaw);
    scene = s.get();
    return s;
  });
  frontEnd->attachClient(nullptr);  // no target: the connection popup opens
  auto& window = static_cast<ui::ConnectionSelectionWindow&>(*scene->windows().connection);
  const std::string address = "127.0.0.1:" + std::to_string(device->port());
  std::snprintf(window.data()->manualInput, sizeof window.data()->manualInput, "%s", address.c_str());
  window.data()->useManual = true;
  window.data()->useDiscovered = false;
  for (int i = 0; i < 30; ++i) frontEnd->runFrame();
  // The one-time swap to the full font atlas is not part of either figure.
  for (int i = 0; i < 100000 && !frontEnd->fullGlyphs(); ++i) frontEnd->runFrame();

  const FrameTimes idle = frameTimes(*frontEnd, kCalibrationDelay, [] { return false; });

  // Translated when the program's translator is installed, else the key.
  auto button = probe->find("Connect");
  if (!button) button = probe->find("common.connect");
  if (!button) {
    std::fprintf(stderr, "the Connect button was not drawn\n");
    return 1;
  }
  const int x = static_cast<int>(button->centreX()), y = static_cast<int>(button->centreY());
  postMouse(*frontEnd, irr::EMIE_MOUSE_MOVED, x, y, false);
  for (int i = 0; i < 3; ++i) frontEnd->runFrame();
  postMouse(*frontEnd, irr::EMIE_LMOUSE_PRESSED_DOWN, x, y, true);
  for (int i = 0; i < 3; ++i) frontEnd->runFrame();
  postMouse(*frontEnd, irr::EMIE_LMOUSE_LEFT_UP, x, y, false);
  const auto pressed = Clock::now();
  Controller* controller = remote->getController();
  const FrameTimes connecting = frameTimes(*frontEnd, kCalibrationDelay * 4, [&] {
    return controller->isConnected() && !window.data()->connecting;
  });
  const double connectMs = msSince(pressed);
  const bool connected = controller->isConnected();
  frontEnd->shutdown();
  frontEnd.reset();
  remote.reset();
  if (!connected) {
    std::fprintf(stderr, "the connect did not succeed\n");
    return 1;
  }

  // The target on the command line, the same late device.
  AppOptions startOptions;
  startOptions.localeAutoDetect = false;
  StartUp late = startWithTarget(startOptions, device->port());
  if (!late.frontEnd) {
    std::fprintf(stderr, "front end init failed\n");
    return 1;
  }
  Controller& lateController = *late.remote->getController();
  const FrameTimes startUp = startUpFrames(late, lateController, kCalibrationDelay * 4);
  const bool startUpConnected = lateController.isConnected();
  late.frontEnd->shutdown();
  late.frontEnd.reset();
  late.remote.reset();
  if (!startUpConnected) {
    std::fprintf(stderr, "the start-up connect did not succeed\n");
    return 1;
  }

  // A target that takes the connection and never answers the handshake
  // (3 s per endpoint): quit while the connect waits there.
  int silentPort = 0;
  const int silent = varnel::testing::boundLoopbackSocket(4, silentPort);
  AppOptions silentOptions;
  silentOptions.localeAutoDetect = false;
  StartUp stuck = startWithTarget(silentOptions, silentPort);
  if (!stuck.frontEnd) {
    std::fprintf(stderr, "front end init failed\n");
    return 1;
  }
  for (int i = 0; i < 10; ++i) stuck.frontEnd->runFrame();
  const bool inHandshake = stuck.remote->getController()->isConnecting();
  // The connect's own end, seen from beside: the front end's end also waits
  // for its font atlas bake.
  std::shared_ptr<ui::ConnectionSelectionWindow::DataBlob> blob =
      static_cast<ui::ConnectionSelectionWindow&>(*stuck.scene->windows().connection).data();
  std::atomic<Clock::rep> connectEnded{0};
  std::thread watcher([&] {
    while (blob->connecting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    connectEnded = Clock::now().time_since_epoch().count();
  });
  const auto quitting = Clock::now();
  stuck.frontEnd->shutdown();
  stuck.frontEnd.reset();
  stuck.remote.reset();
  const double quitMs = msSince(quitting);
  watcher.join();
  const double quitConnectMs =
      std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(connectEnded.load())) - quitting)
          .count();
  ::close(silent);
  if (!inHandshake) {
    std::fprintf(stderr, "the handshake was over before the quit\n");
    return 1;
  }
  std::printf("connect took %.0f ms (calibration reply %lld ms late)\n", connectMs,
              static_cast<long long>(kCalibrationDelay.count()));
  std::printf("idle: %zu frames, median %.1f ms; connecting: %zu frames, median %.1f ms, worst at %.0f ms after "
              "Connect\n",
              idle.frames, idle.medianMs, connecting.frames, connecting.medianMs, connecting.worstAtMs);
  std::printf("start-up connect: start %.0f ms, then %zu frames, median %.1f ms, worst at %.0f ms\n", late.startMs,
              startUp.frames, startUp.medianMs, startUp.worstAtMs);
  std::printf("quit during the handshake: the connect ended %.0f ms after the quit began\n", quitConnectMs);
  std::printf("BENCH ui_frame_max_idle %.1f ms target < 50\n", idle.worstMs);
  std::printf("BENCH ui_frame_max_during_slow_connect %.1f ms target < 50\n", connecting.worstMs);
  std::printf("BENCH ui_start_with_slow_target %.0f ms target < 1000\n", late.startMs);
  std::printf("BENCH ui_frame_max_during_startup_connect %.1f ms target < 200\n", startUp.worstMs);
  std::printf("BENCH quit_during_handshake %.0f ms target < 1000\n", quitMs);
  std::printf("BENCH connect_end_at_quit_during_handshake %.0f ms target < 100\n", quitConnectMs);
  return 0;
}

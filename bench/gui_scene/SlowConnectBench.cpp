// The UI thread's frames while a connect from the connection window waits
// for the device: the simulated device answers the calibration query 3 s
// late, the user pressed Connect in the window, and the program keeps
// drawing (the main scene with the info overlay and the connection popup;
// software renderer under Xvfb). Its peer in the same run: the worst frame
// of as long a stretch with no connect under way.
//
// Figures: the longest frame (wall time on the UI thread) during the slow
// connect, and during the idle stretch.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/windows/ConnectionSelectionWindow.h"
#include "gui/windows/ItemProbe.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "tools/devicesim/DeviceSim.h"

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace sim = qz::varnelcore::tools::devicesim;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kCalibrationDelay = std::chrono::milliseconds(3000);

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct FrameTimes {
  double worstMs = 0;
  double medianMs = 0;
  double worstAtMs = 0;  // when the worst frame began, from the start of the run
  std::size_t frames = 0;
};

// Runs frames until done() or the time is up; their wall times.
template <typename Done>
FrameTimes frameTimes(IrrVisualFrontEndImpl& frontEnd, std::chrono::milliseconds limit, Done done) {
  std::vector<double> ms;
  FrameTimes t;
  const auto start = Clock::now();
  const auto end = start + limit;
  while (Clock::now() < end && !done()) {
    const auto t0 = Clock::now();
    if (!frontEnd.runFrame()) break;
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

void postMouse(IrrVisualFrontEndImpl& frontEnd, irr::EMOUSE_INPUT_EVENT what, int x, int y, bool leftDown) {
  irr::SEvent e{};
  e.EventType = irr::EET_MOUSE_INPUT_EVENT;
  e.MouseInput.Event = what;
  e.MouseInput.X = x;
  e.MouseInput.Y = y;
  e.MouseInput.ButtonStates = leftDown ? irr::EMBSM_LEFT : 0;
  frontEnd.device()->postEventFromUser(e);
}

}  // namespace

int main() {
  ::setenv("VARNEL_SCOUTING", "off", 1);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X display: run under xvfb-run\n");
    return 1;
  }
  if (const char* root = std::getenv("VARNEL_SOURCE_DIR")) std::filesystem::current_path(root);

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
  auto frontEnd = std::make_unique<IrrVisualFrontEndImpl>(&options);
  frontEnd->setTestHooks(TestHooks{});
  if (!frontEnd->init(1200, 750, false)) {
    std::fprintf(stderr, "front end init failed (no X display?)\n");
    return 1;
  }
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
  std::printf("connect took %.0f ms (calibration reply %lld ms late)\n", connectMs,
              static_cast<long long>(kCalibrationDelay.count()));
  std::printf("idle: %zu frames, median %.1f ms; connecting: %zu frames, median %.1f ms, worst at %.0f ms after "
              "Connect\n",
              idle.frames, idle.medianMs, connecting.frames, connecting.medianMs, connecting.worstAtMs);
  std::printf("BENCH ui_frame_max_idle %.1f ms target < 50\n", idle.worstMs);
  std::printf("BENCH ui_frame_max_during_slow_connect %.1f ms target < 50\n", connecting.worstMs);
  return 0;
}

// The program's end when the exit button is clicked while a map save runs
// against a device whose command port answers 2 s late and which leaves the
// end of the session unanswered, and while a 2D map generation waits for
// key frames that do not come (software renderer under Xvfb). Ended as the
// program ends: frames until the quit, the front end, the remote client.
//
// Figures: from the click to the front end's end (the window is taken off
// the screen first thing there) and to the remote client's end (the save's
// stop, the end the device owes written to the state file).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gui/client/RemoteClient.h"
#include "bench/gui_scene/SceneBenchSupport.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/windows/ComapExporterWindow.h"
#include "gui/windows/MapMgrWindow.h"
#include "platform/ScriptedFileDialogs.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "tools/devicesim/DeviceSim.h"

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace sim = qz::varnelcore::tools::devicesim;
namespace fs = std::filesystem;
using varnel::bench::Clock;
using varnel::bench::msSince;
using varnel::bench::clickExit;
using varnel::bench::framesUntil;

int main() {
  if (!varnel::bench::readyForSceneBench()) return 1;
  const fs::path dir = fs::temp_directory_path() / ("varnel-exit-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  sim::DeviceSimOptions deviceOptions;
  deviceOptions.port = 0;
  deviceOptions.prebuiltMaps = 1;
  deviceOptions.prebuiltKeyFrames = 80;
  deviceOptions.prebuiltMapPoints = 800;
  deviceOptions.precomputeScans = true;
  deviceOptions.images = false;
  deviceOptions.commandPort = 0;
  deviceOptions.commandPortReplyDelay = std::chrono::milliseconds(2000);
  std::string error;
  auto device = sim::DeviceSim::start(deviceOptions, &error);
  if (!device) {
    std::fprintf(stderr, "simulated device: %s\n", error.c_str());
    return 1;
  }
  device->holdStorageEndReplies(true);
  auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  platform::setFileDialogs(dialogs);

  AppOptions options;
  options.localeAutoDetect = false;
  options.targetAddress = "127.0.0.1";
  options.port = device->port();
  std::shared_ptr<RemoteClient> client = RemoteClient::create();
  Controller& controller = *client->getClient()->getController();
  controller.keepOpenSessionsIn(dir / "open-map-sessions");
  auto* sessions = controller.getMapStorageController();
  dynamic_cast<StreamingMapStorageRemoteControllerImpl&>(*sessions).setCommandPort(device->commandPort());
  auto frontEnd = varnel::bench::openFrontEnd(options);
  if (!frontEnd) return 1;
  MainScene* scene = varnel::bench::attachConnectedScene(*frontEnd, client);
  if (!scene) return 1;

  // The generation waits for the key frames of an emptied store.
  MapObjectStore& store = *client->getClient()->getDataProvider()->getMapObjectStore();
  device->setFault("query/vslam/kf_info", sim::Fault::silence());
  store.clear();
  framesUntil(*frontEnd, std::chrono::seconds(30), [&] { return store.getStatistics().totalKeyFrames > 0; });
  {
    auto& exporter = static_cast<ui::ComapExporterWindow&>(*scene->windows().comapExporter);
    exporter.exportMode = 1;
    dialogs->pushAnswer(dir / "floor");
    exporter.generate();
  }
  dialogs->pushAnswer(dir / "kept");
  static_cast<ui::MapMgrWindow&>(*scene->windows().mapManager).onStartStreamingSave();
  if (!framesUntil(*frontEnd, std::chrono::seconds(30), [&] { return device->storageSessionOpen(); })) {
    std::fprintf(stderr, "the save did not begin\n");
    return 1;
  }
  for (int i = 0; i < 10; ++i) frontEnd->runFrame();

  clickExit(*frontEnd);
  const auto clicked = Clock::now();
  for (int i = 0; i < 100 && frontEnd->runFrame(); ++i) {
  }
  const bool saving = sessions->isSessionActive();
  frontEnd->shutdown();
  const double frontEndMs = msSince(clicked);
  client->releaseClient();
  const double endedMs = msSince(clicked);
  frontEnd.reset();
  client.reset();
  platform::setFileDialogs(nullptr);
  fs::remove_all(dir);
  if (!saving) {
    std::fprintf(stderr, "the save was over before the exit\n");
    return 1;
  }
  std::printf("exit during a save: front end ended %.0f ms, everything %.0f ms after the click\n", frontEndMs, endedMs);
  std::printf("BENCH exit_during_save_ms %.0f ms target < 1000\n", frontEndMs);
  std::printf("BENCH exit_during_save_all_ended_ms %.0f ms target < 2500\n", endedMs);
  return 0;
}

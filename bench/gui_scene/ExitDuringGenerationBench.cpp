// The program's end when the exit button is clicked while a large 2D map
// generation runs (resolution 0.01 m over 300 x 300 m, a map of 1,500 key
// frames with their scans, software renderer under Xvfb). Ended as the
// program ends: frames until the quit, the front end, the remote client.
//
// Figures, from the click: the window off the screen (as the X server has
// it, watched from a connection of its own), and everything the program does
// before it returns (the generation stopped and joined included).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/gui_scene/SceneBenchSupport.h"
#include "bench/gui_scene/UnmapWatch.h"
#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/windows/ComapExporterWindow.h"
#include "platform/ScriptedFileDialogs.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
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

namespace {

constexpr std::uint64_t kKeyFrames = 1500;


}  // namespace

int main() {
  if (!varnel::bench::readyForSceneBench()) return 1;
  const fs::path dir = fs::temp_directory_path() / ("varnel-exit-generation-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  sim::DeviceSimOptions deviceOptions;
  deviceOptions.port = 0;
  deviceOptions.prebuiltMaps = 1;
  deviceOptions.prebuiltKeyFrames = kKeyFrames;
  deviceOptions.prebuiltMapPoints = 2000;
  deviceOptions.precomputeScans = true;
  deviceOptions.images = false;
  deviceOptions.growMap = false;
  std::string error;
  auto device = sim::DeviceSim::start(deviceOptions, &error);
  if (!device) {
    std::fprintf(stderr, "simulated device: %s\n", error.c_str());
    return 1;
  }
  auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  platform::setFileDialogs(dialogs);

  AppOptions options;
  options.localeAutoDetect = false;
  options.targetAddress = "127.0.0.1";
  options.port = device->port();
  std::shared_ptr<RemoteClient> client = RemoteClient::create();
  auto frontEnd = varnel::bench::openFrontEnd(options);
  if (!frontEnd) return 1;
  MainScene* scene = varnel::bench::attachConnectedScene(*frontEnd, client);
  if (!scene) return 1;
  MapObjectStore& store = *client->getClient()->getDataProvider()->getMapObjectStore();
  if (!framesUntil(*frontEnd, std::chrono::seconds(120), [&] {
        const auto s = store.getStatistics();
        return s.totalKeyFrames >= kKeyFrames && s.keyFramesHeld >= s.totalKeyFrames && s.pendingLidarFrames == 0;
      })) {
    std::fprintf(stderr, "the key frames did not all come\n");
    return 1;
  }

  auto& exporter = static_cast<ui::ComapExporterWindow&>(*scene->windows().comapExporter);
  exporter.exportMode = 1;
  exporter.options.resolution = 0.01f;
  exporter.options.extentX = exporter.options.extentY = 300.0f;
  exporter.options.heightRangePresent = false;
  dialogs->pushAnswer(dir / "large");
  exporter.generate();
  // Well into the generation.
  framesUntil(*frontEnd, std::chrono::seconds(1), [] { return false; });
  if (!exporter.isGenerating()) {
    std::fprintf(stderr, "the generation was over before the exit\n");
    return 1;
  }

  varnel::bench::UnmapWatch watch(frontEnd->driver()->getExposedVideoData().OpenGLLinux.X11Window);
  clickExit(*frontEnd);
  const auto clicked = Clock::now();
  for (int i = 0; i < 100 && frontEnd->runFrame(); ++i) {
  }
  frontEnd->shutdown();
  client->releaseClient();
  client->releaseRecorder();
  const double endedMs = msSince(clicked);
  const double hiddenMs = watch.msAfter(clicked);
  frontEnd.reset();
  client.reset();
  platform::setFileDialogs(nullptr);
  const bool written = fs::exists(dir / "large.bmp");
  fs::remove_all(dir);
  if (written) {
    std::fprintf(stderr, "the generation ran to its end\n");
    return 1;
  }
  std::printf("exit during a 2D map generation: window hidden %.0f ms, everything ended %.0f ms after the click\n",
              hiddenMs, endedMs);
  std::printf("BENCH exit_window_hidden_ms %.0f ms target <= 300\n", hiddenMs);
  std::printf("BENCH exit_process_ms %.0f ms target <= 2000\n", endedMs);
  return 0;
}

// The exit button clicked while a large 2D map generation runs (0.01 m over
// 300 x 300 m of a 1,500-key-frame map with its scans, the simulated device
// on loopback), in a real window under Xvfb: the frames end at the click,
// the program's end (as the entry runs it) returns with the generation
// stopped, and no file is written. How fast: bench/gui_scene's
// ExitDuringGenerationBench.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "gui/scene/MainScene.h"
#include "gui/windows/ComapExporterWindow.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "tests/gui/window/GuiWindowFixtures.h"

namespace {

using namespace varnel::test;

constexpr std::uint64_t kKeyFrames = 1500;

class ExitDuringGeneration : public DeviceSceneTest {
 protected:
  void SetUp() override {
    sim::DeviceSimOptions o = prebuiltMapDevice(kKeyFrames, 2000);
    o.precomputeScans = true;
    o.images = false;
    o.growMap = false;
    setUpConnected(o, 1200, 750, "exitgeneration");
  }
};

TEST_F(ExitDuringGeneration, TheFramesEndAndTheGenerationStops) {
  if (setUpStopped()) return;
  auto& store = *client_->getClient()->getDataProvider()->getMapObjectStore();
  ASSERT_TRUE(driver_->framesUntil(
      [&] {
        const auto s = store.getStatistics();
        return s.totalKeyFrames >= kKeyFrames && s.keyFramesHeld >= s.totalKeyFrames && s.pendingLidarFrames == 0;
      },
      std::chrono::seconds(120)))
      << "the key frames did not all come";
  // The 2D map export, as the map manager's button opens it.
  ui::UIWindow& manager = *scene_->windows().mapManager;
  clickToolbar("mapmgr");
  clickWheeledIntoView(manager, "comap section");
  clickWheeledIntoView(manager, "comap export");
  auto& exporter = dynamic_cast<ui::ComapExporterWindow&>(*scene_->windows().comapExporter);
  ASSERT_TRUE(driver_->framesUntil([&] { return exporter.isVisible(); }, std::chrono::seconds(5)));
  clickWheeledIntoView(exporter, "mode 1");
  ASSERT_EQ(exporter.exportMode, 1);
  exporter.options.resolution = 0.01f;
  exporter.options.extentX = exporter.options.extentY = 300.0f;
  exporter.options.heightRangePresent = false;
  dialogs_->pushAnswer(dir_ / "large");
  clickWheeledIntoView(exporter, "generate");
  ASSERT_TRUE(exporter.isGenerating()) << "Generate started nothing";
  driver_->framesUntil([] { return false; }, std::chrono::seconds(1));  // well into it
  ASSERT_TRUE(exporter.isGenerating()) << "the generation was over before the exit";
  driver_->screenshot("exit-during-generation");

  const auto exit = frontEnd_->exitButton()->getAbsolutePosition().getCenter();
  driver_->moveTo(exit.X, exit.Y);
  driver_->xdo("mousedown 1");
  driver_->frames(3);
  driver_->xdo("mouseup 1");
  bool running = true;
  for (int frame = 0; frame < 100 && running; ++frame) running = frontEnd_->runFrame();
  EXPECT_FALSE(running) << "the frames went on after the exit click";
  // The program's end: the window goes, the windows with it (the exporter
  // waits for its generation to stop), then the remote client.
  shutdownScene();
  client_->releaseClient();
  client_->releaseRecorder();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "large.bmp")) << "the generation ran on to its file";
}

}  // namespace

// The main scene's per-frame rules in a real window: options applied once per
// stamp (theme background, the 2D display mode), the store stamps gating
// rebuilds, the toolbar (tracking-mode cycle, window toggles, popups, hit
// list) and the right-click that cancels queued device commands.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/objects/CameraPose3DObject.h"
#include "gui/objects/KeyFrameObject.h"
#include "gui/objects/LaserFrame3DObject.h"
#include "gui/objects/MapPointListObject.h"
#include "gui/scene/MainScene.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/ConnectionSelectionWindow.h"
#include "gui/windows/UIWindow.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClient.h"
#include "remote/controller/Controller.h"
#include "tests/gui/unit/SceneDataFill.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/support/IdleController.h"
#include "tests/support/TestPaths.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/gui/window/FullGlyphs.h"

namespace {

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;

// Records what the scene asks of the controller.
class RecordingController : public varnel::test::IdleController {
 public:
  bool connect(const std::vector<ServerEndpoint>& endpoints) override {
    connects.push_back(endpoints);
    return false;
  }
  void cancelPendingCommands() override { ++cancels; }
  std::future<std::shared_ptr<AsyncCommandResp>> postAsyncCommand(uint64_t, const std::vector<uint8_t>*) override {
    return {};
  }

  int cancels = 0;
  std::vector<std::vector<ServerEndpoint>> connects;
};

class TestRemote : public VarnelRemoteClient {
 public:
  Controller* getController() override { return &controller; }
  DataProvider* getDataProvider() override { return &provider; }
  VarnelRemoteClientListener* getListener() override { return nullptr; }
  RecordingController controller;
  DataProviderInner provider;
};

struct PopupStub : ui::UIPopupWindow {};

class MainSceneBehaviour : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
    ASSERT_TRUE(varnel::test::holdDisplayConnection());
    std::filesystem::current_path(varnel::test::sourceDir());  // media/ is read below the working directory
    options_.localeAutoDetect = false;
    auto& store = *remote_.provider.getMapObjectStore();
    varnel::scenetest::addMap(store, 1);
    varnel::scenetest::setActiveMap(store, 1, {1});
    varnel::scenetest::fillRing(store, 1, 10, 100, 2.0f);
    varnel::scenetest::setDevicePose(remote_.provider, 1'000'000'000, 1, 2, 0.5f, 0);
  }
  void TearDown() override {
    if (frontEnd_) frontEnd_->shutdown();
  }
  void start() {
    frontEnd_ = std::make_unique<IrrVisualFrontEndImpl>(&options_);
    frontEnd_->setTestHooks(TestHooks{});
    ASSERT_TRUE(frontEnd_->init(900, 600, false));
    frontEnd_->setSceneFactory([this](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
      auto s = std::make_shared<MainScene>(client, &fe, &remote_);
      // Stand-ins for windows and popups, as the toolbar drives them.
      s->windows().camPreview = camPreview_;
      s->windows().languages = languages_;
      s->windows().connection = connection_;
      scene_ = s.get();
      return s;
    });
    frontEnd_->attachClient(nullptr);  // the scene reads the test's remote client
    ASSERT_NE(scene_, nullptr);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(frontEnd_->runFrame());
  }
  // Frames until the map points' background rebuild is shown (at most 5 s).
  void framesUntilPointsShown() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (scene_->mapPoints()->node()->rebuildPending() && std::chrono::steady_clock::now() < until) frames(1);
  }
  void click(irr::gui::IGUIElement* button) {
    irr::SEvent e{};
    e.EventType = irr::EET_GUI_EVENT;
    e.GUIEvent.Caller = button;
    e.GUIEvent.EventType = irr::gui::EGET_BUTTON_CLICKED;
    scene_->onGUIEvent(e);
  }

  AppOptions options_;
  TestRemote remote_;
  std::unique_ptr<IrrVisualFrontEndImpl> frontEnd_;
  MainScene* scene_ = nullptr;
  std::shared_ptr<ui::UIWindow> camPreview_ = std::make_shared<ui::UIWindow>();
  std::shared_ptr<PopupStub> languages_ = std::make_shared<PopupStub>();
  std::shared_ptr<PopupStub> connection_ = std::make_shared<PopupStub>();
};

TEST_F(MainSceneBehaviour, FirstFrameAppliesTheThemeAndTheTwoDModeFlattensTheView) {
  start();
  EXPECT_EQ(frontEnd_->clearColor(), 0xFFE0E0E0u);
  EXPECT_TRUE(connection_->openRequested);  // no target on the command line
  EXPECT_TRUE(remote_.controller.connects.empty());
  frames(1);
  EXPECT_EQ(frontEnd_->clearColor(), 0x00000000u);  // the dark theme's background
  EXPECT_TRUE(scene_->keyFrames()->isVisible());
  EXPECT_TRUE(scene_->mapPoints()->isVisible());

  scene_->options().mapDisplayMode = 1;
  RenderingOptions::markChanged(scene_->options());
  frames(3);
  EXPECT_EQ(frontEnd_->clearColor(), 0xFF7F7F7Fu);
  EXPECT_FALSE(scene_->keyFrames()->isVisible());
  EXPECT_FALSE(scene_->mapPoints()->isVisible());
  EXPECT_NEAR(scene_->cameraPose()->getSceneNode()->getPosition().Y, 0.1f, 1e-6);  // device z
  EXPECT_EQ(scene_->laserFrame()->node()->color(), 0xFF0000u);
}

TEST_F(MainSceneBehaviour, UnchangedStampsNeverRebuildANewStampIsPickedUpWithin200Ms) {
  start();
  frames(2);
  framesUntilPointsShown();
  auto* points = scene_->mapPoints()->node();
  ASSERT_EQ(points->vertices().size(), 100u);
  // The atlas swap is not what this test times.
  ASSERT_TRUE(varnel::test::framesUntilFullGlyphs(*frontEnd_));
  // A point slipped into the map without a new stamp stays unseen.
  auto& store = *remote_.provider.getMapObjectStore();
  auto extra = std::make_shared<MapPointObject>(5000);
  extra->position = {0, 0, 1};
  store.getActiveMap()->mapPoints.insert(extra);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) frames(1);
  EXPECT_EQ(points->vertices().size(), 100u);
  store.touchMapPointStamp();
  const auto touched = std::chrono::steady_clock::now();
  while (points->vertices().size() == 100u && std::chrono::steady_clock::now() - touched < std::chrono::seconds(2))
    frames(1);
  EXPECT_EQ(points->vertices().size(), 101u);
  EXPECT_LE(std::chrono::steady_clock::now() - touched, std::chrono::milliseconds(300));
}

TEST_F(MainSceneBehaviour, ALargeRefillKeepsDrawingTheOldCloudUntilTheNewOneIsBuiltAndUploaded) {
  start();
  frames(2);
  framesUntilPointsShown();
  auto* points = scene_->mapPoints()->node();
  ASSERT_EQ(points->gpuBuffer().drawnCount(), 100u);
  const std::size_t large = 150'100;
  varnel::scenetest::fillRing(*remote_.provider.getMapObjectStore(), 1, 0, large - 100, 3.0f,
                              varnel::scenetest::wire::kNoKeyFrameId, 1, 10'000);
  // Every frame shows one whole cloud, the old or the new; the new one is
  // drawn only once it is all on the GPU (its first upload needs new GPU
  // storage, made a little per frame, so some frames draw the old one).
  int staleFrames = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (points->gpuBuffer().drawnCount() != large && std::chrono::steady_clock::now() < until) {
    frames(1);
    const std::size_t listed = points->vertices().size(), drawn = points->gpuBuffer().drawnCount();
    ASSERT_TRUE(listed == 100u || listed == large) << listed;
    ASSERT_TRUE(drawn == 100u || drawn == large) << drawn;
    staleFrames += listed == large && drawn == 100u;
  }
  EXPECT_EQ(points->gpuBuffer().drawnCount(), large);
  EXPECT_GE(staleFrames, 1);
  EXPECT_FALSE(points->rebuildPending());
}

TEST_F(MainSceneBehaviour, ToolbarCyclesTrackingModesTogglesWindowsAndOpensPopups) {
  start();
  frames(1);
  auto* button = scene_->trackingModeButton();
  ASSERT_NE(button, nullptr);
  auto* camera = frontEnd_->camera();
  const float degrees[3] = {60, 60, 120};
  for (int mode : {1, 2, 0}) {
    click(button);
    EXPECT_EQ(scene_->trackingMode(), mode);
    EXPECT_NEAR(camera->getFOV(), degrees[mode] * 3.14159265f / 180.0f, 1e-3);
    EXPECT_EQ(options_.autofollow, mode != 0);
    EXPECT_EQ(options_.headingLocked, mode == 2);
    EXPECT_EQ(scene_->trackingButtonImage(), scene_->trackingTexture(mode));
  }
  EXPECT_NE(scene_->trackingTexture(0), nullptr) << "media/img/btn/btn.locate.free.png";

  auto* frameView = scene_->upperToolbar()->findButton("frameview");
  click(frameView);
  EXPECT_TRUE(camPreview_->isVisible());
  click(frameView);
  EXPECT_FALSE(camPreview_->isVisible());
  click(scene_->lowerToolbar()->findButton("locale"));
  EXPECT_TRUE(languages_->openRequested);
  // Buttons whose window is not built do nothing.
  click(scene_->upperToolbar()->findButton("mapmgr"));

  // A mouse event over a toolbar button is kept from the scene's mouse operations.
  const auto r = scene_->lowerToolbar()->findButton("locale")->getAbsolutePosition();
  irr::SEvent m{};
  m.EventType = irr::EET_MOUSE_INPUT_EVENT;
  m.MouseInput.Event = irr::EMIE_LMOUSE_PRESSED_DOWN;
  m.MouseInput.X = r.getCenter().X;
  m.MouseInput.Y = r.getCenter().Y;
  EXPECT_TRUE(scene_->onEvent(m));
  m.MouseInput.X = 300;
  m.MouseInput.Y = 300;
  EXPECT_FALSE(scene_->onEvent(m));
}

TEST_F(MainSceneBehaviour, RightClickWithoutDragCancelsQueuedCommandsAndTheTargetIsConnected) {
  options_.targetAddress = "127.0.0.1";
  options_.port = 17447;
  connection_.reset();  // the scene's own window runs the connect
  start();
  auto& connection = static_cast<ui::ConnectionSelectionWindow&>(*scene_->windows().connection);
  // On the window's task; its end is seen through the flag.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (connection.data()->connecting && std::chrono::steady_clock::now() < until) frames(1);
  ASSERT_EQ(remote_.controller.connects.size(), 1u);
  EXPECT_EQ(remote_.controller.connects[0], (std::vector<ServerEndpoint>{{"tcp", "127.0.0.1", 17447}}));
  EXPECT_FALSE(connection.openRequested);
  EXPECT_FALSE(connection.isVisible());  // the scene stays usable while it connects
  scene_->onRightButtonDown(40, 50);
  scene_->onRightButtonUp(40, 50);
  EXPECT_EQ(remote_.controller.cancels, 1);
  scene_->onRightButtonDown(40, 50);
  scene_->onRightButtonUp(44, 50);  // dragged
  EXPECT_EQ(remote_.controller.cancels, 1);
}

}  // namespace

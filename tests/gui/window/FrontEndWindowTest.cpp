// The front end in a real window (run under Xvfb): layout of the corner
// widgets, input routing to the GUI, the exit button and the scene, fonts
// (and quitting while they are baked),
// and a back-buffer screenshot whose pixels show the logo, the exit button,
// the axis gizmo and the GUI window (and one that cannot be written).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/core.hpp>

#include "gui/animator/IrrSceneNodeAnimatorForCamera.h"
#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/imgui_binding/FontAtlasBake.h"
#include "StartScene.h"
#include "gui/irr/Irrlicht.h"
#include "gui/toast/Toast.h"
#include "i18n/Translator.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/gui/window/Screenshots.h"
#include "remote/app/AppOptions.h"
#include "tests/support/TestPaths.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestFolder.h"
#include "tests/gui/window/FullGlyphs.h"

namespace {

using namespace varnel::test;

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;

// A scene that records what reaches it.
class RecordingScene : public SceneBase {
 public:
  using SceneBase::SceneBase;
  void onLeftButtonDown(std::int32_t, std::int32_t) override { ++leftDowns; }
  void onLeftButtonUp(std::int32_t, std::int32_t) override { ++leftUps; }
  void onMouseMove(std::int32_t, std::int32_t, std::uint32_t buttons) override { moveButtons.push_back(buttons); }
  void onViewportResize(const Viewport& v) override { lastViewport = v; }
  void renderUI(const Viewport&) override {
    if (!showWindow) return;
    ImGui::SetNextWindowPos(ImVec2(300, 200));
    ImGui::SetNextWindowSize(ImVec2(200, 150));
    ImGui::Begin("capture");
    ImGui::End();
  }
  int leftDowns = 0, leftUps = 0;
  bool showWindow = false;
  std::vector<std::uint32_t> moveButtons;
  Viewport lastViewport;
};

class FrontEndWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
    ASSERT_TRUE(varnel::test::holdDisplayConnection());
    std::filesystem::current_path(varnel::test::sourceDir());  // media/ is read below the working directory
    options_.localeAutoDetect = false;
    frontEnd_ = std::make_unique<IrrVisualFrontEndImpl>(&options_);
    frontEnd_->setTestHooks(TestHooks{});
    ASSERT_TRUE(frontEnd_->init(800, 600, false));
  }
  void TearDown() override {
    if (frontEnd_) frontEnd_->shutdown();
  }
  void useRecordingScene() {
    frontEnd_->setSceneFactory([this](const std::shared_ptr<RemoteClient>&, IrrVisualFrontEndImpl& fe) {
      auto scene = std::make_shared<RecordingScene>(&fe);
      scene_ = scene.get();
      return scene;
    });
    frontEnd_->attachClient(RemoteClient::create());
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(frontEnd_->runFrame());
  }
  // As the engine posts it: the button states are those after the event.
  void post(irr::EMOUSE_INPUT_EVENT kind, int x, int y) {
    switch (kind) {
      case irr::EMIE_LMOUSE_PRESSED_DOWN: held_ |= irr::EMBSM_LEFT; break;
      case irr::EMIE_RMOUSE_PRESSED_DOWN: held_ |= irr::EMBSM_RIGHT; break;
      case irr::EMIE_MMOUSE_PRESSED_DOWN: held_ |= irr::EMBSM_MIDDLE; break;
      case irr::EMIE_LMOUSE_LEFT_UP: held_ &= ~irr::EMBSM_LEFT; break;
      case irr::EMIE_RMOUSE_LEFT_UP: held_ &= ~irr::EMBSM_RIGHT; break;
      case irr::EMIE_MMOUSE_LEFT_UP: held_ &= ~irr::EMBSM_MIDDLE; break;
      default: break;
    }
    irr::SEvent e{};
    e.EventType = irr::EET_MOUSE_INPUT_EVENT;
    e.MouseInput.Event = kind;
    e.MouseInput.X = x;
    e.MouseInput.Y = y;
    e.MouseInput.ButtonStates = held_;
    frontEnd_->device()->postEventFromUser(e);
  }
  void click(int x, int y) {
    post(irr::EMIE_MOUSE_MOVED, x, y);
    post(irr::EMIE_LMOUSE_PRESSED_DOWN, x, y);
    post(irr::EMIE_LMOUSE_LEFT_UP, x, y);
  }

  AppOptions options_;
  std::unique_ptr<IrrVisualFrontEndImpl> frontEnd_;
  RecordingScene* scene_ = nullptr;
  irr::u32 held_ = 0;
};

TEST_F(FrontEndWindow, OpensAtTheRequestedSizeWithCornerWidgetsAndFonts) {
  useRecordingScene();
  frames(2);
  EXPECT_EQ(frontEnd_->viewport(), (Viewport{0, 0, 800, 600}));
  EXPECT_EQ(scene_->lastViewport, frontEnd_->viewport());
  const auto logo = frontEnd_->logo()->getAbsolutePosition();
  EXPECT_EQ(logo.LowerRightCorner.X, 800 - 5);
  EXPECT_EQ(logo.UpperLeftCorner.Y, 5);
  EXPECT_GT(logo.getWidth(), 0) << "media/img/corvane.png not loaded";
  const auto exit = frontEnd_->exitButton()->getAbsolutePosition();
  EXPECT_EQ(exit.UpperLeftCorner.X, 0);
  EXPECT_EQ(exit.LowerRightCorner.Y, 600);
  EXPECT_EQ(exit.getWidth(), 46);
  ASSERT_NE(frontEnd_->mainFont(), nullptr);
  EXPECT_TRUE(frontEnd_->iconsMerged());
  EXPECT_NE(frontEnd_->mainFont()->FindGlyphNoFallback('A'), nullptr);
  EXPECT_NE(frontEnd_->mainFont()->FindGlyphNoFallback(0xF011), nullptr);
  // The ideographs come with the atlas baked off the UI thread.
  ASSERT_TRUE(varnel::test::framesUntilFullGlyphs(*frontEnd_));
  EXPECT_TRUE(frontEnd_->iconsMerged());
  for (ImWchar c : {ImWchar('A'), ImWchar(0x4E2D), ImWchar(0x9F98), ImWchar(0xF011)})
    EXPECT_NE(frontEnd_->mainFont()->FindGlyphNoFallback(c), nullptr) << std::hex << c;
}

TEST_F(FrontEndWindow, ExitButtonEndsTheLoopAndItsClickNeverReachesTheScene) {
  useRecordingScene();
  frames(2);
  click(20, 580);
  EXPECT_TRUE(frontEnd_->quitRequested());
  EXPECT_EQ(scene_->leftDowns, 0);
  EXPECT_EQ(scene_->leftUps, 0);
  EXPECT_FALSE(frontEnd_->runFrame());
}

TEST_F(FrontEndWindow, ClicksElsewhereReachTheSceneButNotWhileTheGuiWantsTheMouse) {
  useRecordingScene();
  frames(2);
  click(600, 400);
  EXPECT_EQ(scene_->leftDowns, 1);
  EXPECT_EQ(scene_->leftUps, 1);
  EXPECT_FALSE(frontEnd_->quitRequested());

  scene_->showWindow = true;
  post(irr::EMIE_MOUSE_MOVED, 350, 250);  // over the GUI window
  frames(3);
  click(350, 250);
  EXPECT_EQ(scene_->leftDowns, 1);
  EXPECT_EQ(scene_->leftUps, 1);
  // The GUI got the click: press and release arrive in separate frames.
  frames(1);
  EXPECT_TRUE(ImGui::GetIO().MouseDown[0]);
  frames(1);
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

TEST_F(FrontEndWindow, MiddleButtonHoldsBothButtonBits) {
  useRecordingScene();
  frames(1);
  post(irr::EMIE_MMOUSE_PRESSED_DOWN, 600, 400);
  EXPECT_EQ(frontEnd_->mouseButtons(), 3u);
  post(irr::EMIE_MOUSE_MOVED, 610, 400);
  ASSERT_FALSE(scene_->moveButtons.empty());
  EXPECT_EQ(scene_->moveButtons.back(), 3u);
  post(irr::EMIE_MMOUSE_LEFT_UP, 610, 400);
  EXPECT_EQ(frontEnd_->mouseButtons(), 0u);
}

TEST_F(FrontEndWindow, ResizingRelaysTheCornersAndTheCameraAspect) {
  useRecordingScene();
  frames(2);
  const unsigned long window = frontEnd_->driver()->getExposedVideoData().OpenGLLinux.X11Window;
  ASSERT_NE(window, 0u);
  ASSERT_EQ(std::system(("xdotool windowsize " + std::to_string(window) + " 700 500").c_str()), 0);
  for (int i = 0; i < 100 && frontEnd_->viewport().width() != 700; ++i) frames(1);
  ASSERT_EQ(frontEnd_->viewport(), (Viewport{0, 0, 700, 500}));
  EXPECT_EQ(scene_->lastViewport, frontEnd_->viewport());
  EXPECT_EQ(frontEnd_->logo()->getAbsolutePosition().LowerRightCorner.X, 700 - 5);
  EXPECT_EQ(frontEnd_->logo()->getAbsolutePosition().UpperLeftCorner.Y, 5);
  EXPECT_EQ(frontEnd_->exitButton()->getAbsolutePosition().LowerRightCorner.Y, 500);
  EXPECT_FLOAT_EQ(frontEnd_->camera()->getAspectRatio(), 700.0f / 500.0f);
}

// The GUI draws every character of the translated texts from its first
// frame on, before the full atlas is in use, and after it.
void expectGlyphsOfEveryTranslation(IrrVisualFrontEndImpl& frontEnd, const i18n::Translator& translator) {
  ASSERT_NE(frontEnd.mainFont(), nullptr);
  EXPECT_FALSE(frontEnd.fullGlyphs());
  std::vector<unsigned> codes;
  for (const std::string& ns : translator.namespaces("zh-CN"))
    for (const auto& entry : *translator.catalogue("zh-CN", ns))
      for (const char* p = entry.second.c_str(); *p;) {
        unsigned c = 0;
        p += ImTextCharFromUtf8(&c, p, nullptr);
        codes.push_back(c);
      }
  ASSERT_GT(codes.size(), 100u);
  auto missing = [&] {
    std::size_t n = 0;
    for (unsigned c : codes) n += frontEnd.mainFont()->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr;
    return n;
  };
  EXPECT_EQ(missing(), 0u) << "at the first frame";
  ASSERT_TRUE(varnel::test::framesUntilFullGlyphs(frontEnd));
  EXPECT_EQ(missing(), 0u) << "with the full atlas";
}

// Language at init: the detected locale is always stored; the options'
// locale wins while auto-detection is off. With Chinese detected, the GUI
// has the glyphs of its Chinese texts from the start.
TEST(FrontEndLanguage, DetectedLocaleIsStoredAndTheOptionsLocaleUsedWithoutAutoDetection) {
  if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
  ASSERT_TRUE(varnel::test::holdDisplayConnection());
  i18n::TranslatorOptions topts;
  topts.localesDir = (varnel::test::sourceDir() / "media/locales/").string();
  auto translator = std::make_shared<i18n::Translator>(topts);
  ASSERT_EQ(translator->supportedLocales(), (std::vector<std::string>{"en-US", "zh-CN"}));
  i18n::setTranslator(translator);
  setenv("LANGUAGE", "zh_CN:en_US", 1);

  for (const bool autoDetect : {false, true}) {
    translator->setLocale("en-US");
    AppOptions options;
    options.localeAutoDetect = autoDetect;
    options.locale = autoDetect ? "de-DE" : "en-US";
    IrrVisualFrontEndImpl frontEnd(&options);
    frontEnd.setTestHooks(TestHooks{});
    ASSERT_TRUE(frontEnd.init(320, 240, false));
    EXPECT_EQ(translator->detectedLocale(), "zh-CN");
    EXPECT_EQ(translator->currentLocale(), autoDetect ? "zh-CN" : "en-US");
    if (autoDetect) expectGlyphsOfEveryTranslation(frontEnd, *translator);
    frontEnd.shutdown();
  }
  unsetenv("LANGUAGE");
  i18n::setTranslator(nullptr);
}

// Quitting while the full atlas is still being baked (nothing cached yet, at
// display scale 3: seconds of rasterising, more on a busy machine) does not
// wait for the bake, which stops and writes nothing. A fast machine bakes
// that in about a second, so the bake is held 60 s before it rasterises: a
// quit that waits for it takes that long. The bound sits far below that: on
// a machine whose every core is busy the rest of shutdown takes seconds (the
// GL driver writes its shader cache, fresh here, as the window goes). A bake
// that runs on to its end is also told by the file it writes.
TEST(FrontEndFonts, QuittingDuringAColdBakeDoesNotWaitForIt) {
  if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
  ASSERT_TRUE(varnel::test::holdDisplayConnection());
  std::filesystem::current_path(varnel::test::sourceDir());
  const std::string savedCache = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
  const auto cache = std::filesystem::temp_directory_path() / ("varnel-cold-bake-" + std::to_string(::getpid()));
  std::filesystem::remove_all(cache);
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  ::setenv("VARNEL_DPI_SCALE", "3", 1);
  struct HeldBakes {
    HeldBakes() { irrimgui::FontAtlasBake::setStartDelayForTest(std::chrono::seconds(60)); }
    ~HeldBakes() { irrimgui::FontAtlasBake::setStartDelayForTest(std::chrono::milliseconds(0)); }
  } held;
  AppOptions options;
  options.localeAutoDetect = false;
  IrrVisualFrontEndImpl frontEnd(&options);
  frontEnd.setTestHooks(TestHooks{});
  const bool ok = frontEnd.init(640, 480, false);
  ::unsetenv("VARNEL_DPI_SCALE");
  ::setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
  ASSERT_TRUE(ok);
  frontEnd.attachClient(RemoteClient::create());
  ASSERT_TRUE(frontEnd.runFrame());
  ASSERT_FALSE(frontEnd.fullGlyphs());
  const auto start = std::chrono::steady_clock::now();
  frontEnd.shutdown();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("shutdown during the bake took %lld ms\n", static_cast<long long>(ms.count()));
  EXPECT_LT(ms.count(), 20000) << "shutdown waited for the bake";
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cache, ec))  // (the GL's shader cache is there too)
    EXPECT_EQ(entry.path().filename().string().find("font-atlas"), std::string::npos) << entry.path();
  std::filesystem::remove_all(cache);
}

TEST(FrontEndWithoutMedia, MissingImagesAndFontsLeaveThemEmptyAndTheLoopRuns) {
  if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
  ASSERT_TRUE(varnel::test::holdDisplayConnection());
  const auto old = std::filesystem::current_path();
  const auto empty = varnel::test::freshTestFolder("no-media");
  std::filesystem::current_path(empty);  // media/ is looked up below the working directory
  AppOptions options;
  IrrVisualFrontEndImpl frontEnd(&options);
  frontEnd.setTestHooks(TestHooks{});
  const bool ok = frontEnd.init(640, 480, false);
  std::filesystem::current_path(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ(frontEnd.mainFont(), nullptr);
  EXPECT_FALSE(frontEnd.iconsMerged());
  frontEnd.attachClient(RemoteClient::create());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(frontEnd.runFrame());
  EXPECT_EQ(frontEnd.exitButton()->getAbsolutePosition().LowerRightCorner.Y, 480);
  frontEnd.shutdown();
  std::filesystem::remove_all(empty);
}


TEST_F(FrontEndWindow, BackBufferScreenshotShowsLogoExitButtonAxesAndGuiText) {
  frontEnd_->setSceneFactory([](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
    return std::make_shared<StartScene>(client, &fe);  // the glyph window over an empty view
  });
  frontEnd_->attachClient(RemoteClient::create());
  namespace toast = norg::robot_platforms::tarnwell::gui;
  toast::clearToasts();
  toast::pushToast(toast::Toast::text(toast::ToastKind::Success, 60000, "100% done"));
  // The camera zooms in from 70 m; counted in frames, not time, so a slow
  // machine takes the same picture.
  auto* animator = frontEnd_->animator();
  for (int i = 0; i < 2000 && std::abs(animator->getDistance() - animator->targetDistance) > 0.01f; ++i)
    ASSERT_TRUE(frontEnd_->runFrame());
  // Every text is then drawn from the full atlas's texture.
  ASSERT_TRUE(varnel::test::framesUntilFullGlyphs(*frontEnd_));
  const cv::Mat img = frontEndScreenshot(*frontEnd_, "frontend-window");
  ASSERT_EQ(img.cols, 800);
  ASSERT_EQ(img.rows, 600);

  auto logoBlue = [](cv::Vec3b p) { return p[0] > 120 && p[2] < 60 && p[1] < 110; };
  const auto logo = frontEnd_->logo()->getAbsolutePosition();
  EXPECT_GT(countPixels(img, {logo.UpperLeftCorner.X, logo.UpperLeftCorner.Y, logo.getWidth(), logo.getHeight()}, logoBlue),
            logo.getWidth() * logo.getHeight() / 3);

  auto exitRed = [](cv::Vec3b p) { return p[2] > 150 && p[1] < 80 && p[0] < 80; };
  EXPECT_GT(countPixels(img, {0, 600 - 46, 46, 46}, exitRed), 46 * 46 / 4);

  // The axis gizmo at the centre: a red arrow towards +x (right) and a green
  // one towards +y (up on the screen), drawn over the black background.
  auto red = [](cv::Vec3b p) { return p[2] > 40 && p[2] > 2 * p[1] && p[2] > 2 * p[0]; };
  auto green = [](cv::Vec3b p) { return p[1] > 40 && p[1] > 2 * p[2] && p[1] > 2 * p[0]; };
  EXPECT_GT(countPixels(img, {400, 280, 80, 40}, red), 20);
  EXPECT_GT(countPixels(img, {380, 220, 40, 80}, green), 20);

  // The GUI window at (60, 60): bright text pixels in each of its lines,
  // glyphs rather than the filled boxes of an atlas texture that is not there.
  auto bright = [](cv::Vec3b p) { return p[0] > 160 && p[1] > 160 && p[2] > 160; };
  const ImVec2 pos(60, 60);
  const float line = ImGui::GetTextLineHeightWithSpacing();
  ASSERT_GT(line, 10.0f);
  for (int row = 0; row < 3; ++row) {
    const int top = static_cast<int>(pos.y + ImGui::GetFrameHeight() + 4 + row * line);
    const int lit = countPixels(img, {70, top, 200, static_cast<int>(line)}, bright);
    EXPECT_GT(lit, 30) << "text line " << row;
    EXPECT_LT(lit, 200 * static_cast<int>(line) / 3) << "text line " << row;
  }
  // The toast in the bottom right corner: its green check icon.
  auto toastGreen = [](cv::Vec3b p) { return p[1] > 150 && p[2] < 90 && p[0] < 90; };
  EXPECT_GT(countPixels(img, {400, 450, 400, 150}, toastGreen), 10);
  toast::clearToasts();
}

// A screenshot that cannot be written (its folder is missing) reads as
// failed, and reading it stops the test with that message rather than with
// a later comparison; hooks set anew take a new one.
TEST_F(FrontEndWindow, AScreenshotThatCannotBeWrittenReadsAsFailedAndStopsItsReader) {
  frontEnd_->attachClient(RemoteClient::create());
  const auto folder = freshTestFolder("screenshot");
  const auto missing = folder / "missing" / "shot.png";
  TestHooks hooks;
  hooks.screenshotPath = missing.string();
  hooks.screenshotAfterMs = 0;
  frontEnd_->setTestHooks(hooks);
  EXPECT_EQ(frontEnd_->screenshotWritten(), std::nullopt);
  frames(1);
  ASSERT_EQ(frontEnd_->screenshotWritten(), std::optional<bool>(false));
  try {
    readScreenshot(missing, frontEnd_->screenshotWritten());
    ADD_FAILURE() << "a failed screenshot was read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Screenshot to " + missing.string() + " failed.");
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  hooks.screenshotPath = (folder / "shot.png").string();
  frontEnd_->setTestHooks(hooks);
  frames(1);
  EXPECT_EQ(frontEnd_->screenshotWritten(), std::optional<bool>(true));
  EXPECT_EQ(readScreenshot(folder / "shot.png", frontEnd_->screenshotWritten()).cols, 800);
  std::filesystem::remove_all(folder);
}

}  // namespace

// The main scene driven as a user drives it, with real X input (xdotool) on
// the test's own display: camera drags that end over a toolbar button, a toast
// or the exit button, events routed by where they happen (a GUI window over a
// toolbar button, a press in the frame the pointer reaches a window's title),
// clicks on the lower toolbar while toasts are shown (at display scale 1 and
// 2), the corner layout of small windows, the window's icon and minimum size,
// and a failed command-line connect.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "gui/animator/IrrSceneNodeAnimatorForCamera.h"
#include "gui/client/RemoteClient.h"
#include "gui/imgui_binding/IMGUIHandle.h"
#include "gui/imgui_binding/SwapGuard.h"
#include "gui/frontend/FramePacing.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/ConnectionSelectionWindow.h"
#include "gui/windows/UIWindow.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClient.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/provider/DataProviderInner.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/unit/SceneDataFill.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/NoDeviceScene.h"
#include "tests/gui/window/WindowGeometry.h"
#include "tests/support/IdleController.h"
#include "tests/support/LoopbackPorts.h"

namespace {

using varnel::test::rectOf;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace tb = norg::robot_platforms::tarnwell::gui;
using Clock = std::chrono::steady_clock;

using varnel::test::InertPopup;
using varnel::test::NoDeviceRemote;

// Counts the times the toolbar asked it to open (the popup itself then clears the request).

struct PopupStub : ui::UIPopupWindow {
  void render() override {
    if (openRequested) ++opens;
    UIPopupWindow::render();
  }
  int opens = 0;
};

// The main scene with one plain GUI window more, first placed at `rect`.
class SceneWithWindow : public MainScene {
 public:
  using MainScene::MainScene;
  static constexpr const char* kTitle = "Routing test";
  void renderUI(const Viewport& viewport) override {
    MainScene::renderUI(viewport);
    // A slow frame (drawn in software on a busy machine, a large map).
    if (frameTime.count() > 0) std::this_thread::sleep_for(frameTime);
    if (rect.right <= rect.left) return;
    ImGui::SetNextWindowPos(ImVec2(float(rect.left), float(rect.top)), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(float(rect.right - rect.left), float(rect.bottom - rect.top)),
                             ImGuiCond_FirstUseEver);
    ImGui::Begin(kTitle, nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse);
    ImGui::TextUnformatted("a window");
    if (withButton && ImGui::Button("a button", ImVec2(-1, -1))) ++buttonClicks;
    ImGui::End();
  }
  ui::WindowRect rect;
  bool withButton = false;  // its content below the text is one button
  int buttonClicks = 0;
  std::chrono::milliseconds frameTime{0};  // slept in each frame
};

// A loopback port that nobody listens on.
std::uint16_t closedPort() {
  return std::uint16_t(varnel::testing::closedLoopbackPort());
}

class MainSceneInput : public varnel::test::SceneWindowTest {
 protected:
  MainSceneInput() : SceneWindowTest({.translator = false}) {}
  void start(int width, int height, VarnelRemoteClient* remote = nullptr) {
    VarnelRemoteClient* r = remote ? remote : &remote_;
    startScene(  // the scene connects to a command-line target while attaching
        width, height, nullptr,
        [this, r](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
          auto s = std::make_shared<SceneWithWindow>(client, &fe, r);
          s->rect = windowRect_;
          s->windows().languages = languages_;
          s->windows().renderingOptions = renderingOptions_;
          s->windows().connection = connection_;  // no modal connection window over the scene
          return s;
        },
        5);
  }
  unsigned long window() const { return driver_->xWindow(); }
  void frames(int n) { driver_->frames(n); }
  bool framesUntil(const std::function<bool()>& done) {
    return driver_->framesUntil(done, std::chrono::seconds(20));
  }
  void xdo(const std::string& commands) { driver_->xdo(commands); }
  void moveTo(int x, int y) { driver_->moveTo(x, y, 3); }
  cv::Mat screenshot(const std::string& name) { return driver_->screenshot("input-" + name); }
  void showThreeToasts() {
    for (const char* text : {"first toast with a longer text to be wide", "second", "third one"})
      tb::pushToast(tb::Toast(tb::ToastKind::Info, 600000, "%s", text));
    frames(10);  // faded in, sizes settled
  }
  ui::WindowRect toastRect(int i) {
    const ImGuiWindow* w = varnel::test::toastWindowAt(i);
    if (!w || !w->WasActive) return {};
    return rectOf(w);
  }
  std::vector<irr::gui::IGUIButton*> toolbarButtons() {
    std::vector<irr::gui::IGUIButton*> out;
    for (tb::IrrToolBar* bar : {scene_->upperToolbar(), scene_->lowerToolbar()})
      for (const auto& e : bar->entries())
        if (e.button) out.push_back(e.button);
    return out;
  }

  // The extra window's first place and its place now (from the last frame).
  ui::WindowRect windowRect_;
  ImVec2 windowPos() const {
    const ImGuiWindow* w = ImGui::FindWindowByName(SceneWithWindow::kTitle);
    return w ? w->Pos : ImVec2(-1, -1);
  }
  // A toolbar button's tooltip is drawn this frame.
  static bool tooltipShown() {
    const ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    return w && w->Active;
  }
  irr::gui::IGUIElement* hoveredToolbarButton() {
    if (auto* b = scene_->upperToolbar()->hoveredButton()) return b;
    return scene_->lowerToolbar()->hoveredButton();
  }
  // Key frames and points around the origin, so that any camera motion shows;
  // returns once the start-up zoom has settled.
  void startWithMapInView(int width, int height) {
    auto& store = *remote_.provider.getMapObjectStore();
    varnel::scenetest::addMap(store, 1);
    varnel::scenetest::setActiveMap(store, 1, {1});
    varnel::scenetest::fillRing(store, 1, 40, 2000, 3.0f);
    start(width, height);
    auto* animator = frontEnd_->animator();
    ASSERT_TRUE(framesUntil([&] { return std::abs(animator->getDistance() - animator->targetDistance) < 1e-5f; }));
    frames(5);
  }

  NoDeviceRemote remote_;
  std::shared_ptr<PopupStub> languages_ = std::make_shared<PopupStub>();
  std::shared_ptr<PopupStub> renderingOptions_ = std::make_shared<PopupStub>();
  std::shared_ptr<InertPopup> connection_ = std::make_shared<InertPopup>();
};

// A camera drag (left rotates, right pans) released over a toolbar button, a
// toast or the exit button ends there: afterwards the mouse moves with no
// button held and the view stays as it is. The release clicks nothing.
TEST_F(MainSceneInput, DragReleasedOverAButtonOrAToastEndsTheDrag) {
  // Key frames and points around the origin, so that any camera motion shows.
  auto& store = *remote_.provider.getMapObjectStore();
  varnel::scenetest::addMap(store, 1);
  varnel::scenetest::setActiveMap(store, 1, {1});
  varnel::scenetest::fillRing(store, 1, 40, 2000, 3.0f);
  start(1000, 700);
  showThreeToasts();
  auto* animator = frontEnd_->animator();
  // The start-up zoom (70 m to 10 m) settles first.
  ASSERT_TRUE(framesUntil([&] { return std::abs(animator->getDistance() - animator->targetDistance) < 1e-5f; }));
  frames(5);
  struct Case {
    const char* name;
    int button;  // xdotool: 1 left, 3 right
    std::function<ui::WindowRect()> target;
  };
  const Case cases[] = {
      {"left over the tracking-mode button", 1, [&] { return rectOf(scene_->trackingModeButton()); }},
      {"right over the refresh button", 3, [&] { return rectOf(scene_->upperToolbar()->findButton("refresh")); }},
      {"left over a toast", 1, [&] { return toastRect(1); }},
      {"right over the exit button", 3, [&] { return rectOf(frontEnd_->exitButton()); }},
  };
  int shot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t mode = scene_->trackingMode();
    const irr::core::vector3df before = frontEnd_->camera()->getPosition();
    moveTo(400, 300);
    xdo("mousedown " + std::to_string(c.button));
    ASSERT_TRUE(framesUntil([&] { return frontEnd_->sceneButtons() != 0; }));
    moveTo(430, 320);
    const ui::WindowRect t = c.target();
    ASSERT_GT(t.right, t.left);
    moveTo((t.left + t.right) / 2, (t.top + t.bottom) / 2);
    xdo("mouseup " + std::to_string(c.button));
    ASSERT_TRUE(framesUntil([&] { return frontEnd_->sceneButtons() == 0; }));
    frames(60);  // the orbit's smoothing settles
    EXPECT_EQ(animator->mouseKeys, (std::array<bool, 3>{false, false, false}));
    EXPECT_EQ(frontEnd_->mouseButtons(), 0u);
    EXPECT_FALSE(animator->rotating);
    EXPECT_FALSE(animator->translating);
    EXPECT_NE(frontEnd_->camera()->getPosition(), before) << "the drag itself moved nothing";
    EXPECT_EQ(scene_->trackingMode(), mode);  // no click on the button
    EXPECT_FALSE(frontEnd_->quitRequested());

    const irr::core::vector3df settled = frontEnd_->camera()->getPosition();
    const cv::Mat a = screenshot("released-" + std::to_string(shot));
    moveTo(300, 250);
    moveTo(600, 450);
    moveTo(350, 500);
    frames(30);
    const cv::Mat b = screenshot("moved-" + std::to_string(shot++));
    EXPECT_EQ(frontEnd_->camera()->getPosition(), settled);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    // The view shows the map, so an unchanged picture means an unmoved camera.
    cv::Mat grey;
    cv::cvtColor(a(cv::Rect(50, 60, 500, 580)), grey, cv::COLOR_BGR2GRAY);
    EXPECT_GT(cv::countNonZero(grey > 40), 100) << "the map is out of view";
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << "the view changed after the release";
  }
}

// A GUI window lies over a toolbar button: when the pointer jumps from
// another button onto the window there, the button under the window gets no
// hover and no tooltip, and the tooltip of the button the pointer left goes;
// after a jump on into the scene no tooltip follows the pointer.
TEST_F(MainSceneInput, APointerOnAWindowOverAToolbarButtonShowsNoTooltipOfIt) {
  start(1000, 700);
  const auto& entries = scene_->upperToolbar()->entries();
  std::vector<irr::gui::IGUIButton*> buttons;
  for (const auto& e : entries)
    if (e.button) buttons.push_back(e.button);
  ASSERT_GE(buttons.size(), 3u);
  const ui::WindowRect first = rectOf(buttons[0]), covered = rectOf(buttons[2]);
  ASSERT_LE(first.bottom, covered.top);
  // The window's title bar starts level with the covered button's top.
  static_cast<SceneWithWindow*>(scene_)->rect = {covered.left - 250, covered.top, covered.right + 4,
                                                 covered.bottom + 30};
  frames(3);

  moveTo((first.left + first.right) / 2, (first.top + first.bottom) / 2);
  ASSERT_TRUE(framesUntil([&] { return hoveredToolbarButton() == buttons[0] && tooltipShown(); }));

  const int overX = (covered.left + covered.right) / 2, overY = covered.bottom - 6;
  moveTo(overX, overY);
  frames(3);
  EXPECT_EQ(hoveredToolbarButton(), nullptr) << "the pointer is on the window, not on the button below";
  EXPECT_FALSE(tooltipShown());
  screenshot("on-window-over-button");

  moveTo(400, 300);
  frames(3);
  EXPECT_EQ(hoveredToolbarButton(), nullptr);
  EXPECT_FALSE(tooltipShown()) << "a tooltip follows the pointer into the scene";
  screenshot("scene-after-window");

  // The button itself, outside the window, still shows its tooltip.
  moveTo((first.left + first.right) / 2, (first.top + first.bottom) / 2);
  EXPECT_TRUE(framesUntil([&] { return hoveredToolbarButton() == buttons[0] && tooltipShown(); }));
}

// A press in the same frame as the pointer's arrival on a window's title
// bar drags the window and leaves the 3D view as it is; a drag begun in the
// scene still turns the view.
TEST_F(MainSceneInput, APressArrivingOnAWindowTitleMovesTheWindowAndNotTheView) {
  windowRect_ = {300, 200, 600, 350};
  startWithMapInView(1000, 700);
  if (HasFatalFailure()) return;
  auto* animator = frontEnd_->animator();
  const ImVec2 start = windowPos();
  ASSERT_EQ(start.x, 300.0f);
  ASSERT_EQ(start.y, 200.0f);
  moveTo(450, 500);
  frames(30);
  const irr::core::vector3df before = frontEnd_->camera()->getPosition();

  // One xdotool run: the move and the press reach the program in one frame.
  xdo("mousemove --sync --window " + std::to_string(window()) + " 400 208 mousedown 1");
  frames(3);
  EXPECT_EQ(frontEnd_->sceneButtons(), 0u) << "the press went to the scene";
  EXPECT_FALSE(animator->rotating);
  moveTo(440, 238);
  moveTo(470, 248);
  xdo("mouseup 1");
  frames(60);  // any orbit would have settled
  EXPECT_FALSE(animator->rotating);
  EXPECT_EQ(frontEnd_->camera()->getPosition(), before) << "the view turned";
  const ImVec2 moved = windowPos();
  EXPECT_NEAR(moved.x - start.x, 70.0f, 1.0f);
  EXPECT_NEAR(moved.y - start.y, 40.0f, 1.0f);
  screenshot("window-dragged");

  // The same press in the scene turns the view.
  moveTo(450, 500);
  xdo("mousedown 1");
  ASSERT_TRUE(framesUntil([&] { return frontEnd_->sceneButtons() != 0; }));
  moveTo(500, 520);
  xdo("mouseup 1");
  frames(60);
  EXPECT_NE(frontEnd_->camera()->getPosition(), before);
  EXPECT_EQ(windowPos().x, moved.x);
}

// A window that comes over the 3D view under the resting pointer takes no
// press in its first 0.3 s on screen, counted from the frame that drew it to
// the press as the user made it: the press goes to the view (a camera drag
// begins) and the window's button under the pointer is not pressed, at the
// program's own pace and with frames of 0.4 s; a click once it settled
// presses the button. The press comes 0.1 s after the frame that drew the
// window, made by the window system while the next frame is drawn; one the
// machine delayed past the settling time is tried again.
TEST_F(MainSceneInput, AWindowComingOverTheViewLeavesAPressAimedAtTheViewToIt) {
  startWithMapInView(1000, 700);
  if (HasFatalFailure()) return;
  auto& scene = static_cast<SceneWithWindow&>(*scene_);
  scene.withButton = true;
  const irrimgui::SwapGuard& guard = *frontEnd_->guiHandle()->swapGuard();
  const int x = 450, y = 400;
  moveTo(x, y);
  for (const int frameMs : {0, 400}) {
    const std::string pace = frameMs ? "0.4 s frames" : "the program's pace";
    SCOPED_TRACE(pace);
    for (int attempt = 1;; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      ASSERT_LE(attempt, 3) << "no press came within the settling time";
      // The window goes; the pointer rests on the view, long enough to be aimed at it.
      scene.rect = {};
      const double gone = steadyClockSeconds();
      ASSERT_TRUE(framesUntil([&] { return steadyClockSeconds() - gone > 0.5; }));
      const ImGuiWindow* before = ImGui::FindWindowByName(SceneWithWindow::kTitle);
      ASSERT_TRUE(!before || !before->Active);
      scene.frameTime = std::chrono::milliseconds(frameMs);
      scene.rect = {x - 100.0f, y - 60.0f, x + 100.0f, y + 60.0f};
      ASSERT_TRUE(framesUntil([&] {
        const ImGuiWindow* w = ImGui::FindWindowByName(SceneWithWindow::kTitle);
        return w && w->Active && !w->Hidden;
      }));
      // The frame that drew it has reached the screen: the user presses.
      const double shownBy = steadyClockSeconds();
      const unsigned long judged = guard.judged(), refused = guard.refused();
      const int clicks = scene.buttonClicks;
      ASSERT_EQ(std::system("xdotool sleep 0.1 mousedown 1 >/dev/null 2>&1 &"), 0);
      ASSERT_TRUE(framesUntil([&] { return guard.judged() != judged; }));
      const double late = guard.lastPressAt() - shownBy;
      std::printf("%s: pressed %.0f ms after the window showed\n", pace.c_str(), late * 1000);
      frames(2);
      const std::uint32_t sceneHeld = frontEnd_->sceneButtons();
      const cv::Mat shot = screenshot("window-over-view-pressed-" + std::to_string(frameMs));
      xdo("mouseup 1");
      ASSERT_TRUE(framesUntil([&] { return frontEnd_->sceneButtons() == 0; }));
      scene.frameTime = std::chrono::milliseconds(0);
      frames(5);
      if (late >= irrimgui::SwapGuard::kSettleSeconds) continue;
      EXPECT_EQ(guard.refused(), refused + 1) << "the press was not refused";
      EXPECT_EQ(sceneHeld, 1u) << "the view did not get the press";
      EXPECT_EQ(scene.buttonClicks, clicks) << "the window's button took the press";
      // Settled, it takes a click.
      ASSERT_TRUE(framesUntil([&] { return steadyClockSeconds() - shownBy > 0.5; }));
      driver_->clickAt(x, y, 5);
      EXPECT_EQ(scene.buttonClicks, clicks + 1) << "a click once the window settled did not press its button";
      break;
    }
  }
}

// Toasts stand left of the toolbar columns: with three toasts raised, a click
// on each lower button reaches it, at display scale 1 and 2.
TEST_F(MainSceneInput, LowerToolbarButtonsTakeTheirClicksWhileToastsAreShown) {
  for (const char* scale : {"1", "2"}) {
    SCOPED_TRACE(std::string("display scale ") + scale);
    ::setenv("VARNEL_DPI_SCALE", scale, 1);
    languages_->opens = renderingOptions_->opens = 0;
    start(1000, 700);
    showThreeToasts();
    int drawn = 0;  // as many as their corner has room for, the newest
    for (int i = 0; i < 3; ++i) {
      const ui::WindowRect toast = toastRect(i);
      if (toast.right <= toast.left) continue;
      ++drawn;
      for (irr::gui::IGUIButton* b : toolbarButtons()) EXPECT_FALSE(toast.overlaps(rectOf(b))) << "toast " << i;
      EXPECT_FALSE(toast.overlaps(rectOf(frontEnd_->exitButton()))) << "toast " << i;
    }
    EXPECT_GT(drawn, 0);
    if (std::string(scale) == "2") screenshot("toasts-scale2");
    auto click = [&](irr::gui::IGUIElement* button) {
      const ui::WindowRect r = rectOf(button);
      moveTo((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      xdo("click 1");
    };
    auto closePopup = [&] {  // a click outside closes an open popup
      moveTo(400, 300);
      xdo("click 1");
      frames(10);
    };
    click(scene_->lowerToolbar()->findButton("locale"));
    EXPECT_TRUE(framesUntil([&] { return languages_->opens == 1; }));
    closePopup();
    click(scene_->lowerToolbar()->findButton("renderingoptions"));
    EXPECT_TRUE(framesUntil([&] { return renderingOptions_->opens == 1; }));
    closePopup();
    const std::int32_t mode = scene_->trackingMode();
    click(scene_->trackingModeButton());
    EXPECT_TRUE(framesUntil([&] { return scene_->trackingMode() != mode; }));
    frontEnd_->shutdown();
    frontEnd_.reset();
    tb::clearToasts();
  }
}

// At the minimum size the window asks for, and at 800 x 500 (a window manager
// may ignore the minimum), no two of the logo, the exit button and the
// toolbar buttons overlap and all stay inside the window. The window carries
// the 48 x 48 icon and the minimum size hint.
TEST_F(MainSceneInput, SmallWindowsKeepTheCornersApartAndTheWindowHasItsIconAndMinimum) {
  start(1000, 700);
  const int minW = frontEnd_->minimumWidth(), minH = frontEnd_->minimumHeight();
  EXPECT_EQ(minW, 402);
  EXPECT_EQ(minH, 669);

  const varnel::test::WindowManagerHints hints = varnel::test::readWindowManagerHints(window());
  EXPECT_EQ(hints.minWidth, minW);
  EXPECT_EQ(hints.minHeight, minH);
  ASSERT_EQ(hints.icon.size(), 2u + 48u * 48u);
  EXPECT_EQ(hints.icon[0], 48u);
  EXPECT_EQ(hints.icon[1], 48u);
  EXPECT_GE(hints.icon[2 + 24 * 48 + 24] >> 24, 0xC0u) << "the icon's middle is opaque";
  EXPECT_EQ(hints.icon[2] >> 24, 0u) << "its rounded corner is clear";

  struct Size {
    int w, h;
  };
  for (const Size size : {Size{minW, minH}, Size{800, 500}}) {
    const std::string name = std::to_string(size.w) + "x" + std::to_string(size.h);
    SCOPED_TRACE(name);
    ASSERT_TRUE(driver_->resizeWindow(size.w, size.h, std::chrono::seconds(20)));
    frames(3);
    std::vector<ui::WindowRect> rects{rectOf(frontEnd_->logo()), rectOf(frontEnd_->exitButton())};
    for (irr::gui::IGUIButton* b : toolbarButtons()) rects.push_back(rectOf(b));
    ASSERT_EQ(rects.size(), 13u);
    for (std::size_t i = 0; i < rects.size(); ++i) {
      EXPECT_GE(rects[i].top, 0) << i;
      EXPECT_LE(rects[i].bottom, size.h) << i;
      EXPECT_GE(rects[i].left, 0) << i;
      EXPECT_LE(rects[i].right, size.w) << i;
      for (std::size_t j = i + 1; j < rects.size(); ++j) EXPECT_FALSE(rects[i].overlaps(rects[j])) << i << " " << j;
    }
    screenshot("corners-" + name);
  }
}

// A command-line target on a closed loopback port: the connect, on the
// connection window's task, fails at once; an error toast names the address,
// the port and the reason, and one line goes to standard error. The
// connection window, opened from the toolbar, says why too, with the address
// in its field for a retry.
TEST_F(MainSceneInput, FailedCommandLineConnectShowsAnErrorToastAndALine) {
  // The program's translator is there before the scene: the toast is translated.
  translator_ = std::make_shared<i18n::Translator>(i18n::TranslatorOptions{});
  translator_->loadLocales();
  i18n::setTranslator(translator_);
  const std::uint16_t port = closedPort();
  options_.targetAddress = "127.0.0.1";
  options_.port = port;
  connection_.reset();  // the scene's own connection window runs the connect
  const auto errFile = std::filesystem::temp_directory_path() / ("varnel-connect-err-" + std::to_string(getpid()));
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int fd = ::open(errFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDERR_FILENO);
  VarnelRemoteClientImpl client(nullptr);
  start(1000, 700, &client);
  const bool toasted = framesUntil([] { return !tb::toastSnapshot().empty(); });
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fd);
  ASSERT_TRUE(toasted);

  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string expected = "Cannot connect to " + address + ": connection refused";
  const std::vector<tb::Toast> toasts = tb::toastSnapshot();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].kind, tb::ToastKind::Error);
  EXPECT_EQ(std::string(toasts[0].content), expected);
  std::stringstream err;
  err << std::ifstream(errFile).rdbuf();
  EXPECT_NE(err.str().find(expected + "\n"), std::string::npos) << err.str();
  std::filesystem::remove(errFile);

  auto& connection = static_cast<ui::ConnectionSelectionWindow&>(*scene_->windows().connection);
  EXPECT_FALSE(connection.isVisible());  // no modal over the scene at start
  const auto r = scene_->upperToolbar()->findButton("connect")->getAbsolutePosition();
  driver_->clickAt(r.getCenter().X, r.getCenter().Y);
  ASSERT_TRUE(framesUntil([&] { return probe_->find("connect failure").has_value(); }));
  EXPECT_EQ(connection.failureText(), expected);
  EXPECT_EQ(connection.statusText(), "Not Connected");
  EXPECT_EQ(std::string(connection.data()->manualInput), address);
  EXPECT_TRUE(connection.data()->useManual);
  frames(20);
  screenshot("connect-error");
}

}  // namespace

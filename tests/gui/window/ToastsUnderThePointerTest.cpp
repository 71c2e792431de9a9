// The toasts hold only under a pointer that is there, under Xvfb: the main
// scene at 800 x 500, scale 2 (a few toasts fit) or 1 (six fit), connected
// to the simulated device, the pointer moved with xdotool as the user moves
// it:
// - it rests on a toast, then leaves the program's window, and the device is
//   killed: from then on nothing is held, and "Connection lost,
//   reconnecting..." shows within its time;
// - it rests on a device event's toast when the device is killed: the loss
//   shows at once, above the held toasts, none of which moves;
// - it rests on a toolbar button, then leaves the window past the toolbar:
//   the button's tooltip goes with it;
// - the device's events that wait unshown when the link is lost never show,
//   the loss shows at once, and those standing go once out of view;
// - resting on a toast holds it at most ten seconds past its time;
// - another window takes the focus while the pointer rests: the hold ends;
// - the window resized while the pointer rests: the stack stands at the new
//   corner;
// - a toast pushed between the press and the release on a close button: the
//   release still closes that toast;
// - the pointer holds a stack of three toasts when the result of a command
//   the user sent comes: it shows at once, moving no held toast (at 800 x
//   500 scale 2 and 1200 x 750 scale 1);
// - the language switched while toasts stand: each keeps the language it
//   came in, title and text alike, and a new one comes in the new language,
//   as drawn on screen (both looks, both ways).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toast/Toast.h"
#include "gui/toast/ToastQueue.h"
#include "gui/toolbar/IrrToolBar.h"
#include "i18n/Translator.h"
#include "remote/controller/Controller.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/window/DrawnToasts.h"
#include "tests/gui/window/FullGlyphs.h"
#include "tests/gui/window/GuiWindowFixtures.h"

namespace {

using namespace varnel::test;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 800, kHeight = 500;
constexpr std::uint32_t kLoopClosure = 2, kOptimised = 3, kLoadingStarted = 9, kSavingStarted = 10;

// A toast by the time it was made, which no two toasts of one test share.
using Made = std::int64_t;

class ToastsUnderThePointer : public DeviceSceneTest {
 protected:
  void SetUp() override {
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", scale(), 1);
    sim::DeviceSimOptions o = prebuiltMapDevice(20, 200);
    o.images = false;
    o.loopClosures = false;  // the test sends the events
    startConnected(o, width(), height());
    if (setUpStopped()) return;
    ASSERT_TRUE(translator_->setLocale("en-US"));
    driver_->frames(3);
  }

  virtual const char* scale() const { return "2"; }
  virtual int width() const { return kWidth; }
  virtual int height() const { return kHeight; }
  static std::string textOf(std::uint32_t code) {
    static const std::map<std::uint32_t, const char*> keys = {{kLoopClosure, "Loop Clossure Detected"},
                                                              {kOptimised, "Map Optimization Completed"},
                                                              {kLoadingStarted, "Map Loading Started"},
                                                              {kSavingStarted, "Map Saving Started"}};
    return i18n::tr(keys.at(code), "mainscene");
  }
  static std::optional<toast::Toast> queued(Made made) {
    for (const toast::Toast& t : toast::toastSnapshot())
      if (t.createdAt == made) return t;
    return std::nullopt;
  }
  static const ImGuiWindow* windowOf(Made made) {
    for (const DrawnToast& t : drawnToasts())
      if (t.toast.createdAt == made) return t.window;
    return nullptr;
  }
  // The device sends the event; frames run until its toast is queued.
  Made raise(std::uint32_t code) {
    const std::int64_t before = toast::toastNow();
    device_->publishSystemEvent(code);
    std::optional<Made> made;
    driver_->framesUntil([&] {
      for (const toast::Toast& t : toast::toastSnapshot())
        if (t.createdAt >= before && t.content == textOf(code)) made = t.createdAt;
      return made.has_value();
    });
    EXPECT_TRUE(made) << textOf(code) << " not queued";
    return made.value_or(0);
  }
  // Rests the pointer on the toast, left of its close button, until the queue holds it.
  void restOn(Made made) {
    ASSERT_TRUE(driver_->framesUntil([&] { return windowOf(made) != nullptr; }, std::chrono::seconds(10)));
    const ImGuiWindow* w = windowOf(made);
    driver_->moveTo(int(w->Pos.x + 12), int(w->Pos.y + w->Size.y - 12));
    ASSERT_TRUE(driver_->framesUntil([&] { return queued(made) && queued(made)->heldTicks > 0; },
                                     std::chrono::seconds(10)))
        << "the pointer on the toast does not hold it";
  }
  bool connected() { return client_->getClient()->getController()->isConnected(); }

  // Counts the frames in which some toast's held time grew, from now on.
  struct HeldWatch {
    std::map<Made, std::int64_t> held;
    int framesHeld = 0;
    HeldWatch() { look(); framesHeld = 0; }
    void look() {
      bool grew = false;
      for (const toast::Toast& t : toast::toastSnapshot()) {
        const auto it = held.find(t.createdAt);
        if (t.heldTicks > (it == held.end() ? 0 : it->second)) grew = true;
        held[t.createdAt] = t.heldTicks;
      }
      framesHeld += grew;
    }
  };
};

// The pointer rests on a toast, leaves the window, the device is killed: no
// toast is held from then on, the one it rested on goes, and the loss shows
// within its time.
TEST_F(ToastsUnderThePointer, PointerOnAToastLeavesTheWindowAndTheDeviceIsKilled) {
  const Made rested = raise(kLoopClosure);
  restOn(rested);
  raise(kOptimised);  // newcomers while it holds
  raise(kLoadingStarted);
  driver_->moveOutside();
  ASSERT_FALSE(frontEnd_->pointerNow().over);
  HeldWatch watch;
  device_->stop();
  const auto killed = Clock::now();
  const std::string lost = i18n::tr("Connection lost, reconnecting...", "mainscene");
  std::optional<toast::Toast> lostDrawn;
  int framesQueuedUnseen = 0;
  ASSERT_TRUE(driver_->framesUntil([&] {
    watch.look();
    for (const DrawnToast& t : drawnToasts())
      if (t.text == lost) lostDrawn = t.toast;
    const std::vector<std::string> queued = toastTexts();
    if (!lostDrawn && std::find(queued.begin(), queued.end(), lost) != queued.end()) ++framesQueuedUnseen;
    return lostDrawn.has_value();
  }, std::chrono::seconds(30))) << "\"Connection lost, reconnecting...\" never shown";
  const double lostAfterMs = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
  driver_->screenshot("toasts-pointer-left-device-killed");
  const auto restedGone = driver_->framesUntil([&] { watch.look(); return !queued(rested); }, std::chrono::seconds(20));
  std::printf("device killed -> \"%s\" shown %.0f ms, after %d frames queued unseen; frames with a toast held: %d\n",
              lost.c_str(), lostAfterMs, framesQueuedUnseen, watch.framesHeld);
  EXPECT_FALSE(connected());
  EXPECT_EQ(watch.framesHeld, 0) << "toasts held while the pointer was outside the window";
  EXPECT_LE(framesQueuedUnseen, 1) << "the loss waited behind older toasts";
  EXPECT_TRUE(restedGone) << "the toast the pointer rested on stays";
}

// The pointer rests on a toast, then on a toolbar button until its tooltip
// shows, and leaves the window past the toolbar: the tooltip goes within a
// few frames, the GUI counts the pointer as absent, and when the device is
// killed "Connection lost, reconnecting..." shows with no tooltip over it.
TEST_F(ToastsUnderThePointer, AToolbarTooltipGoesWhenThePointerLeavesTheWindow) {
  const auto tooltipShown = [] {
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active && !w->Hidden) return true;
    return false;
  };
  restOn(raise(kLoopClosure));
  irr::gui::IGUIButton* button = scene_->upperToolbar()->findButton("download");
  ASSERT_NE(button, nullptr);
  const auto centre = button->getAbsolutePosition().getCenter();
  driver_->moveTo(centre.X, centre.Y);
  ASSERT_TRUE(driver_->framesUntil(tooltipShown, std::chrono::seconds(10))) << "no tooltip over the button";
  driver_->moveOutside();
  driver_->frames(3);
  EXPECT_FALSE(tooltipShown()) << "the tooltip stays with the pointer outside the window";
  EXPECT_EQ(scene_->upperToolbar()->hoveredButton(), nullptr);
  EXPECT_FALSE(ImGui::IsMousePosValid()) << "the GUI still has the pointer inside the window";
  device_->stop();
  const std::string lost = i18n::tr("Connection lost, reconnecting...", "mainscene");
  int framesWithTooltip = 0;
  ASSERT_TRUE(driver_->framesUntil([&] {
    framesWithTooltip += tooltipShown();
    for (const DrawnToast& t : drawnToasts())
      if (t.text == lost) return true;
    return false;
  }, std::chrono::seconds(30))) << "\"Connection lost, reconnecting...\" never shown";
  driver_->screenshot("toasts-tooltip-pointer-left-device-killed");
  EXPECT_EQ(framesWithTooltip, 0);
}

// The close button of a device's event pressed; a result comes (as a
// transfer's end does, from another thread) before the release, and goes
// below the event in the queue: the release still closes the event.
TEST_F(ToastsUnderThePointer, AToastPushedBetweenPressAndReleaseOfACloseButtonLeavesTheClick) {
  const Made pressed = raise(kLoopClosure);
  ASSERT_TRUE(driver_->framesUntil([&] { return windowOf(pressed) != nullptr; }, std::chrono::seconds(10)));
  driver_->framesUntil(shownToastsFadedIn, std::chrono::seconds(2));
  const ImGuiWindow* close = ImGui::FindWindowByName((toast::toastWindowName(*queued(pressed)) + ".close").c_str());
  ASSERT_NE(close, nullptr);
  const ImVec2 at = close->Rect().GetCenter();
  driver_->moveTo(int(at.x), int(at.y));
  driver_->xdo("mousedown 1");
  driver_->frames(3);
  toast::pushToast(toast::Toast::text(toast::ToastKind::Success, 5000, "Map has been saved to /tmp/map.cvcm"));
  driver_->frames(3);
  driver_->xdo("mouseup 1");
  driver_->frames(3);
  driver_->screenshot("toasts-pushed-between-press-and-release");
  EXPECT_FALSE(queued(pressed)) << "the release on the close button closed nothing";
  EXPECT_EQ(toastTexts(), (std::vector<std::string>{"Map has been saved to /tmp/map.cvcm"}));
}

// Where six toasts fit.
class ToastsUnderThePointerScale1 : public ToastsUnderThePointer {
 protected:
  const char* scale() const override { return "1"; }
};

// Events wait behind the shown ones when the device is killed: the loss
// shows at once, the waiting events never; those standing finish their time
// where they stand and none of them shows again once out of view.
TEST_F(ToastsUnderThePointerScale1, NoEventOfALostLinkShowsAfterTheLoss) {
  driver_->moveOutside();
  const auto waiting = [] {
    std::size_t n = 0;
    for (const toast::Toast& t : toast::toastSnapshot()) n += !t.firstShownAt;
    return n;
  };
  const std::uint32_t codes[] = {kLoopClosure, kOptimised, kLoadingStarted};
  for (int i = 0; i < 10 && waiting() == 0; ++i) raise(codes[i % 3]);  // the room full
  raise(kSavingStarted);
  ASSERT_GE(waiting(), 1u) << "every event shows: none waits";
  std::vector<Made> sent;
  for (const toast::Toast& t : toast::toastSnapshot()) sent.push_back(t.createdAt);
  const auto wasSent = [&](Made m) { return std::find(sent.begin(), sent.end(), m) != sent.end(); };
  const std::string lost = i18n::tr("Connection lost, reconnecting...", "mainscene");
  // The events drawn in the frame before; from the loss on, only those
  // still drawn since then may show.
  std::vector<Made> standing;
  bool lostQueued = false, lostDrawn = false;
  int framesQueuedUnseen = 0, shownAfterTheLoss = 0;
  std::size_t standingAtTheLoss = 0;
  driver_->afterEachFrame([&] {
    std::vector<Made> now;
    for (const DrawnToast& t : drawnToasts()) {
      if (t.text == lost) lostDrawn = true;
      if (wasSent(t.toast.createdAt)) now.push_back(t.toast.createdAt);
    }
    const std::vector<std::string> queued = toastTexts();
    if (!lostQueued && std::find(queued.begin(), queued.end(), lost) != queued.end()) {
      lostQueued = true;
      standingAtTheLoss = standing.size();
    }
    if (lostQueued) {
      for (const Made m : now)
        if (std::find(standing.begin(), standing.end(), m) == standing.end()) ++shownAfterTheLoss;
      framesQueuedUnseen += !lostDrawn;
    }
    standing = now;
  });
  driver_->frames(1);
  device_->stop();
  driver_->framesUntil([&] { return lostQueued && toast::toastCount() == 1; }, std::chrono::seconds(40));
  driver_->screenshot("toasts-after-the-loss");
  driver_->afterEachFrame({});
  std::printf("%zu events sent, %zu standing at the loss; %d shown after it; loss queued unseen %d frames\n",
              sent.size(), standingAtTheLoss, shownAfterTheLoss, framesQueuedUnseen);
  ASSERT_TRUE(lostQueued) << "no loss toast";
  EXPECT_TRUE(lostDrawn) << "\"" << lost << "\" never shown";
  EXPECT_LE(framesQueuedUnseen, 1) << "the loss waited behind older toasts";
  EXPECT_EQ(shownAfterTheLoss, 0) << "events of the lost link shown after the loss";
  EXPECT_EQ(toastTexts(), (std::vector<std::string>{lost})) << "events of the lost link stay queued";
}

// Mend: with the pointer resting on a device event's toast and the device
// killed, "Connection lost, reconnecting..." showed 9 s later, once the hold
// ended. Now it shows in the frame the loss is read, above the held stack,
// which stays where it stood while the pointer rests (and still holds).
TEST_F(ToastsUnderThePointer, ALossWhileThePointerRestsOnAnEventShowsAtOnceAndMovesNoHeldToast) {
  const Made rested = raise(kLoopClosure);
  const Made other = raise(kOptimised);
  restOn(rested);
  driver_->framesUntil(shownToastsFadedIn, std::chrono::seconds(2));
  std::map<Made, ImRect> atRest;
  for (const DrawnToast& t : drawnToasts()) atRest[t.toast.createdAt] = t.window->Rect();
  ASSERT_TRUE(atRest.count(rested) && atRest.count(other)) << "both events shown when the pointer came to rest";
  const std::string lost = i18n::tr("Connection lost, reconnecting...", "mainscene");
  const auto controller = client_->getClient()->getController();
  std::optional<Clock::time_point> read, drawn;
  int framesMoved = 0;
  driver_->afterEachFrame([&] {
    for (const DrawnToast& t : drawnToasts()) {
      if (t.text == lost && !drawn) drawn = Clock::now();
      const auto was = atRest.find(t.toast.createdAt);
      if (was == atRest.end()) continue;
      const ImRect now = t.window->Rect();
      framesMoved += now.Min.x != was->second.Min.x || now.Min.y != was->second.Min.y ||
                     now.Max.x != was->second.Max.x || now.Max.y != was->second.Max.y;
    }
  });
  device_->stop();
  const auto killed = Clock::now();
  // The loss as the controller counts it, looked for between frames: the
  // frame after that one reads it.
  ASSERT_TRUE(driver_->framesUntil([&] {
    if (!read && controller->linkEvents().lost == 1) read = Clock::now();
    return drawn.has_value();
  }, std::chrono::seconds(30))) << "\"" << lost << "\" never shown";
  driver_->framesUntil(shownToastsFadedIn, std::chrono::seconds(2));
  const ImGuiWindow* warning = nullptr;
  for (const DrawnToast& t : drawnToasts())
    if (t.text == lost) warning = t.window;
  driver_->screenshot("toasts-loss-while-held");
  driver_->afterEachFrame({});
  ASSERT_TRUE(read);
  const double afterKill = std::chrono::duration<double, std::milli>(*drawn - killed).count();
  const double afterRead = std::chrono::duration<double, std::milli>(*drawn - *read).count();
  std::printf("\"%s\" drawn %.0f ms after the kill, %.0f ms after the controller counted the loss\n", lost.c_str(),
              afterKill, afterRead);
  EXPECT_LE(afterRead, 500) << "the warning waited";
  EXPECT_EQ(framesMoved, 0) << "a held toast moved under the resting pointer";
  EXPECT_TRUE(toast::toastSnapshot().size() >= 2 && queued(rested) && queued(rested)->heldTicks > 0)
      << "the hold ended";
  ASSERT_NE(warning, nullptr) << "the warning went meanwhile";
  for (const auto& [made, box] : atRest)
    EXPECT_FALSE(warning->Rect().Overlaps(box)) << "the warning covers a held toast";
}

// The pointer rests on a toast and stays: it goes ten seconds past its time.
TEST_F(ToastsUnderThePointer, AHoldEndsTenSecondsPastTheToastsTime) {
  const Made rested = raise(kLoopClosure);
  restOn(rested);
  std::int64_t mostHeld = 0;
  const bool gone = driver_->framesUntil([&] {
    const auto t = queued(rested);
    if (t) mostHeld = std::max(mostHeld, t->heldTicks);
    return !t;
  }, std::chrono::seconds(60));
  std::printf("held %lld ms in all\n", static_cast<long long>(mostHeld / 10000));
  EXPECT_TRUE(gone) << "held for good";
  EXPECT_TRUE(frontEnd_->pointerNow().over) << "the pointer left the window meanwhile";
  EXPECT_LE(mostHeld, toast::ToastQueue::kLongestHoldMs * 10000);
  EXPECT_GE(mostHeld, 9000 * 10000) << "not held while the pointer rested";
}

// The pointer rests on a toast; another program's window takes the focus: the
// hold ends though the pointer stays.
TEST_F(ToastsUnderThePointer, AnotherWindowInFrontEndsTheHold) {
  const Made rested = raise(kLoopClosure);
  restOn(rested);
  FocusedOtherWindow other(driver_->xWindow());
  ASSERT_TRUE(other.focused());
  driver_->frames(2);
  ASSERT_FALSE(frontEnd_->pointerNow().inFront);
  HeldWatch watch;
  const bool gone = driver_->framesUntil([&] { watch.look(); return !queued(rested); }, std::chrono::seconds(20));
  EXPECT_TRUE(frontEnd_->pointerNow().over) << "the pointer left the window meanwhile";
  EXPECT_EQ(watch.framesHeld, 0) << "held while another window had the focus";
  EXPECT_TRUE(gone);
}

// The window grows while the pointer rests on a toast: the stack stands at
// the new bottom, not where the smaller window had it.
TEST_F(ToastsUnderThePointer, TheStackIsPlacedAgainAfterAResize) {
  const Made rested = raise(kLoopClosure);
  restOn(rested);
  const ImGuiWindow* w = windowOf(rested);
  const float oldRight = w->Pos.x + w->Size.x, oldBottom = w->Pos.y + w->Size.y;
  constexpr int kGrownWidth = 1000, kGrownHeight = 650;
  driver_->xdo("windowsize --sync " + std::to_string(driver_->xWindow()) + " " + std::to_string(kGrownWidth) + " " +
               std::to_string(kGrownHeight));
  ASSERT_TRUE(driver_->framesUntil([&] { return frontEnd_->viewport().height() == kGrownHeight; }));
  driver_->frames(3);
  w = windowOf(rested);
  ASSERT_NE(w, nullptr) << "the toast went";
  const float right = w->Pos.x + w->Size.x, bottom = w->Pos.y + w->Size.y;
  driver_->screenshot("toasts-placed-again-after-resize");
  std::printf("toast's bottom right (%.0f, %.0f) -> (%.0f, %.0f)\n", oldRight, oldBottom, right, bottom);
  EXPECT_EQ(bottom, kGrownHeight - toast::kToastDefaultInset);
  EXPECT_GT(right, oldRight + 100);
}

struct Look {
  const char* scale;
  int width, height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height) + "-scale" + scale; }
};

void PrintTo(const Look& l, std::ostream* os) { *os << l.name(); }

// The stack at a look of its own.
class ToastsAtLook : public ToastsUnderThePointer, public ::testing::WithParamInterface<Look> {
 protected:
  const char* scale() const override { return GetParam().scale; }
  int width() const override { return GetParam().width; }
  int height() const override { return GetParam().height; }
};

INSTANTIATE_TEST_SUITE_P(Looks, ToastsAtLook,
                         ::testing::Values(Look{"2", 800, 500}, Look{"1", 1200, 750}),
                         [](const ::testing::TestParamInfo<Look>& i) {
                           return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) + "_scale" +
                                  i.param.scale;
                         });

// Mend: the result of the user's own action waited behind a stack the
// pointer held: after a Cancel, "Failed to download the map file: stopped
// by the user" was not shown 4 s later. Three device events stand; the user
// sends Relocalization from the command menu, which the device leaves
// unanswered, and rests the pointer on the bottom toast: the result ("did
// not answer within 5 s") shows within a second of being queued, and no
// held toast moves (one whose place it takes waits for the hold's end).
TEST_P(ToastsAtLook, TheUsersResultShowsAtOnceWhileThePointerHoldsTheStack) {
  device_->setFault("query/vslam/command_req", sim::Fault::silence());
  const Made bottom = raise(kLoopClosure);
  const Made middle = raise(kOptimised);
  const Made top = raise(kLoadingStarted);
  ASSERT_TRUE(driver_->framesUntil([&] { return windowOf(bottom) && windowOf(middle) && windowOf(top); },
                                   std::chrono::seconds(10)))
      << "the three events not shown";
  const auto menu = toolbarMenus()[0];
  ASSERT_STREQ(menu.name, "remote commands menu");
  ASSERT_TRUE(openMenu(menu)) << "the command menu does not open";
  driver_->clickItem(i18n::tr("Relocalization", "command_popups"), menu.window->id());
  const auto clicked = Clock::now();
  restOn(bottom);
  const auto result = [] {
    std::optional<toast::Toast> found;
    for (const toast::Toast& t : toast::toastSnapshot())
      if (t.source == toast::ToastSource::Action) found = t;
    return found;
  };
  ASSERT_FALSE(result()) << "the result came before the pointer held the stack";
  std::map<Made, ImRect> atRest;
  for (const DrawnToast& t : drawnToasts()) atRest[t.toast.createdAt] = t.window->Rect();
  ASSERT_EQ(atRest.size(), 3u);

  std::optional<Clock::time_point> queuedAt, drawnAt;
  int framesMoved = 0;
  driver_->afterEachFrame([&] {
    if (!queuedAt && result()) queuedAt = Clock::now();
    for (const DrawnToast& t : drawnToasts()) {
      if (t.toast.source == toast::ToastSource::Action && !drawnAt) drawnAt = Clock::now();
      const auto was = atRest.find(t.toast.createdAt);
      if (was == atRest.end()) continue;
      const ImRect now = t.window->Rect();
      framesMoved += now.Min.x != was->second.Min.x || now.Min.y != was->second.Min.y ||
                     now.Max.x != was->second.Max.x || now.Max.y != was->second.Max.y;
    }
  });
  const bool shown = driver_->framesUntil([&] { return drawnAt.has_value(); }, std::chrono::seconds(20));
  driver_->framesUntil(shownToastsFadedIn, std::chrono::seconds(2));
  const cv::Mat shot = driver_->screenshot("toasts-result-while-held-" + GetParam().name());
  driver_->afterEachFrame({});
  ASSERT_TRUE(shown) << "the result never shown";
  ASSERT_TRUE(queuedAt);
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const ImGuiWindow* shownResult = nullptr;
  std::size_t heldStillDrawn = 0;
  for (const DrawnToast& t : drawnToasts()) {
    if (t.toast.source == toast::ToastSource::Action) shownResult = t.window;
    heldStillDrawn += atRest.count(t.toast.createdAt);
  }
  std::printf("%s: \"%s\" drawn %.0f ms after the click, %.0f ms after it was queued; %zu of 3 held toasts "
              "still drawn\n",
              GetParam().name().c_str(), result() ? result()->content : "?", ms(*drawnAt - clicked),
              ms(*drawnAt - *queuedAt), heldStillDrawn);
  EXPECT_LE(ms(*drawnAt - *queuedAt), 1000) << "the result waited";
  EXPECT_EQ(framesMoved, 0) << "a held toast moved under the resting pointer";
  EXPECT_TRUE(queued(bottom) && queued(bottom)->heldTicks > 0) << "the hold ended";
  ASSERT_NE(shownResult, nullptr) << "the result went meanwhile";
  EXPECT_FALSE(shownResult->Rect().Overlaps(atRest.at(bottom))) << "the result covers the toast under the pointer";
  EXPECT_FALSE(shot.empty());
}

// Mend: after a language switch a standing toast's title followed the new
// language while its text kept the old one ("提示" over "Tracking
// recovered"). A toast keeps the language it came in, title and text, for
// as long as it stands; the next one comes in the new language. Read from
// what each toast's window drew, switched both ways with the language menu.
TEST_P(ToastsAtLook, AToastsTitleAndTextStayInOneLanguageThroughASwitch) {
  ASSERT_TRUE(framesUntilFullGlyphs(*frontEnd_));
  driver_->moveOutside();
  const auto menu = toolbarMenus()[2];
  ASSERT_STREQ(menu.name, "language menu");
  // What a toast drew (its icon left out) and what it should have drawn in `locale`.
  const auto drawnWords = [](const DrawnToast& t) {
    const std::string glyphs = drawnGlyphs(t.window);
    const std::size_t icon = glyphs.empty() ? 0 : 3;  // U+F0xx: three bytes
    return glyphs.substr(std::min(icon, glyphs.size()));
  };
  const struct {
    const char* from;
    const char* to;
    std::uint32_t before, after;
  } switches[] = {{"en-US", "zh-CN", kLoopClosure, kOptimised}, {"zh-CN", "en-US", kLoadingStarted, kSavingStarted}};
  for (const auto& sw : switches) {
    SCOPED_TRACE(std::string(sw.from) + " -> " + sw.to);
    ASSERT_EQ(translator_->currentLocale(), sw.from);
    const auto expected = [&](std::uint32_t code, const char* locale) {
      static const std::map<std::uint32_t, std::pair<const char*, const char*>> keys = {
          {kLoopClosure, {"Loop Clossure Detected", "Success"}},
          {kOptimised, {"Map Optimization Completed", "Info"}},
          {kLoadingStarted, {"Map Loading Started", "Info"}},
          {kSavingStarted, {"Map Saving Started", "Info"}}};
      const auto& [text, title] = keys.at(code);
      return withoutBlanks(translator_->translate(title, "common", {}, locale) +
                           translator_->translate(text, "mainscene", {}, locale));
    };
    const Made standing = raise(sw.before);
    ASSERT_TRUE(driver_->framesUntil([&] { return windowOf(standing) != nullptr; }, std::chrono::seconds(10)));
    ASSERT_TRUE(openMenu(menu)) << "the language menu does not open";
    driver_->clickItem(translator_->translate("localename", "common", {}, sw.to), menu.window->id());
    ASSERT_TRUE(driver_->framesUntil([&] { return translator_->currentLocale() == sw.to && !menu.window->isVisible(); },
                                     std::chrono::seconds(10)))
        << "the language did not switch";
    driver_->moveOutside();
    const Made fresh = raise(sw.after);
    ASSERT_TRUE(driver_->framesUntil([&] { return windowOf(standing) && windowOf(fresh); }, std::chrono::seconds(10)))
        << "the standing toast went before the new one came";
    driver_->framesUntil(shownToastsFadedIn, std::chrono::seconds(2));
    driver_->screenshot(std::string("toasts-language-") + GetParam().name() + "-" + sw.to);
    for (const DrawnToast& t : drawnToasts()) {
      const bool old = t.toast.createdAt == standing;
      if (!old && t.toast.createdAt != fresh) continue;
      const std::string want = old ? expected(sw.before, sw.from) : expected(sw.after, sw.to);
      EXPECT_EQ(drawnWords(t), want) << (old ? "the standing toast" : "the new toast") << " drew other words";
    }
  }
}

}  // namespace

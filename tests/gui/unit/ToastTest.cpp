#include "gui/toast/Toast.h"

#include "platform/FileDialogs.h"
#include "platform/ScriptedFileDialogs.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/unit/HeadlessGui.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace norg::robot_platforms::tarnwell::gui;

namespace {

constexpr std::int64_t kTicksPerMs = 10000;

// A toast clock the test moves by hand.
class ToastFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setToastClock([this] { return now_.load(); });
    clearToasts();
  }
  void TearDown() override {
    clearToasts();
    setToastClock({});
  }
  void advanceMs(std::int64_t ms) { now_ += ms * kTicksPerMs; }
  std::atomic<std::int64_t> now_{1'000'000 * kTicksPerMs};
};

// Frames that draw the toast queue.
class GuiFrame {
 public:
  void frame() { gui_.frame([] { renderToasts(); }); }
  static ImGuiWindow* toastWindow(int i) {
    ImGuiWindow* w = varnel::test::toastWindowAt(i);
    return w && w->WasActive ? w : nullptr;
  }

 private:
  HeadlessGui gui_;
};

TEST_F(ToastFixture, PhasesFollowTheTimeShown) {
  // Its time runs while it stands in view, from when it first shows.
  Toast t(ToastKind::Info, 3000);
  struct Case {
    std::int64_t ms;
    ToastPhase phase;
    float opacity;
  } cases[] = {
      {0, ToastPhase::FadingIn, 0.f},      {75, ToastPhase::FadingIn, 0.4f},
      {150, ToastPhase::FadingIn, 0.8f},   {151, ToastPhase::Shown, 0.8f},
      {3150, ToastPhase::Shown, 0.8f},     {3225, ToastPhase::FadingOut, 0.4f},
      {3300, ToastPhase::FadingOut, 0.f},  {3301, ToastPhase::Expired, 0.f},
  };
  for (const auto& c : cases) {
    t.shownTicks = c.ms * kTicksPerMs + kTicksPerMs / 2;  // fractions truncate
    const auto s = t.phase();
    EXPECT_EQ(s.phase, c.phase) << c.ms;
    EXPECT_NEAR(s.opacity, c.opacity, 1e-5) << c.ms;
  }
}

TEST_F(ToastFixture, ContentIsFormattedCutAndKeptLiteral) {
  EXPECT_STREQ(Toast(ToastKind::Success, 10, "saved %d of %s", 3, "maps").content, "saved 3 of maps");
  EXPECT_STREQ(Toast(ToastKind::None, 10).content, "");
  EXPECT_STREQ(Toast(ToastKind::Info, 10, "%s", "100% done %s").content, "100% done %s");
  EXPECT_STREQ(Toast::text(ToastKind::Info, 10, "50% %n%s").content, "50% %n%s");
  EXPECT_EQ(Toast(ToastKind::Info, 10).windowFlags, 0x3306Bu);

  const std::string longAscii(5000, 'a');
  EXPECT_EQ(std::strlen(Toast::text(ToastKind::Info, 10, longAscii).content), 4095u);
  EXPECT_EQ(std::strlen(Toast(ToastKind::Info, 10, "%s", longAscii.c_str()).content), 4095u);
  // 4094 ASCII bytes then a 3-byte character: the cut drops the whole character.
  const std::string cjk = std::string(4094, 'a') + "\xE4\xB8\xAD" + "tail";
  EXPECT_EQ(std::strlen(Toast::text(ToastKind::Info, 10, cjk).content), 4094u);
  EXPECT_EQ(std::strlen(Toast(ToastKind::Info, 10, "%s", cjk.c_str()).content), 4094u);
}

// The stored flag word keeps the newer library's layout; the window that is
// begun carries this library's named flags: no navigation, mouse input kept
// for the close button, no "always use window padding".
TEST_F(ToastFixture, WindowBeginsWithTheNamedFlagsOfThisGuiLibrary) {
  const int expected = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                       ImGuiWindowFlags_NoNav;
  EXPECT_EQ(expected, 0xC306B);
  EXPECT_EQ(toastWindowFlags(Toast::kWindowFlags), expected);
  EXPECT_EQ(toastWindowFlags(0), 0);
  EXPECT_EQ(toastWindowFlags(1u << 30), 0);  // a bit without a meaning is dropped

  GuiFrame gui;
  pushToast(Toast(ToastKind::Info, 1000, "flags"));
  for (int f = 0; f < 2; ++f) gui.frame();
  const ImGuiWindow* w = GuiFrame::toastWindow(0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Flags & expected, expected);
  EXPECT_EQ(w->Flags & ImGuiWindowFlags_AlwaysUseWindowPadding, 0);
  // Its body lets clicks through; its close button, a window of its own, takes them.
  EXPECT_NE(w->Flags & ImGuiWindowFlags_NoMouseInputs, 0);
  const ImGuiWindow* close = varnel::test::toastWindowAt(0, true);
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->Flags & ImGuiWindowFlags_NoMouseInputs, 0);
}

TEST_F(ToastFixture, SixVisibleStackedUpwardsTheRestWaitAndExpire) {
  GuiFrame gui;
  for (int i = 0; i < 7; ++i) pushToast(Toast(ToastKind::Info, 1000, "toast %d", i));
  for (int f = 0; f < 3; ++f) gui.frame();  // auto-resize settles after the first frames
  for (int i = 0; i < 6; ++i) ASSERT_NE(GuiFrame::toastWindow(i), nullptr) << i;
  EXPECT_EQ(GuiFrame::toastWindow(6), nullptr);
  ImGuiWindow* w0 = GuiFrame::toastWindow(0);
  ImGuiWindow* w1 = GuiFrame::toastWindow(1);
  EXPECT_NEAR(w0->Pos.x + w0->Size.x, 1200 - 20, 0.5);
  EXPECT_NEAR(w0->Pos.y + w0->Size.y, 900 - 20, 0.5);
  EXPECT_NEAR(w1->Pos.y + w1->Size.y, w0->Pos.y - 10, 0.5);  // 10 px above the previous one

  // The newest toast goes; the seventh takes the freed place.
  removeToast(5);
  advanceMs(500);
  gui.frame();
  gui.frame();  // its window, new, is drawn from the frame after it first stands
  EXPECT_EQ(toastCount(), 6u);
  EXPECT_NE(GuiFrame::toastWindow(5), nullptr);
  EXPECT_STREQ(toastSnapshot()[5].content, "toast 6");

  // The seventh did not age while it waited: it stays its whole time.
  advanceMs(801);  // the six first past 1300 ms shown: removed by the next pass
  gui.frame();
  ASSERT_EQ(toastCount(), 1u);
  EXPECT_STREQ(toastSnapshot()[0].content, "toast 6");
  advanceMs(499);  // 1300 ms shown
  gui.frame();
  EXPECT_EQ(toastCount(), 1u);
  advanceMs(1);
  gui.frame();
  EXPECT_EQ(toastCount(), 0u);
}

// A toast raised while no frame is drawn (a stalled display) for longer than
// its life still shows its whole time once frames come.
TEST_F(ToastFixture, AToastRaisedWhileNoFrameIsDrawnShowsItsWholeTime) {
  GuiFrame gui;
  pushToast(Toast(ToastKind::Success, 5000, "Map has been saved"));
  advanceMs(5151);
  for (int f = 0; f < 2; ++f) gui.frame();
  ASSERT_NE(GuiFrame::toastWindow(0), nullptr) << "never shown";
  advanceMs(5300);
  gui.frame();
  EXPECT_EQ(toastCount(), 1u);
  advanceMs(1);
  gui.frame();
  EXPECT_EQ(toastCount(), 0u);
}

// The toasts' own clock is the steady clock, so a step of the system time
// (backwards or forwards) neither ages a toast nor holds it back.
TEST(ToastClock, CountsOnTheSteadyClockNotTheSystemTime) {
  setToastClock({});
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  // Less the time spent in file dialogs, which none of this test opens.
  const auto steady = [] {
    const auto dialogs = qz::varnelcore::tools::remote::platform::timeInFileDialogs();
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch() - dialogs).count();
  };
  const std::int64_t before = steady();
  const std::int64_t toast = toastNow();
  const std::int64_t after = steady();
  EXPECT_LE(before, toast);
  EXPECT_LE(toast, after);
}

// A file dialog is a window in front of the program's, which draws nothing
// while the user is in it: the toasts' clock stands still meanwhile, so a
// toast shown before it does not age behind it.
TEST(ToastClock, StandsStillWhileAFileDialogIsOpen) {
  namespace platform = qz::varnelcore::tools::remote::platform;
  struct UserTakesTime : platform::ScriptedFileDialogs {
    std::optional<std::filesystem::path> saveFile(const std::string& title, const platform::FileFilters& filters,
                                                  const std::string& requiredExtension) override {
      inDialog = toastNow();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return ScriptedFileDialogs::saveFile(title, filters, requiredExtension);
    }
    std::int64_t inDialog = 0;
  };
  setToastClock({});
  auto dialogs = std::make_shared<UserTakesTime>();
  platform::setFileDialogs(dialogs);
  const std::int64_t before = toastNow();
  platform::showSaveFileDialog("Save Trajectory Data", {{"EuRoC Text File", "*.txt"}}, ".txt");
  const std::int64_t after = toastNow();
  platform::setFileDialogs(nullptr);
  EXPECT_LT(after - before, 100 * kTicksPerMs) << "the dialog's 300 ms counted";
  EXPECT_LE(before, dialogs->inDialog);
  EXPECT_LE(dialogs->inDialog, after) << "the clock went back when the dialog closed";
}

TEST_F(ToastFixture, CrossOfTheNewestToastRemovesOnlyIt) {
  GuiFrame gui;
  pushToast(Toast(ToastKind::Error, 5000, "older"));
  advanceMs(40);
  pushToast(Toast(ToastKind::None, 5000, "newest"));
  for (int f = 0; f < 5; ++f) gui.frame();
  ImGuiWindow* w = GuiFrame::toastWindow(1);
  ASSERT_NE(w, nullptr);
  ImGuiWindow* closeWindow = varnel::test::toastWindowAt(1, true);
  ASSERT_NE(closeWindow, nullptr);
  const ImGuiID cross = closeWindow->GetID("\xEF\x80\x8D");
  ImGuiIO& io = ImGui::GetIO();
  // Find the cross on the first line by hovering along it.
  const float y = w->Pos.y + w->WindowPadding.y + ImGui::GetFrameHeight() / 2;
  bool found = false;
  for (float x = w->Pos.x + w->Size.x - 2; x > w->Pos.x && !found; x -= 2) {
    io.MousePos = ImVec2(x, y);
    gui.frame();
    found = ImGui::GetCurrentContext()->HoveredId == cross;
  }
  ASSERT_TRUE(found);
  const std::int64_t olderCreated = toastSnapshot()[0].createdAt;
  io.MouseDown[0] = true;
  gui.frame();
  io.MouseDown[0] = false;
  gui.frame();
  ASSERT_EQ(toastCount(), 1u);
  EXPECT_STREQ(toastSnapshot()[0].content, "older");
  EXPECT_EQ(toastSnapshot()[0].createdAt, olderCreated);
}

TEST_F(ToastFixture, PushFromAnotherThreadDuringDrawing) {
  GuiFrame gui;
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    for (int i = 0; i < 500; ++i) pushToast(Toast(ToastKind::Warning, 100000, "%d", i));
    done = true;
  });
  while (!done) gui.frame();
  pusher.join();
  gui.frame();
  EXPECT_EQ(toastCount(), 500u);
}

// A toast is drawn at its own width from its first visible frame, also in a
// slot that a much wider toast held before, and its cross lies inside it.
TEST_F(ToastFixture, FirstVisibleFrameHasTheSettledWidth) {
  GuiFrame gui;
  pushToast(Toast(ToastKind::Info, 1000, "%s", std::string(600, 'w').c_str()));  // wraps at a third of the width
  for (int f = 0; f < 5; ++f) gui.frame();
  ASSERT_NE(GuiFrame::toastWindow(0), nullptr);
  const float wide = GuiFrame::toastWindow(0)->Size.x;
  clearToasts();
  gui.frame();

  pushToast(Toast(ToastKind::Info, 1000, "short"));
  float first = 0;
  for (int f = 0; f < 5 && first == 0; ++f) {
    gui.frame();
    const ImGuiWindow* w = GuiFrame::toastWindow(0);
    if (w && !w->Hidden) first = w->Size.x;
  }
  ASSERT_GT(first, 0) << "never drawn";
  for (int f = 0; f < 20; ++f) gui.frame();
  const ImGuiWindow* w = GuiFrame::toastWindow(0);
  ASSERT_NE(w, nullptr);
  EXPECT_NEAR(first, w->Size.x, 1.0) << "first visible frame against the settled one";
  EXPECT_LT(w->Size.x, wide / 2);
}

// Toasts stay in front of the windows, so no message is hidden: also in
// front of a window that takes the focus every frame.
TEST_F(ToastFixture, ToastsStayInFrontOfTheWindows) {
  HeadlessGui gui;
  pushToast(Toast(ToastKind::Info, 1000, "over the window"));
  for (int f = 0; f < 3; ++f)
    gui.frame([] {
      ImGui::SetNextWindowPos(ImVec2(700, 700));
      ImGui::SetNextWindowFocus();
      ImGui::Begin("a window");
      ImGui::End();
      renderToasts();
    });
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  int toast = -1, window = -1;
  for (int i = 0; i < g.Windows.Size; ++i) {
    if (std::string(g.Windows[i]->Name) == toastWindowName(toastSnapshot().at(0))) toast = i;
    if (std::string(g.Windows[i]->Name) == "a window") window = i;
  }
  ASSERT_GE(toast, 0);
  ASSERT_GE(window, 0);
  EXPECT_GT(toast, window) << "drawn last, so on top";
}

}  // namespace

namespace {

// The toast windows drawn in the last frame, bottom first.
std::vector<ImGuiWindow*> drawnToasts() {
  std::vector<ImGuiWindow*> out;
  for (int i = 0; i < 6; ++i)
    if (ImGuiWindow* w = GuiFrame::toastWindow(i); w && w->Active) out.push_back(w);
  return out;
}

}  // namespace

// As many toasts as fit in the window's height stand, the oldest at the
// bottom, whole; the newer ones wait unseen and show once room frees. A
// toast alone higher than the window's height is as high as that, its text
// scrolling.
TEST_F(ToastFixture, AsManyAsFitStandTheRestWaitForRoom) {
  constexpr float kHeight = 300, kBottom = kHeight - 20, kRoom = kHeight - 40;
  HeadlessGui gui(ImVec2(1200, kHeight));
  auto frame = [&] { gui.frame([] { renderToasts(); }); };
  for (int i = 0; i < 6; ++i) pushToast(Toast(ToastKind::Info, 1000, "toast %d", i));
  for (int f = 0; f < 2; ++f) frame();
  const std::vector<ImGuiWindow*> shown = drawnToasts();
  ASSERT_GE(shown.size(), 3u);
  ASSERT_LT(shown.size(), 6u) << "six short toasts are higher than the room";
  EXPECT_EQ(GuiFrame::toastWindow(0), shown.front()) << "the oldest is shown, at the bottom";
  for (const ImGuiWindow* w : shown) {
    EXPECT_GE(w->Pos.y, kBottom - kRoom) << w->Name << " reaches above the room";
    EXPECT_LE(w->Pos.y + w->Size.y, kBottom + 0.5f) << w->Name;
    EXPECT_FALSE(w->ScrollbarY) << w->Name;
  }
  EXPECT_FALSE(toastSnapshot()[5].firstShownAt) << "the newest waits unseen";

  // The shown ones' time over, the waiting ones come.
  advanceMs(1301);
  frame();
  EXPECT_EQ(toastCount(), 6u - shown.size());
  EXPECT_TRUE(toastSnapshot()[0].firstShownAt);
  clearToasts();

  pushToast(Toast(ToastKind::Error, 1000, "%s", std::string(4000, 'w').c_str()));
  for (int f = 0; f < 2; ++f) frame();
  const ImGuiWindow* tall = GuiFrame::toastWindow(0);
  ASSERT_NE(tall, nullptr);
  EXPECT_NEAR(tall->Size.y, kRoom, 1.0f);
  EXPECT_GE(tall->Pos.y, 20 - 0.5f);
  EXPECT_TRUE(tall->ScrollbarY) << "its text cannot be reached";
}

// Each toast is given the size its content takes: the text ends inside it.
TEST_F(ToastFixture, AToastsSizeHoldsItsContent) {
  HeadlessGui gui;
  pushToast(Toast(ToastKind::Warning, 1000, "%s", "a warning that wraps over a few lines of the toast's window, "
                                                  "at a third of the viewport's width, and more words after it"));
  pushToast(Toast(ToastKind::None, 1000, "no heading"));
  pushToast(Toast(ToastKind::Success, 1000, nullptr));
  for (int f = 0; f < 2; ++f) gui.frame([] { renderToasts(); });
  for (int i = 0; i < 3; ++i) {
    const ImGuiWindow* w = GuiFrame::toastWindow(i);
    ASSERT_NE(w, nullptr) << i;
    EXPECT_LE(w->ContentSize.y + 2 * w->WindowPadding.y, w->Size.y) << i;
    EXPECT_LE(w->ContentSize.x + 2 * w->WindowPadding.x, w->Size.x) << i;
    EXPECT_FALSE(w->ScrollbarX || w->ScrollbarY) << i;
  }
}

// A press lands on what stood under the pointer when the user aimed, and a
// click acts alike at any speed, in a real window under Xvfb driven with real
// X input, connected to the simulated device on loopback:
// - a press that comes where the "2D Map (Comap)" header's arrow has just
//   taken Cancel's place, as a save ends, toggles nothing; one 0.5 s later
//   toggles the section;
// - a control of a modal that opens under the resting pointer takes no press
//   at first either, and a click later;
// - a press and release that come within one frame on a window's collapse
//   arrow collapse the window, and open it again.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/imgui_binding/IMGUIHandle.h"
#include "gui/imgui_binding/SwapGuard.h"
#include "gui/scene/MainScene.h"
#include "gui/windows/MapMgrWindow.h"
#include "gui/windows/UIContainer.h"
#include "remote/controller/Controller.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;
using irrimgui::SwapGuard;

struct Look {
  const char* scale;
  int width, height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height) + "-scale" + scale; }
};
constexpr Look kLooks[] = {{"2", 800, 500}, {"1", 1200, 750}};

// Which way the arrow (a header's or a title bar's) in `area` of the
// screenshot points: the light triangle is taller than wide pointing right
// (closed), wider than tall pointing down (open). None where no arrow shows.
std::optional<bool> arrowShowsOpen(const cv::Mat& shot, cv::Rect area) {
  area &= cv::Rect(0, 0, shot.cols, shot.rows);
  int left = area.br().x, right = area.x - 1, top = area.br().y, bottom = area.y - 1;
  for (int y = area.y; y < area.br().y; ++y)
    for (int x = area.x; x < area.br().x; ++x) {
      const cv::Vec3b p = at(shot, x, y);
      if (std::min({p[0], p[1], p[2]}) < 200) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  if (right < left) return std::nullopt;
  return right - left > bottom - top;
}

class AimedClicks : public DeviceSceneTest {
 protected:
  void startAt(const Look& look) {
    ::setenv("VARNEL_DPI_SCALE", look.scale, 1);
    sim::DeviceSimOptions o = prebuiltMapDevice(80, 800);
    o.images = false;
    o.commandPort = 0;
    if (!setUpConnected(o, look.width, look.height, "aimedclicks")) return;
    sessions_ = client_->getClient()->getController()->getMapStorageController();
    ASSERT_NE(sessions_, nullptr);
    dynamic_cast<qz::varnelcore::tools::remote::StreamingMapStorageRemoteControllerImpl&>(*sessions_).setCommandPort(0);
    device_->setStorageReplyDelays(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  }
  const SwapGuard& guard() const { return *frontEnd_->guiHandle()->swapGuard(); }
  // Runs frames until the GUI time has gone on by `seconds`.
  void waitGuiTime(double seconds) {
    const double until = ImGui::GetTime() + seconds;
    ASSERT_TRUE(driver_->framesUntil([&] { return ImGui::GetTime() >= until; }));
  }
  // The arrow at the left of a probed header, as a square of the font's size.
  static cv::Rect headerArrow(const ui::ProbedItem& header) {
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const float font = ImGui::GetFontSize();
    return cv::Rect(int(header.minX + pad.x) - 1, int(header.minY + pad.y) - 1, int(font) + 2, int(font) + 2);
  }
  static cv::Rect titleArrow(const ImVec2& centre) {
    const int half = int(ImGui::GetFontSize() / 2) + 1;
    return cv::Rect(int(centre.x) - half, int(centre.y) - half, 2 * half, 2 * half);
  }
  // A save that ends only once the test lets it: the device holds its end
  // reply. Returns once Cancel shows and the device has taken the end.
  std::optional<ui::ProbedItem> heldSave(const std::string& id, int n) {
    device_->holdStorageEndReplies(true);
    dialogs_->pushAnswer(dir_ / ("saved" + std::to_string(n)));
    const auto download = driver_->item("download", id);
    if (!download) return std::nullopt;
    driver_->clickAt(int(download->centreX()), int(download->centreY()));
    if (!driver_->framesUntil([&] { return probe_->find("cancel", id) && !device_->storageSessionOpen(); },
                              std::chrono::seconds(30)))
      return std::nullopt;
    driver_->frames(3);
    return probe_->find("cancel", id);
  }
  // Lets the held save end; true once the GUI has drawn the session's end.
  bool endSave() {
    device_->holdStorageEndReplies(false);
    return driver_->framesUntil([&] { return !sessions_->isSessionActive(); }, std::chrono::seconds(30));
  }
  // Presses the left button where the pointer rests at once, runs frames
  // until the swap rule judged it, then releases it. How long after `since`
  // (when what it came on reached the screen) the press was made; negative
  // when it was never judged.
  double pressNow(double since) {
    const unsigned long judged = guard().judged();
    driver_->xdo("mousedown 1");
    const bool seen = driver_->framesUntil([&] { return guard().judged() != judged; });
    driver_->xdo("mouseup 1");
    driver_->frames(10);
    return seen ? guard().lastPressAt() - since : -1;
  }

  qz::varnelcore::slam::storage::StreamingMapStorageRemoteController* sessions_ = nullptr;
};

// Mend: at 800 x 500 scale 2 and at 1200 x 750 scale 1, with the map
// manager cut by the window's bottom edge, the "2D Map (Comap)" header's
// arrow comes where Cancel stood once a save ends; a Cancel press that came
// 0.1 s after the end opened the section (the arrow acts on the press, and
// the window's own check came after its widgets). Now the press is kept out
// of the GUI's input as it is read: the section stays closed, and a
// click 0.5 s later opens it. The save's end waits until the pointer rests
// on Cancel, and the press comes right after the frame that swapped the
// controls; a press the machine delayed past the settling time is tried
// again with another save.
class AimedClicksAt : public AimedClicks, public ::testing::WithParamInterface<Look> {};

TEST_P(AimedClicksAt, ALatePressOnTheHeaderArrowThatTookCancelsPlaceTogglesNothing) {
  const Look look = GetParam();
  startAt(look);
  if (setUpStopped()) return;
  clickToolbar("mapmgr");
  ui::UIWindow& manager = *scene_->windows().mapManager;
  const std::string id = manager.id();
  ImGuiWindow* g = drawnGuiWindow(manager);
  ASSERT_NE(g, nullptr);
  const float bottom = scene_->container()->windowArea({}).free.bottom;
  // Dropped at the bottom edge (at the left: the toasts of the save stand
  // at the right), then raised so that the header's row lies where Cancel
  // stands during a save: cut by the edge, the window keeps its footer at
  // the edge and the header's row comes there once it goes.
  const float left = scene_->container()->windowArea({}).free.left;
  dragTitleBar(manager, int(left + 40 - g->Pos.x), int(bottom - g->Pos.y));
  driver_->frames(15);
  const auto firstCancel = heldSave(id, 0);
  ASSERT_TRUE(firstCancel) << "no Cancel during a save";
  ASSERT_TRUE(endSave());
  driver_->frames(10);
  const auto headerThen = probe_->find("comap section", id);
  ASSERT_TRUE(headerThen);
  dragTitleBar(manager, 0, int(firstCancel->centreY() - headerThen->centreY()));
  driver_->frames(15);

  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE("save " + std::to_string(attempt));
    ASSERT_LE(attempt, 3) << "no press came within the settling time of the swap";
    const auto cancel = heldSave(id, attempt);
    ASSERT_TRUE(cancel) << "no Cancel during a save";
    const auto header = probe_->find("comap section", id);
    ASSERT_TRUE(header);
    const cv::Rect arrow = headerArrow(*header);
    // On the arrow's column, where the header's row and Cancel overlap (the
    // footer takes the view's bottom rows, the header among them).
    const int x = arrow.x + arrow.width / 2,
              y = int((std::max(header->minY, cancel->minY) + std::min(header->maxY, cancel->maxY)) / 2);
    ASSERT_TRUE(cancel->minX <= x && x < cancel->maxX && cancel->minY <= y && y < cancel->maxY)
        << "the header's arrow " << describe(rectOf(*header)) << " does not come where Cancel stands "
        << describe(rectOf(*cancel));
    driver_->moveTo(x, y, 5);
    const double before = guard().swappedAt();
    ASSERT_TRUE(endSave());
    // The frame that drew the arrow under the pointer; the press right after.
    ASSERT_TRUE(driver_->framesUntil([&] { return guard().swappedAt() != before; }, std::chrono::seconds(5)))
        << "the swap under the pointer was not seen";
    const double late = pressNow(guard().swappedAt());
    std::printf("%s, save %d: the press came %.0f ms after the swap\n", look.name().c_str(), attempt, late * 1000);
    ASSERT_GE(late, 0.0) << "the press was never judged";
    const cv::Mat shot = driver_->screenshot("aimed-late-press-" + look.name());
    const auto afterLate = probe_->find("comap section", id);
    ASSERT_TRUE(afterLate);
    const std::optional<bool> open = arrowShowsOpen(shot, headerArrow(*afterLate));
    ASSERT_TRUE(open) << "no arrow at the header";
    if (late >= SwapGuard::kSettleSeconds) {
      // Too late to be refused: the section may have toggled, as it should.
      if (*open) driver_->clickAt(x, y, 10);
      continue;
    }
    EXPECT_FALSE(*open) << "the late press opened the section";
    // Once the control settled, it takes a click.
    waitGuiTime(0.5);
    driver_->clickAt(x, y, 10);
    const cv::Mat later = driver_->screenshot("aimed-later-press-" + look.name());
    EXPECT_EQ(arrowShowsOpen(later, headerArrow(*probe_->find("comap section", id))), std::optional<bool>(true))
        << "a click 0.5 s later did not open the section";
    break;
  }
}


// Mend: the window's own check judged only its own controls; a modal
// (the connection window) opening over a control of another window took a
// press at once. The rule holds for every window: the modal's Cancel, come
// under the pointer resting on the map manager's "Download to file", takes
// no press at first (the modal stays), and a click 0.5 s later closes it.
TEST_F(AimedClicks, AModalsControlThatCameUnderThePointerTakesNoPressAtFirst) {
  startAt(kLooks[1]);
  if (setUpStopped()) return;
  ui::UIWindow& connection = *scene_->windows().connection;
  auto* modal = dynamic_cast<ui::UIPopupWindow*>(&connection);
  ASSERT_NE(modal, nullptr);
  // Where the modal's Cancel stands, and the map manager's "Download to
  // file" dragged there.
  modal->openRequested = true;
  driver_->frames(15);  // measured hidden first, then shown where it stands
  const auto cancel = driver_->item("Cancel", connection.id());
  ASSERT_TRUE(cancel);
  driver_->clickAt(int(cancel->centreX()), int(cancel->centreY()), 10);
  ASSERT_TRUE(driver_->framesUntil([&] { return !connection.isVisible(); }, std::chrono::seconds(5)));
  clickToolbar("mapmgr");
  ui::UIWindow& manager = *scene_->windows().mapManager;
  const auto download = driver_->item("download", manager.id());
  ASSERT_TRUE(download);
  dragTitleBar(manager, int(cancel->centreX() - download->centreX()), int(cancel->centreY() - download->centreY()));
  driver_->frames(15);
  const auto moved = driver_->item("download", manager.id());
  ASSERT_TRUE(moved);
  const int x = int(cancel->centreX()), y = int(cancel->centreY());
  ASSERT_TRUE(moved->minX <= x && x < moved->maxX && moved->minY <= y && y < moved->maxY)
      << "\"Download to file\" " << describe(rectOf(*moved)) << " is not where the modal's Cancel stands";
  driver_->moveTo(x, y, 5);

  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE("opening " + std::to_string(attempt));
    ASSERT_LE(attempt, 3) << "no press came within the settling time of the swap";
    const double before = guard().swappedAt();
    modal->openRequested = true;
    ASSERT_TRUE(driver_->framesUntil([&] { return guard().swappedAt() != before; }, std::chrono::seconds(5)))
        << "the modal's Cancel did not come under the pointer";
    const double late = pressNow(guard().swappedAt());
    std::printf("opening %d: the press came %.0f ms after the swap\n", attempt, late * 1000);
    ASSERT_GE(late, 0.0) << "the press was never judged";
    const cv::Mat shot = driver_->screenshot("aimed-modal-press");
    if (late >= SwapGuard::kSettleSeconds) {
      ASSERT_TRUE(driver_->framesUntil([&] { return !connection.isVisible(); }, std::chrono::seconds(5)));
      continue;
    }
    const auto stillThere = probe_->find("Cancel", connection.id());
    ASSERT_TRUE(stillThere) << "the press on the modal's Cancel closed it";
    EXPECT_TRUE(connection.isVisible());
    EXPECT_EQ(countPixels(shot, pixelRectOf(*stillThere), [](cv::Vec3b p) { return std::min({p[0], p[1], p[2]}) > 200; }) > 0,
              true)
        << "the modal's Cancel does not show";
    waitGuiTime(0.5);
    driver_->clickAt(x, y, 10);
    EXPECT_TRUE(driver_->framesUntil([&] { return !connection.isVisible(); }, std::chrono::seconds(5)))
        << "a click 0.5 s later did not close the modal";
    break;
  }
}

// A press and release that come within one frame on the map manager's
// collapse arrow collapse the window, and a second such click opens it, as
// a button takes such a click: the first comes with the pointer's arrival
// (move, press and release before the next frame), the second with the
// pointer resting there.
TEST_P(AimedClicksAt, AClickWithinOneFrameOnTheCollapseArrowCollapsesAndOpens) {
  const Look look = GetParam();
  startAt(look);
  if (setUpStopped()) return;
  clickToolbar("mapmgr");
  ui::UIWindow& manager = *scene_->windows().mapManager;
  const auto arrow = collapseArrowAt(manager);
  ASSERT_TRUE(arrow);
  const std::string at = std::to_string(int(arrow->x)) + " " + std::to_string(int(arrow->y));
  driver_->moveTo(int(arrow->x) + 40, int(arrow->y) + 40, 5);
  for (const bool collapsed : {true, false}) {
    SCOPED_TRACE(collapsed ? "collapse" : "open");
    driver_->xdo(collapsed ? "mousemove --window " + std::to_string(driver_->xWindow()) + " " + at + " click 1"
                           : "click 1");
    driver_->frames(15);
    const cv::Mat shot = driver_->screenshot("aimed-quick-collapse-" + look.name() + (collapsed ? "" : "-opened"));
    EXPECT_EQ(arrowShowsOpen(shot, titleArrow(*arrow)), std::optional<bool>(!collapsed));
    // Resting, the next click counts on its own (not as a double click).
    waitGuiTime(0.6);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AimedClicksAt, ::testing::ValuesIn(kLooks),
                         [](const ::testing::TestParamInfo<Look>& i) { return "x" + std::to_string(i.param.width); });

}  // namespace

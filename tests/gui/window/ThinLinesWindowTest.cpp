// Anti-aliased 1-pixel lines through our GUI renderer in a real window (run
// under Xvfb): a window border, a separator, straight lines and a circle each
// drawn in an opaque colour of their own must show in a back-buffer
// screenshot. Dear ImGui draws such lines as thin feathered strips (or from
// line textures in the font atlas), which a renderer can lose entirely while
// filled shapes and text still look right.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <imgui.h>
#include <opencv2/core.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "remote/app/AppOptions.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/gui/window/Screenshots.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace varnel::test;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;

// Opaque colours that nothing else on the screen uses.
constexpr ImU32 kBorder = IM_COL32(255, 0, 255, 255);     // magenta
constexpr ImU32 kSeparator = IM_COL32(0, 255, 0, 255);    // green
constexpr ImU32 kLine = IM_COL32(255, 255, 0, 255);       // yellow
constexpr ImU32 kCircle = IM_COL32(0, 255, 255, 255);     // cyan

// One window at (100, 100), 300 x 200, with a separator and, in the
// foreground, straight lines and a circle elsewhere on the screen.
class LinesScene : public SceneBase {
 public:
  using SceneBase::SceneBase;
  void renderUI(const Viewport&) override {
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, kBorder);
    ImGui::PushStyleColor(ImGuiCol_Separator, kSeparator);
    ImGui::Begin("lines", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetCursorPosY(100);
    ImGui::Separator();
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();

    ImDrawList* fg = ImGui::GetForegroundDrawList();
    fg->AddLine(ImVec2(450, 150), ImVec2(700, 150), kLine, 1.0f);  // horizontal
    fg->AddLine(ImVec2(450, 200), ImVec2(450, 400), kLine, 1.0f);  // vertical
    fg->AddLine(ImVec2(500, 200), ImVec2(700, 400), kLine, 1.0f);  // diagonal
    fg->AddCircle(ImVec2(250, 450), 60.0f, kCircle, 0, 1.0f);
  }
};

// Within 40 of the colour on every channel: an anti-aliased 1-pixel line
// keeps nearly its full colour on the pixels it runs through.
auto near(ImU32 colour) {
  const int r = (colour >> IM_COL32_R_SHIFT) & 0xFF, g = (colour >> IM_COL32_G_SHIFT) & 0xFF,
            b = (colour >> IM_COL32_B_SHIFT) & 0xFF;
  return [=](cv::Vec3b p) { return std::abs(p[2] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[0] - b) < 40; };
}

TEST(ThinLinesWindow, AntiAliasedOnePixelLinesShowInFullColour) {
  if (!usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
  ASSERT_TRUE(holdDisplayConnection());
  std::filesystem::current_path(sourceDir());  // media/ is read below the working directory
  AppOptions options;
  options.localeAutoDetect = false;
  IrrVisualFrontEndImpl frontEnd(&options);
  frontEnd.setTestHooks(TestHooks{});
  ASSERT_TRUE(frontEnd.init(800, 600, false));
  frontEnd.setSceneFactory([](const std::shared_ptr<RemoteClient>&, IrrVisualFrontEndImpl& fe) {
    return std::make_shared<LinesScene>(&fe);
  });
  frontEnd.attachClient(RemoteClient::create());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(frontEnd.runFrame());
  ASSERT_TRUE(ImGui::GetStyle().AntiAliasedLines);

  const cv::Mat img = frontEndScreenshot(frontEnd, "thin-lines-window");
  frontEnd.shutdown();
  ASSERT_EQ(img.cols, 800);
  ASSERT_EQ(img.rows, 600);

  struct Case {
    const char* what;
    cv::Rect area;
    ImU32 colour;
    int atLeast;
  };
  // Each area holds one line with a margin of a few pixels; the window's
  // corners are rounded, so its edges are checked away from them. A straight
  // line lies on one row or column of pixels in nearly its full colour
  // (smeared over two it would be too pale); the circle's slanted parts
  // spread over neighbours, so only a part of it must be that strong.
  const Case cases[] = {
      {"window top edge", {120, 97, 260, 7}, kBorder, 240},
      {"window bottom edge", {120, 296, 260, 7}, kBorder, 240},
      {"window left edge", {97, 120, 7, 160}, kBorder, 150},
      {"window right edge", {396, 120, 7, 160}, kBorder, 150},
      {"separator", {110, 190, 280, 20}, kSeparator, 240},
      {"horizontal line", {460, 146, 230, 8}, kLine, 220},
      {"vertical line", {446, 210, 8, 180}, kLine, 170},
      {"diagonal line", {520, 220, 160, 160}, kLine, 150},
      {"circle", {180, 380, 140, 140}, kCircle, 150},
  };
  for (const Case& c : cases)
    EXPECT_GE(countPixels(img, c.area, near(c.colour)), c.atLeast) << c.what;
}

}  // namespace

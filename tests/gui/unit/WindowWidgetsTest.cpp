// The shared height widgets in a GUI context without a display: what the
// floors table and the "[Min, Max]" fields show, read from the GUI's own text
// log, and what an edit of one field stores.

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/windows/WindowWidgets.h"
#include "tests/gui/unit/HeadlessGui.h"

namespace norg::robot_platforms::tarnwell::gui::ui {
namespace {

using qz::varnelcore::mapping::FloorInfo;
using Options = qz::varnelcore::tools::remote::LIDAR2DComapGeneratingOptions;

// One frame of draw in a window; returns every text the frame showed.
template <typename Draw>
std::string shownText(HeadlessGui& gui, Draw&& draw) {
  std::string shown;
  gui.frame([&] {
    ImGui::Begin("heights");
    ImGui::LogToBuffer();
    draw();
    shown = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
  });
  return shown;
}

TEST(HeightWidgets, HeightsThatRoundToZeroShowWithoutAMinus) {
  HeadlessGui gui;
  const std::vector<FloorInfo> floors = {{1, -0.00004f, -0.0f, 0.00003f, 0.5f}, {2, -1.5f, -2.f, -0.00049f, 0.25f}};
  std::array<float, 2> manual = {-0.0004f, -0.0f};  // upper, lower
  Options options;
  std::string shown;
  for (int i = 0; i < 2; ++i)  // the table takes its columns' widths in the first frame
    shown = shownText(gui, [&] {
      floorTable(floors, 1, "Apply", "heights", "floor ", 4000.0f);  // room for the whole table
      heightRangeInput(manual, options);
    });
  EXPECT_FALSE(std::regex_search(shown, std::regex("-0\\.0+([^0-9]|$)"))) << shown;
  EXPECT_NE(shown.find("| 1 | 0.0000 | 0.0000 | 0.0000 |"), std::string::npos) << shown;
  EXPECT_NE(shown.find("| 2 | -1.5000 | -2.0000 | -0.0005 |"), std::string::npos) << "the others keep their sign\n"
                                                                                 << shown;
  EXPECT_NE(shown.find("{ 0.000 } { 0.000 } [Min, Max]"), std::string::npos) << "the fields\n" << shown;
  EXPECT_FALSE(options.heightRangePresent) << "showing is no edit";
  EXPECT_EQ(manual[0], -0.0004f);
}

// The fields show a bound that rounds to zero as +0; an edit of the other
// field keeps that bound's own value.
TEST(HeightWidgets, AnEditKeepsTheBoundTheUserLeftAlone) {
  HeadlessGui gui;
  std::array<float, 2> manual = {-0.0004f, 5.f};  // upper, lower: the fields show "5.000" then "0.000"
  Options options;
  ImVec2 fields;
  auto frame = [&] {
    gui.frame([&] {
      ImGui::Begin("heights");
      heightRangeInput(manual, options);
      fields = ImGui::GetItemRectMin();
      ImGui::End();
    });
  };
  frame();
  HeadlessGui::click(ImVec2(fields.x + 10, fields.y + ImGui::GetFrameHeight() / 2), frame);
  ImGui::GetIO().AddInputCharacter('1');  // the field's text is selected on focus: it becomes "1"
  frame();
  frame();
  ASSERT_TRUE(options.heightRangePresent);
  EXPECT_EQ(manual[1], 1.f);
  EXPECT_EQ(manual[0], -0.0004f);
  EXPECT_EQ(options.lowerHeight, 1.f);
  EXPECT_EQ(options.upperHeight, -0.0004f);
}

}  // namespace
}  // namespace norg::robot_platforms::tarnwell::gui::ui

/*
 * Checks the plot widget in two layers. The first tests call the pure maths directly: tick steps,
 * value-to-pixel mapping, label placement, range fitting and text formatting, with unusable input
 * in several of them. The last test draws three plots in a headless ImGui frame and inspects the
 * resulting draw data, which can be read only after the frame has ended.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gui/plot/Plot.h"
#include "gui/plot/PlotMath.h"
#include "tests/gui/unit/HeadlessGui.h"

using namespace norg::robot_platforms::tarnwell::gui::plot;

namespace {

TEST(PlotMath, TicksFallOnOneTwoFiveSteps) {
  struct Case {
    AxisRange range;
    int maxTicks;
    std::vector<double> ticks;
  } cases[] = {
      {{0, 10}, 5, {0, 2, 4, 6, 8, 10}},
      {{-500, 500}, 6, {-400, -200, 0, 200, 400}},
      {{-15, 15}, 6, {-15, -10, -5, 0, 5, 10, 15}},
      {{90.3, 100.3}, 8, {92, 94, 96, 98, 100}},
      {{0.001, 0.0042}, 4, {0.001, 0.002, 0.003, 0.004}},
      {{3, 3}, 5, {}},
      {{5, 1}, 5, {}},
      {{0, std::numeric_limits<double>::infinity()}, 5, {}},
  };
  for (const auto& c : cases) {
    const auto ticks = niceTicks(c.range, c.maxTicks);
    ASSERT_EQ(ticks.size(), c.ticks.size()) << c.range.min << ".." << c.range.max;
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9);
  }
  EXPECT_DOUBLE_EQ(niceStep(10, 10), 1);
  // 10 / 4 = 2.5 is rounded up to the next 1-2-5 step, 5; likewise 1000 / 6 = 166.7 becomes 200.
  EXPECT_DOUBLE_EQ(niceStep(10, 4), 5);
  EXPECT_DOUBLE_EQ(niceStep(1000, 6), 200);
}

TEST(PlotMath, TransformMapsBothWaysAndFlipsForY) {
  const AxisTransform x({-10, 0}, 100, 300);
  EXPECT_FLOAT_EQ(x.toPixel(-10), 100);
  EXPECT_FLOAT_EQ(x.toPixel(-5), 200);
  EXPECT_NEAR(x.toValue(250), -2.5, 1e-9);
  // Passing the larger pixel first does the flip: 500 maps to 0, and pixel 100 is a quarter of the
  // way down, so 500 - 250 = 250.
  const AxisTransform y({-500, 500}, 400, 0);  // screen y grows downwards
  EXPECT_FLOAT_EQ(y.toPixel(500), 0);
  EXPECT_FLOAT_EQ(y.toPixel(0), 200);
  EXPECT_NEAR(y.toValue(100), 250, 1e-6);
  const AxisTransform flat({2, 2}, 0, 100);  // zero span: widened around the value
  EXPECT_FLOAT_EQ(flat.toPixel(2), 50);
}

// A tick label is centred under its tick unless that would put part of it
// past either edge of the plot.
TEST(PlotMath, TickLabelsStayBetweenThePlotEdges) {
  EXPECT_FLOAT_EQ(tickLabelLeft(100, 40, 0, 300), 80);
  // Centring would start at 300 - 20 = 280 and end at 320, so the label is moved left to 260. In
  // the next check 5 - 20 = -15 is raised to 0.
  EXPECT_FLOAT_EQ(tickLabelLeft(300, 40, 0, 300), 260);  // the last tick at the right edge
  EXPECT_FLOAT_EQ(tickLabelLeft(5, 40, 0, 300), 0);
}

TEST(PlotMath, FitRangeSkipsNonFiniteValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double v[] = {1, nan, 3, -1};
  const AxisRange r = fitRange(v, 4, 0.0);
  EXPECT_DOUBLE_EQ(r.min, -1);
  EXPECT_DOUBLE_EQ(r.max, 3);
  // The padding is a fraction of the span added at both ends: 0.25 * (3 - -1) = 1.
  const AxisRange padded = fitRange(v, 4, 0.25);
  EXPECT_DOUBLE_EQ(padded.min, -2);
  EXPECT_DOUBLE_EQ(padded.max, 4);
  const float one[] = {7.f};
  // A single value has no span, so the range opens half a unit below it. Input with no finite
  // value, or none at all, still gets a usable default range.
  EXPECT_DOUBLE_EQ(fitRange(one, 1).min, 6.5);
  EXPECT_DOUBLE_EQ(fitRange(&nan, 1).max, 1);
  EXPECT_DOUBLE_EQ(fitRange(static_cast<const double*>(nullptr), 0).min, 0);
}

TEST(PlotMath, LabelsAndTickTexts) {
  // Plain formatting would print "-0.0" here; the sign of a rounded zero is dropped. 12.25 is an
  // exact binary tie, and the expected 12.2 is its rounding to the even digit.
  EXPECT_EQ(formatTick("%.1f", -0.04), "0.0");
  EXPECT_EQ(formatTick("%.1f", 12.25), "12.2");
  EXPECT_EQ(formatTick("%g", -200), "-200");
  EXPECT_EQ(displayLabel("Gyro X"), "Gyro X");
  // ImGui treats text after "##" as part of the identifier only, so it must not show up in a
  // label.
  EXPECT_EQ(displayLabel("Gyro X##imu"), "Gyro X");
  EXPECT_EQ(displayLabel("##Histogram"), "");
}

TEST(PlotDraw, DrawsLongSeriesBarsAndEmptyPlotsInAFrame) {
  HeadlessGui gui(ImVec2(800, 600));

  std::vector<float> t(5000), g(5000);
  for (int i = 0; i < 5000; ++i) {
    t[i] = i * 0.002f;
    g[i] = 400 * std::sin(i * 0.01f);
  }
  // One NaN inside the long line checks that a missing sample does not stop the frame from being
  // built.
  g[100] = std::numeric_limits<float>::quiet_NaN();
  const double bx[] = {0.1, 0.2, 0.3}, bh[] = {1, 5, 2};

  gui.frame([&] {
    ImGui::SetNextWindowSize(ImVec2(600, 900));
    ImGui::Begin("plots");
    // The time axis shows the last 10 s: t ends at 4999 * 0.002 = 9.998, so it starts at -0.002.
    // The third plot has no series and has to draw without any data to take a range from.
    Plot("Gyro Plot").xAxis(t.back() - 10, t.back(), "%.1f").yAxis(-500, 500).line("Gyro X", t.data(), g.data(), 5000).draw();
    Plot("##Floor Height Histogram", ImVec2(500, 200)).legend(false).bars("##Histogram", bx, bh, 3, 0.1).draw();
    Plot("empty").draw();
    ImGui::End();
  });

  const ImDrawData* dd = ImGui::GetDrawData();
  ASSERT_NE(dd, nullptr);
  EXPECT_GT(dd->TotalVtxCount, 5000);
  for (int i = 0; i < dd->CmdListsCount; ++i) {
    for (const ImDrawCmd& cmd : dd->CmdLists[i]->CmdBuffer) {
      // ElemCount counts indices, three per triangle, so the limit is 65536 triangles per command.
      EXPECT_LT(cmd.ElemCount, 65536u * 3);  // pieces stay addressable
    }
  }
}

}  // namespace

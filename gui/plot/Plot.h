#pragma once
// A small plot drawn with the GUI's draw lists: line series against a value
// axis (time), bar series, axis ticks with labels, and a legend. Series are
// collected first and drawn by draw(), so ranges can be fitted to the data;
// the data must stay valid until then.
//
//   Plot p("Gyro Plot", {-1, 0});
//   p.xAxis(t - 10, t, "%.1f").yAxis(-500, 500);
//   p.line("Gyro X", time, gx, n).line("Gyro Y", time, gy, n);
//   p.draw();

#include <string>
#include <vector>

#include <imgui.h>

#include "gui/plot/PlotMath.h"

namespace norg::robot_platforms::tarnwell::gui::plot {

class Plot {
 public:
  // title: shown above the plot unless it starts with "##"; text after "##"
  // only makes the id unique. size: -1 width takes the available width, 0
  // height takes kDefaultHeight.
  explicit Plot(std::string title, ImVec2 size = ImVec2(-1, 0));
  static constexpr float kDefaultHeight = 300.f;

  // Fixed ranges; an axis without one fits its series. Tick formats come from
  // the code, never from a catalogue.
  Plot& xAxis(double min, double max, const char* tickFormat = "%g");
  Plot& yAxis(double min, double max, const char* tickFormat = "%g");
  Plot& xTickFormat(const char* f);
  Plot& yTickFormat(const char* f);
  Plot& legend(bool show);

  // Series labels show in the legend; "##name" keeps a series out of it.
  Plot& line(std::string label, const float* xs, const float* ys, int count);
  Plot& line(std::string label, const double* xs, const double* ys, int count);
  Plot& bars(std::string label, const double* xs, const double* heights, int count, double width,
             float fillAlpha = 0.8f);

  // Lays out one item of the plot's size in the current window and draws it.
  void draw();

  // The colour of the n-th series.
  static ImU32 seriesColour(int index, float alpha = 1.f);

 private:
  struct Series {
    enum Kind { Line, Bars } kind;
    std::string label;
    const void* xs;
    const void* ys;
    bool isDouble;
    int count;
    double barWidth;
    float alpha;
    double x(int i) const { return isDouble ? static_cast<const double*>(xs)[i] : static_cast<const float*>(xs)[i]; }
    double y(int i) const { return isDouble ? static_cast<const double*>(ys)[i] : static_cast<const float*>(ys)[i]; }
  };
  struct Axis {
    bool fixed = false;
    AxisRange range;
    const char* format = "%g";
  };
  static AxisRange fitSeries(const Series& s, bool alongX);
  AxisRange fit(bool alongX) const;

  std::string title_;
  ImVec2 size_;
  Axis x_, y_;
  bool legend_ = true;
  std::vector<Series> series_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::plot

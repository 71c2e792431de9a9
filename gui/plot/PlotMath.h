#pragma once
// The arithmetic of the plots, apart from drawing: axis ranges, tick
// positions and the value <-> pixel mapping.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norg::robot_platforms::tarnwell::gui::plot {

struct AxisRange {
  double min = 0;
  double max = 1;
  double span() const { return max - min; }
};

// A step of 1, 2 or 5 times a power of ten giving at most maxTicks steps over span.
double niceStep(double span, int maxTicks);
// Tick values on multiples of niceStep inside [min, max], ascending. Empty for
// an empty or non-finite range.
std::vector<double> niceTicks(const AxisRange& range, int maxTicks);

// The finite extent of the values, widened by padding (a fraction of the span
// on each side); a single value gets +-0.5, no finite value gives [0, 1].
AxisRange fitRange(const double* values, std::size_t count, double padding = 0.05);
AxisRange fitRange(const float* values, std::size_t count, double padding = 0.05);
AxisRange unite(const AxisRange& a, const AxisRange& b);

// Linear map from an axis range onto a pixel interval. Pixel ends may be
// reversed (a y axis grows upwards on screen). A range of zero span is
// widened to +-0.5 around its value.
class AxisTransform {
 public:
  AxisTransform(AxisRange range, float pixelFrom, float pixelTo);
  float toPixel(double value) const;
  double toValue(float pixel) const;

 private:
  AxisRange range_;
  float from_, to_;
};

// A tick label. format is a printf format with one floating conversion from
// the code (never a translated text); "-0" is shown as "0".
std::string formatTick(const char* format, double value);

// Left edge of a tick label of that width centred under the tick at pixel,
// moved in so the whole label lies between the plot's left and right edges.
float tickLabelLeft(float tickPixel, float labelWidth, float left, float right);

// The part of a series label shown in a legend: text before "##"; empty when
// the label starts with "##" (the series is then left out of the legend).
std::string_view displayLabel(std::string_view label);

}  // namespace norg::robot_platforms::tarnwell::gui::plot

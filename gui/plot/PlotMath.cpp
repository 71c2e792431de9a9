/*
 * Works out the numbers behind a plot without touching the GUI: fitted ranges, round tick steps,
 * tick labels and the mapping between values and pixels. fitRange and unite produce an AxisRange,
 * niceTicks places ticks in it by way of niceStep, and AxisTransform maps it to the screen. Values
 * that cannot be used lead to a fallback, such as a step of 0 or the range [0, 1], not to an
 * error.
 */
#include "gui/plot/PlotMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace norg::robot_platforms::tarnwell::gui::plot {

double niceStep(double span, int maxTicks) {
  // Written as a negation so that NaN is turned away too; niceTicks reads the 0 as "no ticks".
  if (!(span > 0) || !std::isfinite(span) || maxTicks < 1) return 0;
  const double raw = span / maxTicks;
  // Span 37 with 8 ticks: raw is 4.625 and magnitude 1, so 1 and 2 are too small and the step is
  // 5.
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * magnitude >= raw * (1 - 1e-9)) return m * magnitude;
  }
  return 10 * magnitude;
}

std::vector<double> niceTicks(const AxisRange& range, int maxTicks) {
  std::vector<double> ticks;
  const double step = niceStep(range.span(), maxTicks);
  if (step <= 0 || !std::isfinite(range.min) || !std::isfinite(range.max)) return ticks;
  // Counting whole multiples keeps rounding errors from adding up. The slack saves end ticks: 0.3
  // / 0.1 comes out just below 3, yet 3 is kept.
  const double first = std::ceil(range.min / step - 1e-9);
  const double last = std::floor(range.max / step + 1e-9);
  for (double k = first; k <= last && ticks.size() <= static_cast<std::size_t>(maxTicks) + 1; ++k) {
    const double v = k * step;
    ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
  }
  return ticks;
}

namespace {
template <typename T>
AxisRange fitRangeOf(const T* values, std::size_t count, double padding) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::size_t i = 0; values && i < count; ++i) {
    const double v = values[i];
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // The infinite starting values are still in place when no finite value was seen.
  if (lo > hi) return {0, 1};
  if (lo == hi) return {lo - 0.5, hi + 0.5};
  const double pad = (hi - lo) * padding;
  return {lo - pad, hi + pad};
}
}  // namespace

AxisRange fitRange(const double* values, std::size_t count, double padding) {
  return fitRangeOf(values, count, padding);
}
AxisRange fitRange(const float* values, std::size_t count, double padding) {
  return fitRangeOf(values, count, padding);
}

AxisRange unite(const AxisRange& a, const AxisRange& b) {
  return {std::min(a.min, b.min), std::max(a.max, b.max)};
}

AxisTransform::AxisTransform(AxisRange range, float pixelFrom, float pixelTo)
    : range_(range), from_(pixelFrom), to_(pixelTo) {
  if (!(range_.span() > 0)) range_ = {range.min - 0.5, range.min + 0.5};
}

float AxisTransform::toPixel(double value) const {
  return static_cast<float>(from_ + (value - range_.min) / range_.span() * (to_ - from_));
}

double AxisTransform::toValue(float pixel) const {
  if (to_ == from_) return range_.min;
  return range_.min + (pixel - from_) / static_cast<double>(to_ - from_) * range_.span();
}

std::string formatTick(const char* format, double value) {
  char buf[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, format ? format : "%g", value);
#pragma GCC diagnostic pop
  std::string s(buf);
  // Rounding can leave a negative zero ("-0.0"): show it without the sign.
  if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
  return s;
}

std::string_view displayLabel(std::string_view label) {
  const auto pos = label.find("##");
  return pos == std::string_view::npos ? label : label.substr(0, pos);
}

float tickLabelLeft(float tickPixel, float labelWidth, float left, float right) {
  const float centred = tickPixel - labelWidth / 2;
  // The left edge wins when the label is wider than the room, so its beginning stays in view.
  return std::max(left, std::min(centred, right - labelWidth));
}

}  // namespace norg::robot_platforms::tarnwell::gui::plot

/*
 * Collects series and axis settings through chained calls, then lays the plot out and paints it
 * with ImGui draw lists in one draw() call. The ranges come first, fixed or fitted to the series;
 * they give the ticks, the tick labels' sizes give the plot area, and two AxisTransform objects
 * map values to pixels for grid, bars and lines. A series' place in series_ also picks its colour,
 * in the plot and in the legend alike.
 */
#include "gui/plot/Plot.h"

#include <algorithm>
#include <cmath>

namespace norg::robot_platforms::tarnwell::gui::plot {

namespace {

constexpr int kMaxTicksX = 8;
constexpr int kMaxTicksY = 6;
constexpr float kTickRowsPerLabel = 1.1f;  // text lines between value ticks, at the least
// Long polylines are drawn in pieces so that no single draw command grows
// past what 16-bit vertex indices can address.
constexpr int kPolylineChunk = 1024;

ImVec2 textSize(const std::string& s) { return ImGui::CalcTextSize(s.data(), s.data() + s.size()); }

void addText(ImDrawList* dl, ImVec2 pos, ImU32 col, std::string_view s) {
  dl->AddText(pos, col, s.data(), s.data() + s.size());
}

}  // namespace

Plot::Plot(std::string title, ImVec2 size) : title_(std::move(title)), size_(size) {}

Plot& Plot::xAxis(double min, double max, const char* f) {
  x_ = {true, {min, max}, f};
  return *this;
}
Plot& Plot::yAxis(double min, double max, const char* f) {
  y_ = {true, {min, max}, f};
  return *this;
}
Plot& Plot::xTickFormat(const char* f) {
  x_.format = f;
  return *this;
}
Plot& Plot::yTickFormat(const char* f) {
  y_.format = f;
  return *this;
}
Plot& Plot::legend(bool show) {
  legend_ = show;
  return *this;
}

Plot& Plot::line(std::string label, const float* xs, const float* ys, int count) {
  // The last two values fill barWidth and alpha, which line drawing does not read. Null arrays or
  // a count below one add no series, so the next one added takes the colour this one would have
  // had.
  if (xs && ys && count > 0) series_.push_back({Series::Line, std::move(label), xs, ys, false, count, 0, 1});
  return *this;
}
Plot& Plot::line(std::string label, const double* xs, const double* ys, int count) {
  if (xs && ys && count > 0) series_.push_back({Series::Line, std::move(label), xs, ys, true, count, 0, 1});
  return *this;
}
Plot& Plot::bars(std::string label, const double* xs, const double* heights, int count, double width,
                 float fillAlpha) {
  if (xs && heights && count > 0)
    series_.push_back({Series::Bars, std::move(label), xs, heights, true, count, width, fillAlpha});
  return *this;
}

ImU32 Plot::seriesColour(int index, float alpha) {
  static constexpr ImU32 kPalette[] = {
      IM_COL32(76, 114, 176, 255), IM_COL32(221, 132, 82, 255), IM_COL32(85, 168, 104, 255),
      IM_COL32(196, 78, 82, 255),  IM_COL32(129, 114, 179, 255), IM_COL32(147, 120, 96, 255),
      IM_COL32(218, 139, 195, 255), IM_COL32(140, 140, 140, 255)};
  // The palette repeats after eight colours, so series 8 looks like series 0. The detour through
  // floats lets alpha replace the palette's own opacity.
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(kPalette[index % std::size(kPalette)]);
  c.w = alpha;
  return ImGui::ColorConvertFloat4ToU32(c);
}

// One series' extent along x or y: bars take their width and stand on zero.
AxisRange Plot::fitSeries(const Series& s, bool alongX) {
  std::vector<double> v(static_cast<std::size_t>(s.count));
  for (int i = 0; i < s.count; ++i) v[static_cast<std::size_t>(i)] = alongX ? s.x(i) : s.y(i);
  const bool bars = s.kind == Series::Bars;
  if (bars && !alongX) v.push_back(0);
  // Bars get no padding along x here because their width is added below; lines get 2% along x, and
  // both kinds 5% along y.
  AxisRange r = fitRange(v.data(), v.size(), bars && alongX ? 0 : alongX ? 0.02 : 0.05);
  if (bars && alongX) {
    // Bars at 0 and 4 of width 1: half is 0.5 and pad is (4 + 1) * 0.02 = 0.1, so the range
    // becomes [-0.6, 4.6] and the outer bars show whole.
    const double half = s.barWidth / 2, pad = (r.span() + s.barWidth) * 0.02;
    r = {r.min - half - pad, r.max + half + pad};
  }
  return r;
}

AxisRange Plot::fit(bool alongX) const {
  if (series_.empty()) return {0, 1};
  AxisRange r = fitSeries(series_.front(), alongX);
  // Starting from the first series rather than a default AxisRange keeps [0, 1] from becoming part
  // of the fit; uniting the first series with itself changes nothing.
  for (const auto& s : series_) r = unite(r, fitSeries(s, alongX));
  return r;
}

void Plot::draw() {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float lineH = ImGui::GetTextLineHeight();
  const float pad = style.ItemInnerSpacing.x;
  const std::string_view title = displayLabel(title_);
  const float titleW = ImGui::CalcTextSize(title.data(), title.data() + title.size()).x;

  const AxisRange xr = x_.fixed ? x_.range : fit(true);
  const AxisRange yr = y_.fixed ? y_.range : fit(false);
  // An axis's tick labels and the widest of them.
  auto labelsOf = [](const std::vector<double>& ticks, const auto& format, float& widest) {
    std::vector<std::string> labels;
    widest = 0;
    for (double t : ticks) {
      labels.push_back(formatTick(format, t));
      widest = std::max(widest, textSize(labels.back()).x);
    }
    return labels;
  };
  ImVec2 size = size_;
  if (size.y <= 0) size.y = kDefaultHeight;
  // A low plot gets fewer value ticks: its labels never run together.
  const float areaH = size.y - (title.empty() ? 0 : lineH + pad) - lineH - pad;
  // With areaH 100 and lineH 20 this is 100 / 22, cut to 4 ticks. The clamp still asks for one
  // where areaH is tiny or negative.
  const int yMaxTicks = std::clamp(static_cast<int>(areaH / (kTickRowsPerLabel * lineH)), 1, kMaxTicksY);
  const std::vector<double> yTicks = niceTicks(yr, yMaxTicks);
  float yLabelW = 0;
  const std::vector<std::string> yLabels = labelsOf(yTicks, y_.format, yLabelW);
  const std::vector<double> xTicks = niceTicks(xr, kMaxTicksX);
  float xLabelW = 0;
  const std::vector<std::string> xLabels = labelsOf(xTicks, x_.format, xLabelW);

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  if (size.x <= 0) {
    // As wide as the room, but never so narrow that the title or the x
    // labels run together: ticks a label and a gap apart, the last label
    // moved in by half its width.
    const double steps = xr.span() / niceStep(xr.span(), kMaxTicksX);
    const float labelsW = yLabelW + pad + float(steps) * (xLabelW + 2 * pad) + xLabelW / 2 + 1;
    const float readable = std::isfinite(labelsW) ? std::max(titleW, labelsW) : titleW;
    // A width of -1 or 0 takes all the room and -51 leaves 50 pixels free at the right. The other
    // two values are lower bounds, so the plot can come out wider than the room.
    size.x = std::max({avail.x + (size.x < 0 ? size.x + 1 : 0), readable, 50.f});
  }

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::PushID(title_.c_str());
  // Reserves the plot's space before the visibility test, so the window's layout stays the same
  // when a plot scrolled out of view returns early.
  ImGui::Dummy(size);
  ImGui::PopID();
  if (!ImGui::IsItemVisible()) return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 textCol = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 gridCol = ImGui::GetColorU32(ImGuiCol_Border, 0.5f);

  ImVec2 areaMin(origin.x, origin.y);
  if (!title.empty()) {
    addText(dl, ImVec2(origin.x + (size.x - titleW) / 2, origin.y), textCol, title);
    areaMin.y += lineH + pad;
  }
  areaMin.x += yLabelW + pad;
  const ImVec2 areaMax(origin.x + size.x - 1, origin.y + size.y - lineH - pad);
  if (areaMax.x - areaMin.x < 10 || areaMax.y - areaMin.y < 10) return;

  const AxisTransform tx(xr, areaMin.x, areaMax.x);
  const AxisTransform ty(yr, areaMax.y, areaMin.y);

  dl->AddRectFilled(areaMin, areaMax, ImGui::GetColorU32(ImGuiCol_FrameBg));
  for (std::size_t i = 0; i < yTicks.size(); ++i) {
    const float py = ty.toPixel(yTicks[i]);
    dl->AddLine(ImVec2(areaMin.x, py), ImVec2(areaMax.x, py), gridCol);
    const ImVec2 ts = textSize(yLabels[i]);
    addText(dl, ImVec2(areaMin.x - pad - ts.x, py - ts.y / 2), textCol, yLabels[i]);
  }
  for (std::size_t i = 0; i < xTicks.size(); ++i) {
    const float px = tx.toPixel(xTicks[i]);
    dl->AddLine(ImVec2(px, areaMin.y), ImVec2(px, areaMax.y), gridCol);
    const ImVec2 ts = textSize(xLabels[i]);
    addText(dl, ImVec2(tickLabelLeft(px, ts.x, origin.x, origin.x + size.x), areaMax.y + pad), textCol, xLabels[i]);
  }

  // Samples outside a fixed range map to pixels outside the area; the clip keeps them off the
  // labels. It is popped before the border is drawn over the series' edges.
  dl->PushClipRect(areaMin, areaMax, true);
  std::vector<ImVec2> points;
  for (std::size_t si = 0; si < series_.size(); ++si) {
    const Series& s = series_[si];
    const ImU32 col = seriesColour(static_cast<int>(si));
    if (s.kind == Series::Bars) {
      const ImU32 fill = seriesColour(static_cast<int>(si), s.alpha);
      const float base = ty.toPixel(0);
      for (int i = 0; i < s.count; ++i) {
        const double x = s.x(i), y = s.y(i);
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        // Screen y shrinks as values grow, so min and max find top and bottom on either side of
        // zero: with base at 200, a value at pixel 150 fills 150 to 200 and one at 230 fills 200
        // to 230.
        const ImVec2 a(tx.toPixel(x - s.barWidth / 2), std::min(base, ty.toPixel(y)));
        const ImVec2 b(tx.toPixel(x + s.barWidth / 2), std::max(base, ty.toPixel(y)));
        dl->AddRectFilled(a, b, fill);
        dl->AddRect(a, b, col);
      }
      continue;
    }
    // Lines break at non-finite samples.
    auto flush = [&] {
      // Pieces share their end points so that no gap shows: the first covers points 0 to 1023, the
      // second starts at 1023. A lone point between two breaks draws nothing.
      for (std::size_t start = 0; start + 1 < points.size(); start += kPolylineChunk - 1) {
        const std::size_t n = std::min<std::size_t>(kPolylineChunk, points.size() - start);
        dl->AddPolyline(points.data() + start, static_cast<int>(n), col, ImDrawFlags_None, 1.5f);
      }
      points.clear();
    };
    for (int i = 0; i < s.count; ++i) {
      const double x = s.x(i), y = s.y(i);
      if (!std::isfinite(x) || !std::isfinite(y)) {
        flush();
        continue;
      }
      points.emplace_back(tx.toPixel(x), ty.toPixel(y));
    }
    flush();
  }
  dl->PopClipRect();
  dl->AddRect(areaMin, areaMax, ImGui::GetColorU32(ImGuiCol_Border));

  if (!legend_) return;
  float legendW = 0;
  int entries = 0;
  // Measures before drawing, since the box must lie under its text. Both passes skip the same
  // empty labels, which keeps the box height in step with the rows.
  for (const auto& s : series_) {
    const std::string_view l = displayLabel(s.label);
    if (l.empty()) continue;
    legendW = std::max(legendW, ImGui::CalcTextSize(l.data(), l.data() + l.size()).x);
    ++entries;
  }
  if (entries == 0) return;
  const float swatch = lineH * 0.6f;
  const ImVec2 lMin(areaMin.x + pad, areaMin.y + pad);
  const ImVec2 lMax(lMin.x + swatch + 3 * pad + legendW, lMin.y + entries * lineH + 2 * pad);
  dl->AddRectFilled(lMin, lMax, ImGui::GetColorU32(ImGuiCol_PopupBg, 0.8f));
  dl->AddRect(lMin, lMax, ImGui::GetColorU32(ImGuiCol_Border));
  float y = lMin.y + pad;
  for (std::size_t si = 0; si < series_.size(); ++si) {
    const std::string_view l = displayLabel(series_[si].label);
    if (l.empty()) continue;
    const ImVec2 sw(lMin.x + pad, y + (lineH - swatch) / 2);
    // The index counts hidden series too, so each swatch matches the colour its series was drawn
    // in.
    dl->AddRectFilled(sw, ImVec2(sw.x + swatch, sw.y + swatch), seriesColour(static_cast<int>(si)));
    addText(dl, ImVec2(sw.x + swatch + pad, y), textCol, l);
    y += lineH;
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::plot

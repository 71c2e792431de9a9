/*
 * Draws two stacked plots of three axes each from the sample rings, or a waiting text while there
 * are no samples. Each frame the sample times are first turned into offsets from the newest one,
 * then the plot helper runs once per sensor. It copies that sensor's rings into buffers both plots
 * share, so it must draw before the next call refills them.
 */
#include "gui/windows/IMUPreviewWindow.h"

#include <algorithm>

#include <imgui.h>

#include "gui/plot/Plot.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/WindowWidgets.h"
#include "i18n/Translator.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

constexpr float kWidth = 510, kHeight = 500;
constexpr double kSpanSeconds = 10;
constexpr double kGyroLimit = 500, kAccelLimit = 15;
// A plot never gets lower than this many text lines (its title, three for
// values, its time labels): both fit the smallest screen whole.
constexpr float kMinPlotLines = 5;

constexpr Texts text{kImuPreviewNamespace};

}  // namespace

IMUPreviewWindow::IMUPreviewWindow(const ImuPlotSeries* series) : series_(series) {}

void IMUPreviewWindow::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {
  setSize(kWidth, kHeight);
  setDefaultSlot(WindowSlot::ImuPlot);
  setTitle(text("IMU Plot").c_str());
}

void IMUPreviewWindow::onLocaleChanged() { setTitle(text("IMU Plot").c_str()); }

std::pair<double, double> IMUPreviewWindow::xRange(const ImuPlotSeries& series) {
  // Without samples the range is -10 to 0; a newest sample at 42 s gives 32 to 42.
  const double newest = series.sampleTime.empty() ? 0.0 : series.sampleTime.back();
  return {newest - kSpanSeconds, newest};
}

void IMUPreviewWindow::plot(const char* title, double yLimit, const char* const labels[3],
                            const std::deque<double>* const rings[3], float height) {
  // The count comes from the times, so these must be filled before the call, and each ring must
  // hold at least as many values.
  const int count = static_cast<int>(time_.size());
  plot::Plot p(text(title) + "##" + title, ImVec2(-1, height));
  // Seconds before the newest sample: device clocks count from any epoch.
  p.xAxis(-kSpanSeconds, 0, "%.0f s").yAxis(-yLimit, yLimit);
  for (int axis = 0; axis < 3; ++axis) {
    values_[axis].assign(rings[axis]->begin(), rings[axis]->end());
    p.line(text(labels[axis]), time_.data(), values_[axis].data(), count);
  }
  p.draw();
  probeLastItem(id(), title);
}

void IMUPreviewWindow::onRenderContent() {
  if (!series_ || series_->empty()) {
    ImGui::TextUnformatted(text("Waiting for IMU data").c_str());
    probeLastItem(id(), "Waiting for IMU data");
    return;
  }
  const double newest = series_->sampleTime.back();
  time_.clear();
  // Sample times of 100, 104.5 and 110 become -10, -5.5 and 0.
  for (double t : series_->sampleTime) time_.push_back(t - newest);
  static const char* const kGyroLabels[3] = {"Gyro X", "Gyro Y", "Gyro Z"};
  static const char* const kAccelLabels[3] = {"Accel X", "Accel Y", "Accel Z"};
  const std::deque<double>* const gyro[3] = {&series_->gyroX, &series_->gyroY, &series_->gyroZ};
  const std::deque<double>* const accel[3] = {&series_->accelX, &series_->accelY, &series_->accelZ};
  // The two plots share the window's height.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float minimum = kMinPlotLines * ImGui::GetTextLineHeightWithSpacing();
  // Three gaps come off: after the first plot, after the spacer and after the second plot. With
  // 412 available and a spacing of 4, each plot gets (412 - 12) / 2 = 200.
  const float height = std::max(minimum, (ImGui::GetContentRegionAvail().y - 3 * spacing) / 2);
  plot("Gyro Plot", kGyroLimit, kGyroLabels, gyro, height);
  ImGui::Spacing();
  plot("Accel Plot", kAccelLimit, kAccelLabels, accel, height);
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

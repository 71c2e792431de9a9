#pragma once
// The last ten seconds of the device's gyroscope and accelerometer samples in
// two line plots that share the window's height, labelled in seconds before
// the newest sample. The main scene owns the sample rings and feeds them every
// frame, also while the window is hidden; the window only reads them on the
// UI thread.

#include <utility>
#include <vector>

#include "gui/scene/SceneRules.h"
#include "gui/windows/UIWindow.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

inline constexpr const char* kImuPreviewNamespace = "imu_prev_win";

class IMUPreviewWindow : public UIWindow {
 public:
  using ImuPlotSeries = qz::varnelcore::tools::remote::gui::ImuPlotSeries;

  // series may be null: the window then waits for data forever.
  explicit IMUPreviewWindow(const ImuPlotSeries* series);

  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;
  void onLocaleChanged() override;
  void onRenderContent() override;

  // The plots' x range: the ten seconds up to the newest sample.
  static std::pair<double, double> xRange(const ImuPlotSeries& series);

 private:
  void plot(const char* title, double yLimit, const char* const labels[3], const std::deque<double>* const rings[3],
            float height);

  const ImuPlotSeries* series_;
  // Contiguous copies handed to the plot.
  std::vector<double> time_;
  std::vector<double> values_[3];
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

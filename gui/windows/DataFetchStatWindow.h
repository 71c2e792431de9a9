#pragma once
// How far the local copy of the device's maps has been fetched, the state of
// the 2D map preview and the floors found in the key-frame heights. The user
// can restart the fetch from scratch, count the active map's loop closures and
// apply a detected floor's height range to the preview.
//
// The main scene feeds it every frame with the store's statistics block and,
// after each tile write pass, asks it to re-read the preview and floor state.

#include <mutex>
#include <optional>
#include <vector>

#include "gui/windows/FetchStatRows.h"
#include "gui/windows/UIWindow.h"
#include "mapping/floors/FloorInfo.h"

namespace qz::varnelcore::tools::remote {
class DataProvider;
}

namespace norg::robot_platforms::tarnwell::gui::ui {

class DataFetchStatWindow : public UIWindow {
 public:
  using DataProvider = qz::varnelcore::tools::remote::DataProvider;

  // provider may be null (no device): the window then shows empty state.
  explicit DataFetchStatWindow(DataProvider* provider);

  void onLocaleChanged() override;
  void onRenderContent() override;
  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;

  // Rebuilds the rows whose values changed (every row on the first call).
  void updateFetchStatistics(const MapFetchStatistics& stats);
  // Re-reads the histogram, floors, preview resolution, area and height range.
  void updateComapInfo();

  // The buttons' actions, also used by tests.
  // Clears the store; every row shows the emptied store's zeros at once.
  void resetMapManager();
  // Counts the active map's loop closures on a worker thread and waits for it;
  // false (rows untouched) without an active map.
  bool analyzeLoopClosures();
  // Restarts the preview with the floor's height range, automatic floor off.
  void applyFloor(const qz::varnelcore::mapping::FloorInfo& floor);

  FetchStatRows rows() const;
  // The digits of the largest count the statistics rows keep room for, as
  // the last frame laid them out (0 before they showed).
  int countDigitsKept() const { return countDigitsKept_; }
  const std::vector<qz::varnelcore::mapping::FloorInfo>& floors() const { return floors_; }
  int currentFloor() const { return currentFloor_; }
  bool hasHeightRange() const { return hasHeightRange_; }
  float heightRangeMin() const { return heightRangeMin_; }
  float heightRangeMax() const { return heightRangeMax_; }

 private:
  void renderComapInfo();
  void renderFloorView();

  mutable std::mutex rowsLock_;  // rows_, lastStatistics_, loopClosures_
  MapFetchStatistics lastStatistics_;
  bool firstUpdate_ = true;
  std::optional<uint64_t> loopClosures_;  // last analysis, to retranslate row 1000
  FetchStatRows rows_;

  qz::varnelcore::mapping::FloorHeightHistogram histogram_;
  std::vector<float> histogramX_;
  std::vector<qz::varnelcore::mapping::FloorInfo> floors_;
  float previewResolution_ = 0;
  float previewArea_[4] = {0, 0, 0, 0};  // max y, max x, min y, min x
  float heightRangeMax_ = 0;
  float heightRangeMin_ = 0;
  bool hasHeightRange_ = false;
  int currentFloor_ = -1;
  int countDigitsKept_ = 0;
  DataProvider* provider_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

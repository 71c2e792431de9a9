#pragma once
// Saves a 2D map as a bitmap: either the live preview map as it is, or a full
// map generated on a pool thread for options chosen here (resolution, extent,
// active map only, all heights, a manual range or a detected floor's range).

#include <array>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "gui/toast/Toast.h"
#include "gui/windows/UIWindow.h"
#include "mapping/comap/ComapOptions.h"

namespace qz::varnelcore::mapping {
class OccupancyGrid2DRef;
}
namespace qz::varnelcore::tools::remote {
class DataProvider;
}
namespace qz::varnelcore::tools::remote::gui {
class RemoteClient;
}

namespace norg::robot_platforms::tarnwell::gui::ui {

class ComapExporterWindow : public UIWindow {
 public:
  using Options = qz::varnelcore::tools::remote::LIDAR2DComapGeneratingOptions;
  using Grid = qz::varnelcore::mapping::OccupancyGrid2DRef;

  ComapExporterWindow(qz::varnelcore::tools::remote::DataProvider* dataProvider,
                      std::shared_ptr<qz::varnelcore::tools::remote::gui::RemoteClient> client);
  ~ComapExporterWindow() override;

  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;
  void onLocaleChanged() override;
  void onShow() override;
  void onRenderContent() override;
  // Generate, and "Exporting..." while a generation runs, below the options'
  // view: in view however many options show.
  bool hasFooter() const override { return true; }
  std::vector<FooterPiece> footerPieces() const override;
  void onRenderFooter() override;

  // What the Generate button does once a path is chosen: mode 0 saves the
  // preview map at once, mode 1 starts a full generation.
  void generate();
  bool isGenerating() const { return pending_.has_value(); }
  // Polls a pending generation without waiting; saves its map when ready.
  void pollGeneration();

  int exportMode = 0;  // 0: current preview map, 1: the options below
  Options options{0.05f, 0.0f, 0.0f, false, 500.0f, 500.0f, true};
  std::array<float, 2> manualHeightRange{0.0f, 0.0f};  // upper, lower

 private:
  void save(Grid* map);
  void renderOptions();

  qz::varnelcore::tools::remote::DataProvider* dataProvider_;
  std::shared_ptr<qz::varnelcore::tools::remote::gui::RemoteClient> client_;
  std::optional<std::filesystem::path> target_;
  // Cleared when the window goes: a generation it no longer waits for ends
  // soon, so that the window's end (the program's quit) never waits for it.
  std::shared_ptr<std::atomic<bool>> generationWanted_ = std::make_shared<std::atomic<bool>>(true);
  std::optional<std::future<std::shared_ptr<Grid>>> pending_;
  std::optional<Toast> generatingNotice_;  // shown while pending_ runs
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

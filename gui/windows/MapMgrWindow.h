#pragma once
// The map manager: saves the device's whole map to a local streaming-blocks
// file and loads one back, with progress and cancel, and tunes the live 2D
// map preview (resolution, extent, height range or automatic floor).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/windows/UIWindow.h"
#include "mapping/comap/ComapOptions.h"
#include "storage/SessionReport.h"
#include "storage/StreamingMapStorageRemoteController.h"

namespace qz::varnelcore::tools::remote {
class Controller;
class DataProvider;
}  // namespace qz::varnelcore::tools::remote

namespace norg::robot_platforms::tarnwell::gui::ui {

class MapMgrWindow : public UIWindow {
 public:
  using Options = qz::varnelcore::tools::remote::LIDAR2DComapGeneratingOptions;

  MapMgrWindow(qz::varnelcore::tools::remote::DataProvider* dataProvider,
               qz::varnelcore::tools::remote::Controller* controller);

  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;
  void onLocaleChanged() override;
  void onShow() override;
  void onRenderContent() override;
  // While a transfer runs, below the view: Cancel, what the transfer is
  // doing (the 2D map, the blocks and their progress, the device
  // finishing) and its bar, on as few lines as the width holds. Its room is
  // taken from the view's bottom rows, the frame keeping its size.
  bool hasFooter() const override { return true; }
  bool footerShown() override;
  bool footerComesAndGoes() const override { return true; }
  std::vector<FooterPiece> footerPieces() const override;
  void onRenderFooter() override;

  // Transfers, as the two buttons run them.
  void onStartStreamingSave();
  void onStartStreamingLoad();
  // The completion of a transfer: it holds only copies (the UTF-8 path and
  // the session kind) and reaches the user through the toast queue, so it
  // stays valid after the window is gone (sessions can end at shutdown).
  // `report` (may be empty) reads the session's report once it has ended: a
  // failure toast names the reason, and what a session that succeeded left
  // out comes as warnings beside its success.
  static std::function<void(bool)> transferCompletion(
      std::string utf8Path, std::uint16_t kind,
      std::function<qz::varnelcore::slam::storage::SessionReport()> report = {});

  // What the footer says of a transfer of that kind in that stage, with
  // the device's progress byte.
  static std::string stageText(int kind, qz::varnelcore::slam::storage::SessionStage stage, std::uint8_t progress);

  // Stops the preview and starts it with previewOptions. Options the manager
  // would refuse are refused before stopping, and a start that still fails
  // starts the previous options again, so a typo never kills the live map.
  void restartPreview();
  // The default preview (0.05 m over 500 x 500 m, all heights, active map
  // only), restarted even when nothing was edited.
  void resetToDefault();
  // previewOptions and manualHeightRange := what the manager runs.
  void syncFromManager();

  std::shared_ptr<UIWindow> comapExporter;
  bool optionsDirty = true;
  Options previewOptions{0.05f, 0.0f, 0.0f, false, 300.0f, 300.0f, true};
  // Upper bound, then lower bound, as in the options.
  std::array<float, 2> manualHeightRange{0.0f, 0.0f};

 private:
  // The widest stageText: either transfer, in any stage, at 100 %.
  static std::string widestStageText();
  void renderPreviewSection();

  qz::varnelcore::tools::remote::DataProvider* dataProvider_;
  qz::varnelcore::tools::remote::Controller* controller_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

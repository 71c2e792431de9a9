#pragma once
// The data exporter: opens the map manager and the comap exporter, drops the
// fetched maps so they are fetched again, and writes the key-frame trajectory
// and the map points of the exported map to text files.

#include <memory>

#include "gui/windows/UIWindow.h"

namespace qz::varnelcore::tools::remote::gui {
class RemoteClient;
}

namespace norg::robot_platforms::tarnwell::gui::ui {

class DataDownloadWindow : public UIWindow {
 public:
  explicit DataDownloadWindow(std::shared_ptr<qz::varnelcore::tools::remote::gui::RemoteClient> client);

  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;
  void onLocaleChanged() override;
  void onRenderContent() override;

  // What the buttons do, callable without a frame.
  void showMapManager();
  void showComapExporter();
  void forceRefresh();
  void writeTrajectory();
  void writeMapPoints();

  // Set by the main scene once it has made those windows.
  std::shared_ptr<UIWindow> comapExporterWindow;
  std::shared_ptr<UIWindow> mapManagerWindow;

 private:
  std::shared_ptr<qz::varnelcore::tools::remote::gui::RemoteClient> client_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

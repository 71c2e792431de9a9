#pragma once
// The data exporter: opens the map manager and the comap exporter, drops the
// fetched maps so they are fetched again, writes the key-frame trajectory and
// the map points of the exported map to text files, and opens the dataset
// recorder window it owns. The recorder window joins the container with this
// window and leaves it with this window; closing this window leaves it open.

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
  void attachTo(UIContainer* container) override;
  void detach() override;

  // What the buttons do, callable without a frame.
  void showMapManager();
  void showComapExporter();
  void forceRefresh();
  void writeTrajectory();
  void writeMapPoints();
  void showRecorder();

  // Made by the constructor with the same client.
  std::shared_ptr<UIWindow> recorderWindow;
  // Set by the main scene once it has made those windows.
  std::shared_ptr<UIWindow> comapExporterWindow;
  std::shared_ptr<UIWindow> mapManagerWindow;

 private:
  // A button whose caption is the text of key; recorded for the item probe.
  bool button(const char* key);

  std::shared_ptr<qz::varnelcore::tools::remote::gui::RemoteClient> client_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

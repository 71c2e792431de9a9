#pragma once
// The modal popup in which the user picks the device to connect to: one the
// controller's discovery found, or an address typed by hand. The connect runs
// on its own thread so the UI keeps drawing; it touches only the shared
// DataBlob and the controller, so the window may go away while it runs.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "gui/windows/ConnectionRules.h"
#include "gui/windows/UIWindow.h"

namespace qz::varnelcore::tools::remote {
class Controller;
}

namespace norg::robot_platforms::tarnwell::gui::ui {

class ConnectionSelectionWindow : public UIPopupWindow {
 public:
  struct DataBlob {
    std::chrono::steady_clock::time_point lastDiscoveryRefresh{};
    std::optional<ServerKey> selectedServer;
    DiscoveredServers discoveredServers;
    std::atomic<bool> connecting{false};
    bool useDiscovered = true;
    bool useManual = false;
    char manualInput[128] = {};
    // Set by the connect task after a successful connect: the popup closes.
    std::atomic<bool> closeRequested{false};
  };

  explicit ConnectionSelectionWindow(qz::varnelcore::tools::remote::Controller* controller);

  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;
  void onLocaleChanged() override;
  void render() override;
  void onRenderContent() override;

  // The status line as drawn this frame.
  std::string statusText() const;
  const std::shared_ptr<DataBlob>& data() const { return data_; }

 private:
  void startConnect(std::vector<ServerEndpoint> endpoints);

  qz::varnelcore::tools::remote::Controller* controller_;
  std::shared_ptr<DataBlob> data_ = std::make_shared<DataBlob>();
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

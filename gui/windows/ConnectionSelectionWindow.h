#pragma once
// The modal popup in which the user picks the device to connect to: one the
// controller's discovery found, or an address typed by hand. The connect runs
// on a thread the window owns, so the UI keeps drawing; the window's end
// cancels a connect still running and waits for the thread, so the task
// never outlives the controller it uses. A failed connect says why, in the
// popup, or as a toast when the popup is not open; a later connect that
// succeeds withdraws that toast.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gui/windows/ConnectFailureText.h"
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
    // Set when the window ends: a connect still running gives up.
    std::atomic<bool> abandoned{false};
    // The last failed connect (None after a success or while connecting);
    // failures counts them, so that each gets one toast.
    std::mutex failureLock;
    ConnectFailure failure = ConnectFailure::None;  // guarded by failureLock
    std::string failedAddress;                      // guarded by failureLock
    std::atomic<std::uint64_t> failures{0};
  };

  explicit ConnectionSelectionWindow(qz::varnelcore::tools::remote::Controller* controller);
  // Cancels a connect that is still running and waits for its end.
  ~ConnectionSelectionWindow() override;
  ConnectionSelectionWindow(const ConnectionSelectionWindow&) = delete;
  ConnectionSelectionWindow& operator=(const ConnectionSelectionWindow&) = delete;

  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;
  void onLocaleChanged() override;
  void render() override;
  void onRenderContent() override;

  // Connects on the window's task as its Connect button does, without
  // opening the popup, so that the scene stays usable (the exit button
  // too): the start-up connect to the command line's target. The popup,
  // when opened, shows "Connecting..." and then a failure's reason; the
  // address goes into the manual field, so that a retry is one click. A
  // failure is toasted and, when `failureLog` is given, written there as one
  // line. False (nothing started) while another connect runs.
  bool connectTo(std::vector<ServerEndpoint> endpoints, std::FILE* failureLog = nullptr);

  // The status line as drawn this frame.
  std::string statusText() const;
  // Why the last connect failed, as drawn below the buttons; empty when
  // it did not fail (or a connect runs).
  std::string failureText() const;
  const std::shared_ptr<DataBlob>& data() const { return data_; }

 private:
  void startConnect(std::vector<ServerEndpoint> endpoints, std::FILE* failureLog = nullptr);
  // The popup's content; true when it closes (Cancel, or a connect done).
  bool onContent();
  // A failure counted since the last look (`failures`, read before the popup
  // drew) is toasted unless the popup said it and stays open: it stands
  // below the buttons there.
  void toastNewFailure(std::uint64_t failures, bool saidInThePopup);
  // Why the last connect failed, below the buttons, in room kept for a
  // failure of a connect to a long address and to `address` (the one
  // Connect would start). Returns the room kept whatever the address.
  float failureLine(const std::string& address);
  // The list of discovered devices at the cursor, and its height there.
  void discoveredList(float height);
  float discoveredListHeight() const;

  qz::varnelcore::tools::remote::Controller* controller_;
  std::shared_ptr<DataBlob> data_ = std::make_shared<DataBlob>();
  std::thread task_;                   // the connect task; joined before the next and at the end
  std::uint64_t failuresToasted_ = 0;  // UI thread
  std::FILE* failureLog_ = nullptr;    // UI thread; where the running connect's failure is also written
  // From the list's bottom to the failure line's room's bottom, as last drawn (UI thread).
  std::optional<float> belowList_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

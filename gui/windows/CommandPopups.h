#pragma once
// The popup menu that sends the device its mode and relocalization commands.
// Commands are queued without waiting; their answers are polled each frame
// and a failure (other than a cancel by the user) shows an error toast. An
// answer the device gives after the wait was over shows a second toast.

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/windows/UIWindow.h"

namespace qz::varnelcore::tools::remote {
class Controller;
struct AsyncCommandResp;
}  // namespace qz::varnelcore::tools::remote

namespace norg::robot_platforms::tarnwell::gui::ui {

struct DeviceCommandEntry {
  const char* key;  // label key in "command_popups"
  std::uint64_t commandId;
};

// In menu order; a separator follows the second entry.
const std::vector<DeviceCommandEntry>& deviceCommandEntries();

// The toast text for a command's answer, or "" when the answer needs none
// (success, or cancelled). The controller's own codes are said in words (not
// connected, no reply, the link went before the answer); a code the device
// answered with keeps its number.
std::string commandFailureText(const DeviceCommandEntry& entry,
                               const qz::varnelcore::tools::remote::AsyncCommandResp& answer);

// The toast text for the device's answer that came after the wait was over.
std::string commandLateAnswerText(const DeviceCommandEntry& entry,
                                  const qz::varnelcore::tools::remote::AsyncCommandResp& answer);

class CommandPopups : public UIPopupWindow {
 public:
  explicit CommandPopups(qz::varnelcore::tools::remote::Controller* controller) : controller_(controller) {}

  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;
  void render() override;
  void onRenderContent() override;

  std::size_t pendingCount() const { return pending_.size(); }

 private:
  struct Pending {
    const DeviceCommandEntry* entry;
    std::future<std::shared_ptr<qz::varnelcore::tools::remote::AsyncCommandResp>> answer;
  };
  // Late answers, handed over by the link's reader thread, which may outlive this window.
  struct LateAnswers {
    std::mutex lock;
    std::vector<std::pair<const DeviceCommandEntry*, std::shared_ptr<qz::varnelcore::tools::remote::AsyncCommandResp>>>
        answers;  // guarded by lock
  };
  void pollAnswers();

  qz::varnelcore::tools::remote::Controller* controller_;
  std::vector<Pending> pending_;
  std::shared_ptr<LateAnswers> late_ = std::make_shared<LateAnswers>();
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

/*
 * Lists the device commands in a popup and reports how they end as toasts. A click in
 * onRenderContent posts the command and keeps its future in pending_, which render polls before it
 * draws. Answers that come after the wait arrive through a callback into late_, guarded by its
 * lock, and pollAnswers empties that too. Both paths hold pointers into the static list of
 * deviceCommandEntries, so the entries must stay where they are.
 */
#include "gui/windows/CommandPopups.h"

#include <chrono>
#include <cstdio>

#include <imgui.h>

#include "gui/toast/Toast.h"
#include "gui/windows/ItemProbe.h"
#include "remote/controller/AsyncCommand.h"
#include "remote/controller/Controller.h"
#include "remote/controller/DeviceCommand.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {
namespace result = qz::varnelcore::tools::remote::command_result;

constexpr const char* kNs = "command_popups";
constexpr std::int32_t kFailureToastMs = 4000;

// What the controller's own codes say; a null key shows nothing. A code the
// device answered with is shown as its number.
struct ControllerAnswer {
  std::int32_t code;
  const char* key;
};
constexpr ControllerAnswer kControllerAnswers[] = {
    {result::kNoReply, "command no reply"},
    {result::kNotConnected, "command not connected"},
    {result::kErrorReply, "command error reply"},
    {result::kCancelled, nullptr},  // the user's right-click or a disconnect: nothing to report
};
}  // namespace

const std::vector<DeviceCommandEntry>& deviceCommandEntries() {
  // Built once and never changed afterwards, because pending commands and late callbacks keep
  // addresses of its elements. The separator in onRenderContent counts on the two modes coming
  // first.
  static const std::vector<DeviceCommandEntry> entries = {
      {"Pure Localization Mode", 0x1001}, {"Mapping Mode", 0x1002},          {"Reset Maps", 0x1000},
      {"Relocalization", 0x1006},         {"Cancel Relocalization", 0x1008},
  };
  return entries;
}

// An empty result means there is nothing to show, which covers both success and a cancelled
// command. The controller's codes are looked up only when the device did not answer, so a device
// code that happens to equal one of them is still reported by number. A device answer of 7, for
// instance, gives "command failed" with code 7.
std::string commandFailureText(const DeviceCommandEntry& entry,
                               const qz::varnelcore::tools::remote::AsyncCommandResp& answer) {
  if (answer.resultCode == 0) return {};
  i18n::TranslationArgs command{{"command", i18n::tr(entry.key, kNs)}};
  // The wait the controller gives a command; the device may answer later.
  command.emplace("seconds", std::to_string(qz::varnelcore::tools::remote::kCommandTimeoutMs / 1000));
  // The link going, not the device's silence, ended a wait it cut short.
  if (!answer.deviceAnswered && answer.linkWent && answer.resultCode == result::kNoReply)
    return i18n::tr("command connection lost", kNs, command);
  // A code absent from the table falls through to the numbered message below.
  if (!answer.deviceAnswered)
    for (const ControllerAnswer& a : kControllerAnswers)
      if (a.code == answer.resultCode) return a.key ? i18n::tr(a.key, kNs, command) : std::string();
  i18n::TranslationArgs withCode = command;
  withCode.emplace("code", std::to_string(answer.resultCode));
  return i18n::tr("command failed", kNs, withCode);
}

// Unlike an answer in time, a late success gets a text of its own, since the user may already have
// been told that no reply came. deviceAnswered is tested first, so a zero code without a device
// answer does not count as done.
std::string commandLateAnswerText(const DeviceCommandEntry& entry,
                                  const qz::varnelcore::tools::remote::AsyncCommandResp& answer) {
  i18n::TranslationArgs args{{"command", i18n::tr(entry.key, kNs)}, {"code", std::to_string(answer.resultCode)}};
  if (!answer.deviceAnswered) return i18n::tr("command late error reply", kNs, args);
  return i18n::tr(answer.resultCode == 0 ? "command late done" : "command late failed", kNs, args);
}

void CommandPopups::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) { setTitle(kNs); }

void CommandPopups::render() {
  pollAnswers();
  UIPopupWindow::render();
}

void CommandPopups::pollAnswers() {
  // The index moves on only past commands still waiting. Erasing entry 1 of three puts the third
  // at index 1, where the next turn looks at it.
  for (std::size_t i = 0; i < pending_.size();) {
    Pending& p = pending_[i];
    // A wait of zero only asks for the state, so drawing never stalls on a slow device. An entry
    // whose future is not valid is dropped below without a toast.
    if (p.answer.valid() && p.answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++i;
      continue;
    }
    if (p.answer.valid()) {
      std::shared_ptr<qz::varnelcore::tools::remote::AsyncCommandResp> resp = p.answer.get();
      // Stands in for a null response, which is then reported as kNoReply.
      qz::varnelcore::tools::remote::AsyncCommandResp none;
      none.resultCode = qz::varnelcore::tools::remote::command_result::kNoReply;
      const auto& told = resp ? *resp : none;
      const std::string text = commandFailureText(*p.entry, told);
      // Unanswered in time is no failure yet: the device may still carry it out.
      const bool unanswered = !told.deviceAnswered && told.resultCode == result::kNoReply;
      if (!text.empty())
        pushToast(Toast::text(unanswered ? ToastKind::Warning : ToastKind::Error, kFailureToastMs, text));
    }
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  decltype(late_->answers) late;
  {
    // The answers are swapped out under the lock, and the toasts are made after it is released, so
    // a callback delivering another answer isn't held up by translation.
    std::lock_guard<std::mutex> guard(late_->lock);
    late.swap(late_->answers);
  }
  for (const auto& [entry, answer] : late) {
    const bool done = answer->deviceAnswered && answer->resultCode == 0;
    pushToast(Toast::text(done ? ToastKind::Success : ToastKind::Error, kFailureToastMs,
                          commandLateAnswerText(*entry, *answer)));
  }
}

void CommandPopups::onRenderContent() {
  const auto& entries = deviceCommandEntries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DeviceCommandEntry& entry = entries[i];
    const std::string label = i18n::tr(entry.key, kNs);
    const bool clicked = ImGui::Selectable(label.c_str(), false);
    probeLastItem(id(), label.c_str());
    if (clicked) {
      if (entry.commandId == 0x1008) {
        // Printed on the click itself, whether or not there is a controller to send the command.
        std::fputs("Cancel Relocalization\n", stdout);
        std::fflush(stdout);
      }
      if (controller_) {
        qz::varnelcore::tools::remote::CommandOptions options;
        // The callback captures late_ and the entry's address but not the window, and takes the
        // lock because pollAnswers may be swapping the list at that moment.
        options.onLateAnswer = [late = late_, command = &entry](auto answer) {
          std::lock_guard<std::mutex> guard(late->lock);
          late->answers.emplace_back(command, std::move(answer));
        };
        // The future joins pending_ after this render's poll, so its outcome is looked at on the
        // next render at the earliest.
        pending_.push_back({&entry, controller_->postAsyncCommandWith(entry.commandId, nullptr, std::move(options))});
      }
    }
    // Divides the two modes, at index 0 and 1, from the one-off actions after them.
    if (i == 1) ImGui::Separator();
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

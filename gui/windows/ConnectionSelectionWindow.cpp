#include "gui/windows/ConnectionSelectionWindow.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toast/Toast.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/ProseWrap.h"
#include "gui/windows/SteadyText.h"
#include "gui/windows/WindowWidgets.h"
#include "remote/controller/Controller.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {
constexpr const char* kNs = kConnectionNamespace;
const ImVec4 kFailureRed(1.0f, 0.35f, 0.3f, 1.0f);
// The failure line wraps at no less than this many font heights.
constexpr float kFailureFonts = 12.0f;
// The widest address (kWidestAddress) gives the room the status keeps, and
// the failure line's from the first show, so that such an address typed or
// chosen later moves nothing (a longer one grows the window below the
// buttons).
}

ConnectionSelectionWindow::ConnectionSelectionWindow(qz::varnelcore::tools::remote::Controller* controller)
    : controller_(controller) {}

ConnectionSelectionWindow::~ConnectionSelectionWindow() {
  // The task uses the controller, which goes after the windows at shutdown.
  data_->abandoned = true;
  if (task_.joinable()) task_.join();
}

void ConnectionSelectionWindow::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {
  setSize(400, 200);
  // Centred in the free area the first time, then where it stands.
  centerOnScreen();
  onLocaleChanged();
}

void ConnectionSelectionWindow::onLocaleChanged() { setTitle(i18n::tr("Connection Settings", kNs).c_str()); }

void ConnectionSelectionWindow::render() {
  if (openRequested) {
    ImGui::OpenPopup(title_.c_str());
    visible_ = true;
    openRequested = false;
    // A close asked for by a connect that finished after Cancel is stale now.
    data_->closeRequested = false;
  }
  // Read before the popup draws: a failure counted by then is in what it draws.
  const std::uint64_t failures = data_->failures;
  const auto now = std::chrono::steady_clock::now();
  if (controller_ && discoveryRefreshDue(now - data_->lastDiscoveryRefresh)) {
    controller_->getDiscoveredServers(data_->discoveredServers);
    data_->lastDiscoveryRefresh = now;
  }
  beginPopupFitting();
  bool staysOpen = false;
  if (ImGui::BeginPopupModal(title_.c_str(), nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    fitPopup();
    const bool closing = onContent();
    if (closing) ImGui::CloseCurrentPopup();
    staysOpen = !closing;
    endPopupFitting();
    ImGui::EndPopup();
  } else {
    visible_ = false;
  }
  toastNewFailure(failures, staysOpen);
}

std::string ConnectionSelectionWindow::statusText() const {
  if (data_->connecting) return i18n::tr("Connecting", kNs);
  if (controller_ && controller_->isConnected()) {
    auto endpoints = controller_->getConnectedEndpoints();
    const std::string address = endpoints ? displayAddress(*endpoints) : std::string();
    return i18n::tr("Connected with", kNs, {{"name", address}});
  }
  return i18n::tr("Not Connected", kNs);
}

std::string ConnectionSelectionWindow::failureText() const {
  if (data_->connecting) return {};
  std::lock_guard<std::mutex> guard(data_->failureLock);
  if (data_->failure == ConnectFailure::None) return {};
  return connectFailureMessage(data_->failure, data_->failedAddress);
}

void ConnectionSelectionWindow::toastNewFailure(std::uint64_t failures, bool saidInThePopup) {
  if (failures == failuresToasted_) return;
  failuresToasted_ = failures;
  const std::string text = failureText();
  if (text.empty()) return;
  // The open popup says it below its buttons; a toast would wait behind the
  // modal and tell it again after the user has moved on.
  if (!saidInThePopup) {
    Toast toast = Toast::text(ToastKind::Error, kConnectFailureToastMs, text);
    toast.subject = kConnectToastSubject;  // a newer failure takes its place, a success withdraws it
    pushToast(toast);
  }
  if (failureLog_) {
    std::fprintf(failureLog_, "%s\n", text.c_str());
    std::fflush(failureLog_);
  }
}

void ConnectionSelectionWindow::onRenderContent() {
  if (onContent()) ImGui::CloseCurrentPopup();
}

bool ConnectionSelectionWindow::onContent() {
  DataBlob& d = *data_;
  // In the room of its widest state: connecting, connected or not.
  std::string widest = i18n::tr("Connected with", kNs, {{"name", kWidestAddress}});
  for (const char* key : {"Connecting", "Not Connected"})
    if (const std::string t = i18n::tr(key, kNs); textWidth(t) > textWidth(widest)) widest = t;
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 0, 1));
  steadyText(statusText(), "status", widest);
  ImGui::PopStyleColor();
  ImGui::Separator();

  const std::string discoveredLabel = i18n::tr("Select discovered items listed", kNs);
  if (ImGui::RadioButton(discoveredLabel.c_str(), d.useDiscovered)) d.useDiscovered = true, d.useManual = false;
  probeLastItem(id(), discoveredLabel.c_str());
  const float listHeight = discoveredListHeight();
  const float listBottom = ImGui::GetCursorScreenPos().y + listHeight;
  discoveredList(listHeight);
  ImGui::Spacing();

  const std::string manualLabel = i18n::tr("Input the address manually", kNs);
  if (ImGui::RadioButton(manualLabel.c_str(), d.useManual)) d.useManual = true, d.useDiscovered = false;
  probeLastItem(id(), manualLabel.c_str());
  ImGui::InputText("##manual_input", d.manualInput, sizeof d.manualInput);
  probeLastItem(id(), "manual_input");
  if (ImGui::IsItemActive()) d.useManual = true, d.useDiscovered = false;

  const auto endpoints = endpointsToConnect(d.useManual, d.manualInput, d.selectedServer, d.discoveredServers);
  const bool enabled = !d.connecting && endpoints.has_value();
  if (!enabled) ImGui::BeginDisabled();
  pushButtonHue(3 / 7.0f);
  const std::string connectLabel = i18n::tr("connect", "common");
  const bool connectPressed = ImGui::Button(connectLabel.c_str());
  probeLastItem(id(), connectLabel.c_str());
  ImGui::PopStyleColor(3);
  if (!enabled) ImGui::EndDisabled();
  if (connectPressed && enabled) startConnect(*endpoints);

  ImGui::SameLine();
  const std::string cancelLabel = i18n::tr("cancel", "common");
  const bool cancelPressed = ImGui::Button(cancelLabel.c_str());
  probeLastItem(id(), cancelLabel.c_str());
  const float failureTop = ImGui::GetCursorScreenPos().y;
  const float keptRoom = failureLine(endpoints ? displayAddress(*endpoints) : std::string());
  // The list's height leaves room for what stands below it from the first
  // show: a longer failure grows the window below the buttons, never the
  // list shorter.
  belowList_ = failureTop + keptRoom - listBottom;
  return cancelPressed || d.closeRequested.exchange(false);
}

float ConnectionSelectionWindow::failureLine(const std::string& address) {
  // Below the buttons, in room kept whether a connect failed or not: a
  // failure coming or going moves neither Connect nor Cancel. The room is
  // that of the longest message a connect to the widest address or to this
  // one could fail with (or of the one shown).
  // As wide as what stands above it this frame (none of which follows the
  // program's state, nor a scroll bar), so that it takes as few lines as it can.
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float above = window->DC.CursorMaxPos.x - window->DC.CursorStartPos.x;
  const float width = std::max(kFailureFonts * ImGui::GetFontSize(), std::floor(above));
  const auto longest = [&](const std::string& at) {
    float height = 0.0f;
    for (const std::string& message : connectFailureMessages(at))
      height = std::max(height, wrappedTextSize(message, width).y);
    return height;
  };
  const float kept = longest(kWidestAddress);
  const std::string failure = failureText();
  float room = std::max(kept, failure.empty() ? 0.0f : wrappedTextSize(failure, width).y);
  if (!address.empty()) room = std::max(room, longest(address));
  const float top = ImGui::GetCursorPosY();
  if (!failure.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kFailureRed);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    wrappedText(failure);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    probeLastItem(id(), "connect failure");
  }
  keepRoom(top, room);
  return kept;
}

void ConnectionSelectionWindow::discoveredList(float height) {
  DataBlob& d = *data_;
  if (ImGui::BeginListBox("##discovered_list", ImVec2(0.0f, height))) {
    if (d.discoveredServers.empty()) {
      // Without discovery nothing will ever be listed: say so, not "Searching".
      const bool discovering = !controller_ || controller_->isDiscoveryEnabled();
      const char* key = discovering ? "Searching" : "Discovery is off";
      wrappedText(i18n::tr(key, kNs));
      probeLastItem(id(), key);
    } else {
      int index = 0;
      for (const auto& [key, endpoints] : d.discoveredServers) {
        const bool selected = d.selectedServer && *d.selectedServer == key;
        const std::string label = displayHost(endpoints) + "##" + std::to_string(index++);
        if (ImGui::Selectable(label.c_str(), selected)) d.selectedServer = key;
        probeLastItem(id(), label.c_str());
        if (selected) ImGui::SetItemDefaultFocus();
      }
    }
    ImGui::EndListBox();
    probeLastItem(id(), "discovered list");
  }
  if (ImGui::IsItemActive()) d.useDiscovered = true, d.useManual = false;
}

float ConnectionSelectionWindow::discoveredListHeight() const {
  // The list gives up height before the rows below it do: the window, no
  // higher than the free area, shows its buttons without scrolling, and the
  // list, down to two rows, scrolls within itself.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float row = ImGui::GetTextLineHeightWithSpacing();
  const float usual = row * 7.25f + style.FramePadding.y * 2.0f;  // the GUI's own list height
  const float least = row * 2.0f + style.FramePadding.y * 2.0f;
  // Before the first measure: a radio button, the address and the buttons.
  const float below = belowList_.value_or(3.0f * ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y);
  // No higher than the free area.
  const float most = currentArea().free.height();
  // Window-local: the window ends its padding below its last row.
  const float room = most - style.WindowPadding.y - ImGui::GetCursorPosY() - below;
  return std::floor(std::clamp(room, least, usual));
}

bool ConnectionSelectionWindow::connectTo(std::vector<ServerEndpoint> endpoints, std::FILE* failureLog) {
  if (!controller_ || data_->connecting) return false;
  if (endpoints.size() == 1) {
    const std::string address = endpointAddress(endpoints.front());
    if (address.size() < sizeof data_->manualInput) {
      std::snprintf(data_->manualInput, sizeof data_->manualInput, "%s", address.c_str());
      data_->useManual = true;
      data_->useDiscovered = false;
    }
  }
  startConnect(std::move(endpoints), failureLog);
  return true;
}

void ConnectionSelectionWindow::startConnect(std::vector<ServerEndpoint> endpoints, std::FILE* failureLog) {
  if (!controller_) return;
  failureLog_ = failureLog;
  // The previous task has cleared `connecting` (Connect was enabled): it is
  // at its very end, so this join does not hold up the frame.
  if (task_.joinable()) task_.join();
  data_->connecting = true;
  task_ = std::thread([data = data_, controller = controller_, endpoints = std::move(endpoints)] {
    const bool connected =
        controller->connectUnlessCancelled(endpoints, [&data] { return data->abandoned.load(); });
    const ConnectFailure failure = connected ? ConnectFailure::None : controller->lastConnectFailure();
    // The controller is not touched once `connecting` is cleared: whoever
    // waits for that may destroy it.
    const bool stillConnected = connected && controller->isConnected();
    {
      std::lock_guard<std::mutex> guard(data->failureLock);
      data->failure = data->abandoned ? ConnectFailure::None : failure;
      data->failedAddress = displayAddress(endpoints);
    }
    data->connecting = false;
    if (!connected && !data->abandoned) ++data->failures;  // after `connecting`: the UI toasts it
    // An earlier try's failure is no longer true.
    if (connected) withdrawToasts(kConnectToastSubject);
    if (stillConnected) data->closeRequested = true;
  });
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

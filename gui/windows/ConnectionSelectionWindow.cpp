#include "gui/windows/ConnectionSelectionWindow.h"

#include <thread>

#include <imgui.h>

#include "gui/windows/ItemProbe.h"
#include "gui/windows/WindowWidgets.h"
#include "remote/controller/Controller.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {
constexpr const char* kNs = "connection_win";
}

ConnectionSelectionWindow::ConnectionSelectionWindow(qz::varnelcore::tools::remote::Controller* controller)
    : controller_(controller) {}

void ConnectionSelectionWindow::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {
  setSize(400, 200);
  onLocaleChanged();
}

void ConnectionSelectionWindow::onLocaleChanged() { setTitle(i18n::tr("Connection Settings", kNs).c_str()); }

void ConnectionSelectionWindow::render() {
  if (openRequested) {
    ImGui::OpenPopup(title_.c_str());
    visible_ = true;
    geometryPending_ = true;
    openRequested = false;
    // A close asked for by a connect that finished after Cancel is stale now.
    data_->closeRequested = false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (controller_ && discoveryRefreshDue(now - data_->lastDiscoveryRefresh)) {
    controller_->getDiscoveredServers(data_->discoveredServers);
    data_->lastDiscoveryRefresh = now;
  }
  if (geometryPending_) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    geometryPending_ = false;
  }
  if (ImGui::BeginPopupModal(title_.c_str(), nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    onRenderContent();
    ImGui::EndPopup();
  } else {
    visible_ = false;
  }
}

std::string ConnectionSelectionWindow::statusText() const {
  if (data_->connecting) return i18n::tr("Connecting", kNs);
  if (controller_ && controller_->isConnected()) {
    auto endpoints = controller_->getConnectedEndpoints();
    const std::string host = endpoints ? displayHost(*endpoints) : std::string();
    return i18n::tr("Connected with", kNs, {{"name", host}});
  }
  return i18n::tr("Not Connected", kNs);
}

void ConnectionSelectionWindow::onRenderContent() {
  DataBlob& d = *data_;
  ImGui::TextColored(ImVec4(1, 1, 0, 1), "%s", statusText().c_str());
  ImGui::Separator();

  const std::string discoveredLabel = i18n::tr("Select discovered items listed", kNs);
  if (ImGui::RadioButton(discoveredLabel.c_str(), d.useDiscovered)) d.useDiscovered = true, d.useManual = false;
  probeLastItem(id(), discoveredLabel.c_str());
  if (ImGui::BeginListBox("##discovered_list")) {
    if (d.discoveredServers.empty()) {
      ImGui::TextUnformatted(i18n::tr("Searching", kNs).c_str());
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
  }
  if (ImGui::IsItemActive()) d.useDiscovered = true, d.useManual = false;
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
  if (cancelPressed || d.closeRequested.exchange(false)) ImGui::CloseCurrentPopup();
}

void ConnectionSelectionWindow::startConnect(std::vector<ServerEndpoint> endpoints) {
  if (!controller_) return;
  // Detached: a running connect (up to a few seconds) must not hold up the
  // frame nor the window's destruction; the task keeps the blob alive.
  data_->connecting = true;
  std::thread([data = data_, controller = controller_, endpoints = std::move(endpoints)] {
    controller->connect(endpoints);
    data->connecting = false;
    if (controller->isConnected()) data->closeRequested = true;
  }).detach();
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

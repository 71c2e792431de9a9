#include "gui/windows/ComapExporterWindow.h"

#include <chrono>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/client/RemoteClient.h"
#include "gui/toast/Toast.h"
#include "gui/windows/ExportToast.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/ProseWrap.h"
#include "gui/windows/WindowWidgets.h"
#include "i18n/Translator.h"
#include "mapping/comap/LIDAR2DComapManager.h"
#include "platform/FileDialogs.h"
#include "remote/provider/DataProvider.h"

namespace norg::robot_platforms::tarnwell::gui::ui {
namespace {

namespace remote = qz::varnelcore::tools::remote;
namespace platform = qz::varnelcore::tools::remote::platform;

constexpr const char* kNs = "comapexp_win";
constexpr Texts text{kNs};
constexpr TextToasts toast{5000};
constexpr ExportTexts kSaveTexts{text, "Map has been saved to", "Failed to save map to the file"};

// Takes down a toast pushed earlier, if it still stands.
void withdrawToast(const Toast& pushed) {
  const std::vector<Toast> toasts = toastSnapshot();
  for (std::size_t i = 0; i < toasts.size(); ++i) {
    if (toasts[i].createdAt == pushed.createdAt && std::strcmp(toasts[i].content, pushed.content) == 0) {
      removeToast(i);
      return;
    }
  }
}

}  // namespace

ComapExporterWindow::ComapExporterWindow(remote::DataProvider* dataProvider,
                                         std::shared_ptr<remote::gui::RemoteClient> client)
    : dataProvider_(dataProvider), client_(std::move(client)) {
  newShowingOnReopen_ = true;  // shown again: a new showing
}

// A pending future waits for its generation when it is dropped here: told
// first that nobody wants its map, it ends within a wait or a key frame.
ComapExporterWindow::~ComapExporterWindow() { *generationWanted_ = false; }

void ComapExporterWindow::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {
  setDefaultSlot(WindowSlot::MapExport);
  setTitle(text("Comap Export").c_str());
  setFlags(ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize);
}

void ComapExporterWindow::onLocaleChanged() { setTitle(text("Comap Export").c_str()); }

void ComapExporterWindow::onShow() { exportMode = 0; }

void ComapExporterWindow::save(Grid* map) {
  if (!map) {
    toast(ToastKind::Error, 5000, text("Failed to generate map"));
    return;
  }
  if (!target_) return;
  // A map without observed cells (the preview before its first scan) has
  // nothing to export.
  toastExportResult(remote::gui::RemoteClient::saveComapImage(*target_, map, 0), kSaveTexts, target_->string());
  target_.reset();
}

void ComapExporterWindow::pollGeneration() {
  if (!pending_) return;
  if (pending_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  std::shared_ptr<Grid> map = pending_->get();
  pending_.reset();
  // The notice says the generation runs: it goes as the result comes.
  if (generatingNotice_) withdrawToast(*generatingNotice_);
  generatingNotice_.reset();
  save(map.get());
}

void ComapExporterWindow::generate() {
  // Options no map can have are refused here, naming the option at fault,
  // before a file name is asked for, not after the generation.
  if (exportMode == 1) {
    const remote::ComapOptionsFault fault = remote::generatingOptionsFault(options);
    if (fault != remote::ComapOptionsFault::None) {
      remote::LIDAR2DComapManager* manager = dataProvider_ ? dataProvider_->getComapManager() : nullptr;
      const auto [largest, smallest] = manager ? manager->getResolutionRange() : std::pair{0.5f, 0.01f};
      toast(ToastKind::Error,
            text("Failed to generate map because", {{"reason", comapOptionsFaultText(fault, smallest, largest)}}));
      return;
    }
  }
  // The extension is added by the dialog, before it asks about replacing.
  const auto path = platform::showSaveFileDialog("Save 2D Comap", {{"BMP image file", "*.bmp"}}, ".bmp");
  if (!path) return;
  target_ = *path;
  if (exportMode == 1) {
    if (client_) {
      pending_ = client_->generateFullComapAsync(options, generationWanted_);
      generatingNotice_ = Toast::text(ToastKind::Info, 5000, text("Start generating"));
      pushToast(*generatingNotice_);
    } else {
      save(nullptr);
    }
    return;
  }
  // Saved within this call: no notice that it runs, only its result.
  remote::LIDAR2DComapManager* manager = dataProvider_ ? dataProvider_->getComapManager() : nullptr;
  save(manager ? manager->getPreviewMap() : nullptr);
}

void ComapExporterWindow::onRenderContent() {
  pollGeneration();

  if (ImGui::RadioButton(text("Export current preview map").c_str(), exportMode == 0)) exportMode = 0;
  probeLastItem(id(), "mode 0");
  if (ImGui::RadioButton(text("Specify the export options").c_str(), exportMode == 1)) exportMode = 1;
  probeLastItem(id(), "mode 1");
  if (exportMode == 1) renderOptions();
}

std::vector<FooterPiece> ComapExporterWindow::footerPieces() const {
  const float frame = ImGui::GetFrameHeight();
  return {{textWidth(text("Generate")) + 2 * ImGui::GetStyle().FramePadding.x, frame},
          {textWidth(text("Exporting")), frame}};
}

void ComapExporterWindow::onRenderFooter() {
  // Still running once the content has taken a finished one.
  const bool busy = pending_.has_value();
  footerPiece(0);
  ImGui::BeginDisabled(busy);
  const bool pressed = ImGui::Button(text("Generate").c_str());
  probeLastItem(id(), "generate");
  ImGui::EndDisabled();
  // Beside Generate where the width holds it, its room always kept: a
  // generation starting or ending moves no control.
  if (busy) {
    footerPiece(1);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text("Exporting").c_str());
    probeLastItem(id(), "exporting");
  }
  if (pressed) generate();
}

void ComapExporterWindow::renderOptions() {
  remote::LIDAR2DComapManager* manager = dataProvider_ ? dataProvider_->getComapManager() : nullptr;
  if (!manager) return;
  ImGui::TextUnformatted(text("Comap Resolution").c_str());
  const auto [largest, smallest] = manager->getResolutionRange();
  resolutionInput(options.resolution, smallest, largest);
  probeLastItem(id(), "resolution");
  ImGui::TextUnformatted(text("Comap Size").c_str());
  float extent[2] = {options.extentX, options.extentY};
  if (ImGui::InputFloat2("(WxH)", extent)) {
    options.extentX = extent[0];
    options.extentY = extent[1];
  }
  ImGui::Checkbox(text("Comap Active Map Only").c_str(), &options.activeMapOnly);
  probeLastItem(id(), "active map only");

  ImGui::Separator();
  ImGui::TextUnformatted(text("Comap Height Range").c_str());
  const bool manual = options.heightRangePresent;
  if (ImGui::RadioButton(text("Comap Height Range All").c_str(), !manual)) options.heightRangePresent = false;
  if (ImGui::RadioButton(text("Comap Height Range Manual").c_str(), manual)) {
    options.heightRangePresent = true;
    options.upperHeight = manualHeightRange[0];
    options.lowerHeight = manualHeightRange[1];
  }
  ImGui::BeginDisabled(!options.heightRangePresent);
  heightRangeInput(manualHeightRange, options);
  ImGui::EndDisabled();

  ImGui::Separator();
  ImGui::TextUnformatted(text("Comap Auto Floor").c_str());
  int currentFloor = 0;
  std::vector<remote::FloorInfo> floors;
  manager->getFloors(currentFloor, floors);
  if (const auto floor = floorTable(floors, currentFloor, text("Apply"), id(), "apply floor ", contentRight())) {
    manualHeightRange = {floor->upperHeight, floor->lowerHeight};
    options.heightRangePresent = true;
    options.upperHeight = floor->upperHeight;
    options.lowerHeight = floor->lowerHeight;
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

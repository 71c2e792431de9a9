#include "gui/windows/MapMgrWindow.h"

#include <algorithm>

#include <imgui.h>

#include "gui/toast/Toast.h"
#include "gui/toolbar/BufferBar.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/MapTransferRules.h"
#include "gui/windows/ProseWrap.h"
#include "gui/windows/SteadyText.h"
#include "gui/windows/WindowWidgets.h"
#include "i18n/Translator.h"
#include "mapping/comap/LIDAR2DComapManager.h"
#include "platform/FileDialogs.h"
#include "remote/controller/Controller.h"
#include "remote/provider/DataProvider.h"
#include "storage/SimpleFileBasedStorageIO.h"
#include "storage/StreamingMapStorageRemoteController.h"

namespace norg::robot_platforms::tarnwell::gui::ui {
namespace {

namespace remote = qz::varnelcore::tools::remote;
namespace storage = qz::varnelcore::slam::storage;
namespace platform = qz::varnelcore::tools::remote::platform;

constexpr const char* kNs = "mapmgr_win";
constexpr std::int32_t kToastMs = 5000;
constexpr const char* kIconUpload = "\xef\x82\x93";    // U+F093
constexpr const char* kIconDownload = "\xef\x80\x99";  // U+F019
constexpr const char* kIconCancel = "\xef\x8a\x8d";    // U+F28D
constexpr const char* kMapFileFilter = "Varnel Streaming Blocks File (.cvcm)";
constexpr const char* kMapExtension = ".cvcm";
constexpr float kProgressBarWidth = 400, kProgressBarHeight = 6;  // at display scale 1

constexpr Texts text{kNs};
constexpr TextToasts toast{kToastMs};
constexpr auto label = &iconLabel;

}  // namespace

MapMgrWindow::MapMgrWindow(remote::DataProvider* dataProvider, remote::Controller* controller)
    : dataProvider_(dataProvider), controller_(controller) {
  newShowingOnReopen_ = true;  // hidden and shown again (the toolbar toggles) counts as a new showing
}

void MapMgrWindow::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {
  setSize(400, 200);
  setDefaultSlot(WindowSlot::MapManager);
  setTitle(text("Map Manager").c_str());
  setFlags(ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize);
}

void MapMgrWindow::onLocaleChanged() { setTitle(text("Map Manager").c_str()); }

void MapMgrWindow::onShow() { syncFromManager(); }

std::function<void(bool)> MapMgrWindow::transferCompletion(std::string utf8Path, std::uint16_t kind,
                                                            std::function<storage::SessionReport()> report) {
  return [path = std::move(utf8Path), kind, report = std::move(report)](bool ok) {
    const bool save = kind == storage::StreamingMapStorageRemoteController::kSave;
    const storage::SessionReport told = report ? report() : storage::SessionReport{};
    // The device's late answer to the end corrects what was said before.
    const auto words = [&told](std::string said) {
      return told.lateEndAnswer ? text("late.end_answer", {{"words", said}}) : said;
    };
    if (ok) {
      toast(ToastKind::Success, words(text(save ? "Map has been saved to" : "Map has been loaded from", {{"path", path}})));
      for (const auto& note : transferNoteTexts(kind, told)) toast(ToastKind::Warning, note);
    } else {
      // Not known to have failed: the device may have taken the map.
      const bool unknown = told.failure == storage::SessionFailure::OutcomeUnknown;
      toast(unknown ? ToastKind::Warning : ToastKind::Error, words(transferFailureText(kind, told)));
    }
  };
}

void MapMgrWindow::onStartStreamingSave() {
  auto* sessions = controller_ ? controller_->getMapStorageController() : nullptr;
  if (!sessions) return;
  // The extension is added by the dialog, before it asks about replacing.
  const auto path = platform::showSaveFileDialog("Save map to file", {{kMapFileFilter, "*.cvcm"}}, kMapExtension);
  if (!path) return;
  const std::string utf8 = path->string();
  auto io = std::make_shared<storage::SimpleFileBasedStorageIO>(path->wstring(), true);
  if (!io->open()) {
    toast(ToastKind::Error, text("Failed to save to the file", {{"path", utf8}, {"why", io->failureText()}}));
    return;
  }
  // The session commits the file before its completion asks for the report.
  const std::weak_ptr<storage::StreamingMapStorageIO> file = io;
  const auto report = [sessions, file] {
    storage::SessionReport told = sessions->report();
    if (const auto committed = file.lock()) told.notDurable = committed->notDurable();
    return told;
  };
  if (!sessions->startSession(storage::StreamingMapStorageRemoteController::kSave, io,
                              transferCompletion(utf8, storage::StreamingMapStorageRemoteController::kSave, report))) {
    toast(ToastKind::Error, text("Cannot start the saving session, may be another session is in progress."));
  }
}

void MapMgrWindow::onStartStreamingLoad() {
  auto* sessions = controller_ ? controller_->getMapStorageController() : nullptr;
  if (!sessions) return;
  const auto path = platform::showOpenFileDialog("Load map from file", {{kMapFileFilter, "*.cvcm"}, {"All Files", "*.*"}});
  if (!path) return;
  const std::string utf8 = path->string();
  auto io = std::make_shared<storage::SimpleFileBasedStorageIO>(path->wstring(), false);
  if (!io->open()) {
    toast(ToastKind::Error, text("Failed to load the file", {{"path", utf8}, {"why", io->failureText()}}));
    return;
  }
  if (!sessions->startSession(storage::StreamingMapStorageRemoteController::kLoad, io,
                              transferCompletion(utf8, storage::StreamingMapStorageRemoteController::kLoad,
                                                 [sessions] { return sessions->report(); }))) {
    toast(ToastKind::Error, text("Cannot start the loading session, may be another session is in progress."));
  }
}

void MapMgrWindow::syncFromManager() {
  remote::LIDAR2DComapManager* manager = dataProvider_ ? dataProvider_->getComapManager() : nullptr;
  if (!manager) return;
  manager->getPreviewOptions(previewOptions);
  if (previewOptions.heightRangePresent) {
    manualHeightRange = {previewOptions.upperHeight, previewOptions.lowerHeight};
  } else {
    qz::varnelcore::mapping::FloorInfo floor;
    if (manager->getCurrentFloor(floor)) manualHeightRange = {floor.upperHeight, floor.lowerHeight};
  }
  optionsDirty = false;
}

void MapMgrWindow::restartPreview() {
  optionsDirty = false;
  remote::LIDAR2DComapManager* manager = dataProvider_ ? dataProvider_->getComapManager() : nullptr;
  if (!manager) return;
  const auto [largest, smallest] = manager->getResolutionRange();
  remote::ComapOptionsFault fault = remote::generatingOptionsFault(previewOptions);
  if (!(previewOptions.resolution >= smallest && previewOptions.resolution <= largest))
    fault = remote::ComapOptionsFault::Resolution;
  bool started = false;
  if (fault == remote::ComapOptionsFault::None) {
    const bool wasRunning = manager->isPreviewRunning();
    Options before;
    manager->getPreviewOptions(before);
    manager->stopPreview();
    started = manager->startPreview(previewOptions);
    if (!started && wasRunning) manager->startPreview(before);
  }
  if (fault != remote::ComapOptionsFault::None) {
    toast(ToastKind::Error,
          text("Comap Preview Options Refused", {{"reason", comapOptionsFaultText(fault, smallest, largest)}}));
  } else if (!started) {
    toast(ToastKind::Error, text("Comap Preview Update Start Failed"));
  }
  syncFromManager();
}

void MapMgrWindow::resetToDefault() {
  previewOptions = Options{0.05f, 0.0f, 0.0f, false, 500.0f, 500.0f, true};
  restartPreview();
}

void MapMgrWindow::onRenderContent() {
  proseText(text("Download or Upload a full content map"));
  proseText(text("Map is very large"));
  probeLastItem(id(), "transfer note");
  ImGui::Spacing();
  auto* sessions = controller_ ? controller_->getMapStorageController() : nullptr;
  const bool active = sessions && sessions->isSessionActive();
  ImGui::BeginDisabled(active || !sessions);
  const bool load = ImGui::Button(label(kIconUpload, text("Upload from file")).c_str());
  probeLastItem(id(), "upload");
  ImGui::SameLine();
  const bool save = ImGui::Button(label(kIconDownload, text("Download to file")).c_str());
  probeLastItem(id(), "download");
  ImGui::EndDisabled();
  ImGui::Spacing();
  ImGui::Separator();
  // A stable id: the section stays open when the language changes.
  const bool open = ImGui::CollapsingHeader((text("Comap Mgr") + "###comap section").c_str());
  probeLastItem(id(), "comap section");
  if (open) renderPreviewSection();
  // The transfer's rows stand in the footer, below this view: the window is
  // as wide as the widest of them from its first show, so that a transfer
  // starting or ending keeps its width.
  const float cancel = textWidth(label(kIconCancel, i18n::tr("cancel", "common"))) + 2 * ImGui::GetStyle().FramePadding.x;
  reserveContentRight(ImGui::GetCursorStartPos().x + std::max(textWidth(widestProgressText()), cancel));
  if (load) onStartStreamingLoad();
  if (save) onStartStreamingSave();
}

bool MapMgrWindow::footerShown() {
  auto* sessions = controller_ ? controller_->getMapStorageController() : nullptr;
  return sessions && sessions->isSessionActive();
}

void MapMgrWindow::onRenderFooter() {
  if (auto* sessions = controller_ ? controller_->getMapStorageController() : nullptr) transferRows(sessions);
}

std::string MapMgrWindow::widestProgressText() const {
  std::string widest;
  for (int kind : {0, 1}) {
    const std::string t = transferProgressText(i18n::tr("progress.msg", kNs), text(transferOperationKey(kind).c_str()), 255);
    if (textWidth(t) > textWidth(widest)) widest = t;
  }
  return widest;
}

void MapMgrWindow::transferRows(storage::StreamingMapStorageRemoteController* sessions) {
  ImGui::Separator();
  const std::string opKey = transferOperationKey(sessions->getSessionKind());
  const std::string opName = opKey.empty() ? std::string() : text(opKey.c_str());
  const std::uint8_t progress = sessions->getProgress().progress;
  // The template is taken as stored: its placeholder is filled only after
  // the number has been formatted into it.
  // Its number changes all the time: a steady field, never wrapped.
  steadyText(transferProgressText(i18n::tr("progress.msg", kNs), opName, progress), "progress", widestProgressText());
  const ImGuiStyle& style = ImGui::GetStyle();
  // No wider than the rest of the content, and not part of its width: the
  // bar, drawn a little narrower than it is given, never narrows the window
  // frame by frame.
  const float scale = currentArea().scale;
  const ImVec2 bar(std::max(1.0f, std::min(atDisplayScale(kProgressBarWidth, scale), contentWidth())),
                   atDisplayScale(kProgressBarHeight, scale));
  unmeasured([&] {
    bufferBar(progress / 255.0f, bar, ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Button]),
              ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_ButtonHovered]));
  });
  probeLastItem(id(), "progress bar");
  ImGui::Spacing();
  pushButtonHue(0.0f);
  const bool cancel = ImGui::Button(label(kIconCancel, i18n::tr("cancel", "common")).c_str());
  probeLastItem(id(), "cancel");
  ImGui::PopStyleColor(3);
  // Below Cancel, its room kept in the footer for the whole transfer: its
  // coming moves no control and leaves the footer's height as it is.
  const bool finishing = sessions->isDeviceFinishing();
  keptLine(text("progress.finishing"), finishing);
  if (finishing) probeLastItem(id(), "finishing");
  // Never waits for the device: the session finishes on its own thread
  // and its completion toast follows.
  if (cancel) sessions->cancelSession();
}

void MapMgrWindow::renderPreviewSection() {
  remote::LIDAR2DComapManager* manager = dataProvider_ ? dataProvider_->getComapManager() : nullptr;
  if (!manager) return;
  bool restart = false;

  const bool exportPressed = ImGui::Button(label(kIconDownload, text("Comap Export")).c_str());
  probeLastItem(id(), "comap export");
  if (exportPressed && comapExporter) comapExporter->setVisible(true);
  bool running = manager->isPreviewRunning();
  if (ImGui::Checkbox(text("Comap Preview Enable").c_str(), &running)) {
    if (running) restart = true;
    else manager->stopPreview();
  }
  if (ImGui::Checkbox(text("Comap Active Map Only").c_str(), &previewOptions.activeMapOnly)) restart = true;

  ImGui::TextUnformatted(text("Comap Preview Resolution").c_str());
  const auto [largest, smallest] = manager->getResolutionRange();
  if (resolutionInput(previewOptions.resolution, smallest, largest)) optionsDirty = true;
  probeLastItem(id(), "resolution");
  ImGui::TextUnformatted(text("Comap Preview Size").c_str());
  float extent[2] = {previewOptions.extentX, previewOptions.extentY};
  if (ImGui::InputFloat2("(WxH)", extent)) {
    previewOptions.extentX = extent[0];
    previewOptions.extentY = extent[1];
    optionsDirty = true;
  }

  ImGui::Separator();
  ImGui::TextUnformatted(text("Comap Preview Height Range").c_str());
  // Judged once, from the state at the start of the frame.
  const bool autoFloor = manager->isAutoFloor();
  const bool all = !autoFloor && !previewOptions.heightRangePresent;
  const bool manual = !autoFloor && previewOptions.heightRangePresent;
  const bool autoPressed = ImGui::RadioButton(text("Comap Preview Auto Floor").c_str(), autoFloor);
  probeLastItem(id(), "auto floor");
  if (autoPressed) {
    manager->setAutoFloor(true);
    optionsDirty = true;
  }
  const bool allPressed = ImGui::RadioButton(text("Comap Preview Height Range All").c_str(), all);
  probeLastItem(id(), "all heights");
  if (allPressed) {
    manager->setAutoFloor(false);
    previewOptions.heightRangePresent = false;
    optionsDirty = true;
  }
  const bool manualPressed = ImGui::RadioButton(text("Comap Preview Height Range Manual").c_str(), manual);
  probeLastItem(id(), "manual heights");
  if (manualPressed) {
    manager->setAutoFloor(false);
    previewOptions.heightRangePresent = true;
    previewOptions.upperHeight = manualHeightRange[0];
    previewOptions.lowerHeight = manualHeightRange[1];
    optionsDirty = true;
  }
  ImGui::BeginDisabled(!manual);
  if (heightRangeInput(manualHeightRange, previewOptions)) optionsDirty = true;
  probeLastItem(id(), "[Min, Max]");
  ImGui::EndDisabled();

  ImGui::Spacing();
  ImGui::Separator();
  ImGui::BeginDisabled(!optionsDirty);
  if (ImGui::Button(text("Comap Preview Setting Apply").c_str())) restart = true;
  probeLastItem(id(), "apply");
  ImGui::EndDisabled();
  ImGui::SameLine();
  const bool reset = ImGui::Button(text("Comap Preview Reset Default").c_str());
  probeLastItem(id(), "reset default");
  if (reset) {
    resetToDefault();
  } else if (restart) {
    restartPreview();
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

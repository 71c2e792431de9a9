/*
 * Runs map transfers between the device and a local file, and edits the settings of the live 2D
 * preview. A transfer button asks for a path, opens the file and hands it to the session
 * controller with a completion that turns the session's report into toasts; while a session is
 * active those buttons are disabled and the footer shows stage, progress and Cancel. Preview edits
 * gather in previewOptions until a restart passes them to the map manager, after which
 * syncFromManager reads back what it holds. The controller and the data provider may both be null,
 * so each use checks first.
 */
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
constexpr float kProgressBarWidth = 400, kProgressBarHeight = 6;  // at display scale 1, at the most
constexpr float kProgressBarLeastFonts = 3;  // in font heights: narrower, it takes a line of its own
// The footer's pieces, in the order they stand.
constexpr std::size_t kFooterCancel = 0, kFooterWords = 1, kFooterBar = 2;

// Shared by footerPieces, which measures it, and onRenderFooter, which draws it, so the room
// reserved matches the button in every language.
std::string cancelLabel() { return iconLabel(kIconCancel, i18n::tr("cancel", "common")); }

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

// Every showing starts from the manager's own options, so edits that were never applied are
// dropped here.
void MapMgrWindow::onShow() { syncFromManager(); }

std::function<void(bool)> MapMgrWindow::transferCompletion(std::string utf8Path, std::uint16_t kind,
                                                            std::function<storage::SessionReport()> report) {
  return [path = std::move(utf8Path), kind, report = std::move(report)](bool ok) {
    const bool save = kind == storage::StreamingMapStorageRemoteController::kSave;
    // Without a report function the default report stands in, and the toast is worded from that.
    const storage::SessionReport told = report ? report() : storage::SessionReport{};
    // The device's late answer to the end corrects what was said before.
    const auto words = [&told](std::string said) {
      // The whole sentence becomes the {words} argument of a second template, so success and
      // failure texts take the same correction.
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
  // Without a chosen path the method ends quietly: no file is opened and no toast appears.
  if (!path) return;
  const std::string utf8 = path->string();
  // The wide path opens the file, while the narrow copy above serves only the messages.
  auto io = std::make_shared<storage::SimpleFileBasedStorageIO>(path->wstring(), true);
  if (!io->open()) {
    toast(ToastKind::Error, text("Failed to save to the file", {{"path", utf8}, {"why", io->failureText()}}));
    return;
  }
  // The session commits the file before its completion asks for the report.
  const std::weak_ptr<storage::StreamingMapStorageIO> file = io;
  // The file is held weakly so that this closure does not keep it alive. If it is already gone
  // when the report is read, notDurable stays as the session reported it.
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
  // The file is opened before the session is asked to start, so an unreadable file is reported
  // with its own reason and never reaches the controller. A refused start shows only the toast
  // below.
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
  // The manual fields take the range in force, or else the current floor's bounds, so that
  // switching to manual starts from useful numbers. With neither available they keep their former
  // values.
  if (previewOptions.heightRangePresent) {
    manualHeightRange = {previewOptions.upperHeight, previewOptions.lowerHeight};
  } else {
    qz::varnelcore::mapping::FloorInfo floor;
    if (manager->getCurrentFloor(floor)) manualHeightRange = {floor.upperHeight, floor.lowerHeight};
  }
  // Edits and manager now agree, so Apply is greyed out until the next change. When there is no
  // manager the early return leaves the flag as it was.
  optionsDirty = false;
}

void MapMgrWindow::restartPreview() {
  optionsDirty = false;
  remote::LIDAR2DComapManager* manager = dataProvider_ ? dataProvider_->getComapManager() : nullptr;
  if (!manager) return;
  // The pair comes with the coarsest resolution first, so the names are in the reverse of the
  // usual min, max order.
  const auto [largest, smallest] = manager->getResolutionRange();
  remote::ComapOptionsFault fault = remote::generatingOptionsFault(previewOptions);
  // Written as a negated "inside the range" test so that NaN, for which both comparisons are
  // false, is refused too. A resolution outside the range replaces whatever fault was found before
  // it.
  if (!(previewOptions.resolution >= smallest && previewOptions.resolution <= largest))
    fault = remote::ComapOptionsFault::Resolution;
  bool started = false;
  if (fault == remote::ComapOptionsFault::None) {
    const bool wasRunning = manager->isPreviewRunning();
    Options before;
    // The running options have to be read before the stop and the new start, since they are what
    // the fallback below starts again.
    manager->getPreviewOptions(before);
    manager->stopPreview();
    // This starts the preview whether or not it ran before, so Apply, the active-map box and the
    // reset also switch on a stopped preview.
    started = manager->startPreview(previewOptions);
    // Only a preview that was running is brought back. started stays false even if this succeeds,
    // so the user still hears that the new options failed.
    if (!started && wasRunning) manager->startPreview(before);
  }
  if (fault != remote::ComapOptionsFault::None) {
    toast(ToastKind::Error,
          text("Comap Preview Options Refused", {{"reason", comapOptionsFaultText(fault, smallest, largest)}}));
  } else if (!started) {
    toast(ToastKind::Error, text("Comap Preview Update Start Failed"));
  }
  // Runs after success and failure alike: refused or failed edits give way in the fields to the
  // options the manager reports.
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
  // Only one transfer can be started at a time: both buttons stay grey while a session is active,
  // and also when there is no controller to run one.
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
  // The clicks are acted on only after the widgets above are drawn and the disabled scope is
  // closed, so a file dialog never opens in the middle of the layout.
  if (load) onStartStreamingLoad();
  if (save) onStartStreamingSave();
}

bool MapMgrWindow::footerShown() {
  auto* sessions = controller_ ? controller_->getMapStorageController() : nullptr;
  return sessions && sessions->isSessionActive();
}

std::string MapMgrWindow::stageText(int kind, storage::SessionStage stage, std::uint8_t progress) {
  const TransferStageKeys keys = transferStageKeys(kind, stage);
  // A stage without an operation key leaves the name empty, and the templates below are then
  // filled with an empty text.
  const std::string name = keys.operation.empty() ? std::string() : text(keys.operation.c_str());
  // The progress template is taken as stored: its placeholder is filled
  // only after the number has been formatted into it.
  if (stage == storage::SessionStage::Blocks) return transferProgressText(i18n::tr("progress.msg", kNs), name, progress);
  return text(keys.words, {{"opname", name}});
}

std::string MapMgrWindow::widestStageText() {
  using Stage = storage::SessionStage;
  // Measured anew on each call, so the result follows the current language and font. Any text of
  // some width replaces the empty start value, and of equally wide ones the first stays.
  std::string widest;
  for (int kind : {0, 1})
    for (Stage stage : {Stage::Starting, Stage::Map2D, Stage::Blocks, Stage::Finishing}) {
      // 255 is the top of the progress byte. The stages other than Blocks ignore it.
      const std::string t = stageText(kind, stage, 255);
      if (textWidth(t) > textWidth(widest)) widest = t;
    }
  return widest;
}

std::vector<FooterPiece> MapMgrWindow::footerPieces() const {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float frame = ImGui::GetFrameHeight(), scale = currentArea().scale;
  // The order must match kFooterCancel, kFooterWords and kFooterBar, which onRenderFooter uses as
  // indices. The button's width is its text plus the padding on both sides: 60 pixels of text with
  // a padding of 4 need 68. The bar asks for at least three font heights, 48 pixels at a font size
  // of 16, and may grow to its full width.
  return {{textWidth(cancelLabel()) + 2 * style.FramePadding.x, frame},
          {textWidth(widestStageText()), frame},
          {kProgressBarLeastFonts * ImGui::GetFontSize(), atDisplayScale(kProgressBarHeight, scale), true,
           atDisplayScale(kProgressBarWidth, scale)}};
}

void MapMgrWindow::onRenderFooter() {
  auto* sessions = controller_ ? controller_->getMapStorageController() : nullptr;
  if (!sessions) return;
  // Cancel first: the left end of the window always shows.
  footerPiece(kFooterCancel);
  pushButtonHue(0.0f);
  const bool cancel = ImGui::Button(cancelLabel().c_str());
  probeLastItem(id(), "cancel");
  // Must pop as many colours as pushButtonHue pushed. It comes before the bar is drawn, because
  // the bar reads the button colours from the style and would otherwise take Cancel's hue.
  ImGui::PopStyleColor(kButtonHueColours);
  // The stage, then its progress: its number changes all the time, so a
  // steady field, never wrapped, as wide as the widest it may say.
  const int kind = sessions->getSessionKind();
  const storage::SessionStage stage = sessions->getStage();
  // Read once, so that the words and the bar show the same value within a frame.
  const std::uint8_t progress = sessions->getProgress().progress;
  const std::string words = stageText(kind, stage, progress);
  footerPiece(kFooterWords);
  ImGui::AlignTextToFramePadding();
  steadyText(words, "progress", widestStageText());
  // Probed as what it says, the device finishing under a name of its own.
  probeLastItem(id(), stage == storage::SessionStage::Finishing ? "finishing" : words.c_str());
  const FooterPlace bar = footerPiece(kFooterBar);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Maps the byte to 0 to 1: 51 gives 0.2 and 255 a full bar. The width is kept at one pixel or
  // more, even when the footer leaves no room.
  bufferBar(progress / 255.0f, ImVec2(std::max(1.0f, bar.width), bar.height),
            ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Button]),
            ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_ButtonHovered]));
  probeLastItem(id(), "progress bar");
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
  // The export window is assigned from outside and may be null, in which case the press does
  // nothing.
  if (exportPressed && comapExporter) comapExporter->setVisible(true);
  bool running = manager->isPreviewRunning();
  // The box edits a local copy taken from the manager this frame. Switching off stops the preview
  // at once, while switching on waits for the restart at the end, which also applies pending
  // edits.
  if (ImGui::Checkbox(text("Comap Preview Enable").c_str(), &running)) {
    if (running) restart = true;
    else manager->stopPreview();
  }
  // Unlike the number fields, this box does not wait for Apply: it restarts at once and takes all
  // other pending edits with it.
  if (ImGui::Checkbox(text("Comap Active Map Only").c_str(), &previewOptions.activeMapOnly)) restart = true;

  ImGui::TextUnformatted(text("Comap Preview Resolution").c_str());
  const auto [largest, smallest] = manager->getResolutionRange();
  if (resolutionInput(previewOptions.resolution, smallest, largest)) optionsDirty = true;
  probeLastItem(id(), "resolution");
  ImGui::TextUnformatted(text("Comap Preview Size").c_str());
  // InputFloat2 needs two adjacent floats, so the extents pass through an array and are written
  // back only after an edit.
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
  // Exactly one of the three flags is true, and the automatic floor outranks the stored range:
  // with autoFloor on, heightRangePresent has no say in which button is lit.
  const bool all = !autoFloor && !previewOptions.heightRangePresent;
  const bool manual = !autoFloor && previewOptions.heightRangePresent;
  const bool autoPressed = ImGui::RadioButton(text("Comap Preview Auto Floor").c_str(), autoFloor);
  probeLastItem(id(), "auto floor");
  if (autoPressed) {
    // The mode goes to the manager immediately, but the preview is not restarted here. Marking the
    // options dirty enables Apply for that.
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
    // Index 0 is the upper bound and index 1 the lower, the same order syncFromManager fills them
    // in.
    previewOptions.upperHeight = manualHeightRange[0];
    previewOptions.lowerHeight = manualHeightRange[1];
    optionsDirty = true;
  }
  // Uses the flag from the start of the frame, so the fields become editable one frame after the
  // manual button is pressed.
  ImGui::BeginDisabled(!manual);
  if (heightRangeInput(manualHeightRange, previewOptions)) optionsDirty = true;
  probeLastItem(id(), "[Min, Max]");
  ImGui::EndDisabled();

  ImGui::Spacing();
  ImGui::Separator();
  // An edit made earlier in this same frame already enables the button, since the flag is read
  // after the fields above.
  ImGui::BeginDisabled(!optionsDirty);
  if (ImGui::Button(text("Comap Preview Setting Apply").c_str())) restart = true;
  probeLastItem(id(), "apply");
  ImGui::EndDisabled();
  ImGui::SameLine();
  const bool reset = ImGui::Button(text("Comap Preview Reset Default").c_str());
  probeLastItem(id(), "reset default");
  // resetToDefault restarts the preview itself, so the else keeps one frame from restarting it
  // twice. Both wait until the section is drawn, because a restart may rewrite the options the
  // widgets show.
  if (reset) {
    resetToDefault();
  } else if (restart) {
    restartPreview();
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#include "gui/windows/DatasetRecorderWindow.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>

#include <imgui.h>
#include <opencv2/core.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/image/ImageTextureCopy.h"
#include "gui/image/IrrImageBufferTexture.h"
#include "gui/imgui_binding/IMGUIHandle.h"
#include "gui/recorder/DataRecorder.h"
#include "gui/recorder/DiscreteFileRecorder.h"
#include "gui/toast/Toast.h"
#include "gui/windows/ColumnImage.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/ProseWrap.h"
#include "gui/windows/SteadyText.h"
#include "gui/windows/UIContainer.h"
#include "gui/windows/WindowWidgets.h"
#include "i18n/Translator.h"
#include "platform/FileDialogs.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/provider/DataProvider.h"

namespace norg::robot_platforms::tarnwell::gui::ui {
namespace {

namespace remote = qz::varnelcore::tools::remote;
namespace platform = qz::varnelcore::tools::remote::platform;
namespace fs = std::filesystem;
using norg::gui::detail::irrhelper::copyImageToTexture;
using norg::gui::detail::irrhelper::IrrImageBufferTexture;

constexpr const char* kNs = "dataset_recorder_win";
constexpr std::int32_t kToastMs = 5000;
constexpr const char* kIconPlay = "\xef\x81\x8b";    // U+F04B
constexpr const char* kIconPause = "\xef\x81\x8c";   // U+F04C
constexpr const char* kIconStop = "\xef\x81\x8d";    // U+F04D
constexpr const char* kIconRecord = "\xef\xa3\x99";  // U+F8D9
const ImVec4 kYellow(1, 1, 0, 1);
const ImVec4 kGreen(0, 1, 0, 1);
const ImVec4 kRed(1, 0, 0, 1);

constexpr Texts text{kNs};
constexpr TextToasts toast{kToastMs};
constexpr auto label = &iconLabel;

// The name becomes one component below the target folder: a name that is
// absolute, has a separator, or is "." or ".." would write elsewhere.
bool isPlainFolderName(const std::string& utf8) {
  if (utf8.empty() || utf8 == "." || utf8 == "..") return false;
  if (utf8.find('/') != std::string::npos) return false;
  const fs::path p = fs::path(utf8);
  return !p.has_root_path() && std::distance(p.begin(), p.end()) == 1;
}

}  // namespace

DatasetRecorderWindow::DatasetRecorderWindow(std::shared_ptr<remote::gui::RemoteClient> client)
    : client_(std::move(client)) {}

DatasetRecorderWindow::~DatasetRecorderWindow() = default;

void DatasetRecorderWindow::onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) {
  setSize(640, 600);
  setDefaultSlot(WindowSlot::DatasetRecorder);
  setTitle(text("Dataset Recorder").c_str());
  for (int i = 0; i < 2; ++i) {
    textures_[i] = std::make_shared<IrrImageBufferTexture>(driver);
    // Black until the first pair: a new engine image holds whatever was in memory.
    copyImageToTexture(*textures_[i], cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)));
    guiTextures_[i] = gui && textures_[i]->getTexture() ? gui->createTexture(textures_[i]->getTexture()) : nullptr;
  }
}

void DatasetRecorderWindow::onDetach() {
  irrimgui::IIMGUIHandle* gui = owner_ ? owner_->guiHandle() : nullptr;
  for (int i = 0; i < 2; ++i) {
    if (gui && guiTextures_[i]) gui->deleteTexture(guiTextures_[i]);
    guiTextures_[i] = nullptr;
    textures_[i].reset();
  }
}

void DatasetRecorderWindow::onLocaleChanged() { setTitle(text("Dataset Recorder").c_str()); }

void DatasetRecorderWindow::useSources(remote::Controller* controller, remote::DataProvider* provider) {
  controllerOverride_ = controller;
  providerOverride_ = provider;
}

remote::Controller* DatasetRecorderWindow::controller() const {
  if (controllerOverride_) return controllerOverride_;
  remote::VarnelRemoteClientImpl* c = client_ ? client_->getClient().get() : nullptr;
  return c ? c->getController() : nullptr;
}

remote::DataProvider* DatasetRecorderWindow::provider() const {
  if (providerOverride_) return providerOverride_;
  remote::VarnelRemoteClientImpl* c = client_ ? client_->getClient().get() : nullptr;
  return c ? c->getDataProvider() : nullptr;
}

unsigned DatasetRecorderWindow::previewWidth(int index) const {
  return index >= 0 && index < 2 && textures_[index] ? textures_[index]->getWidth() : 0;
}
unsigned DatasetRecorderWindow::previewHeight(int index) const {
  return index >= 0 && index < 2 && textures_[index] ? textures_[index]->getHeight() : 0;
}

bool DatasetRecorderWindow::refreshPreview() {
  const Clock::time_point now = Clock::now();
  if (now - lastPreviewUpdate <= kPreviewInterval) return false;
  lastPreviewUpdate = now;
  remote::DataProvider* source = provider();
  if (!source) return false;
  cv::Mat images[2];
  bool fresh = false;
  if (!source->takeStereoImages(images[0], images[1], fresh)) return false;
  irrimgui::IIMGUIHandle* gui = owner_ ? owner_->guiHandle() : nullptr;
  for (int i = 0; i < 2; ++i) {
    if (!textures_[i]) continue;
    copyImageToTexture(*textures_[i], images[i]);
    // The copy replaces the engine texture when the image size changed.
    if (gui && guiTextures_[i]) gui->updateTexture(guiTextures_[i], textures_[i]->getTexture());
  }
  return true;
}

void DatasetRecorderWindow::selectFolder() {
  if (auto folder = platform::showFolderDialog("Select folder")) targetFolder = *folder;
}

void DatasetRecorderWindow::startCapture() {
  remote::Controller* c = controller();
  if (!c) return;
  // Declaring the subscription can throw (a session that refuses it); that
  // must not end the program from a button press.
  try {
    c->startRawDataSubscription();
  } catch (const std::exception& e) {
    toast(ToastKind::Error, text("Cannot start capture", {{"reason", e.what()}}));
  } catch (...) {
    toast(ToastKind::Error, text("Cannot start capture", {{"reason", "unknown error"}}));
  }
}

void DatasetRecorderWindow::stopCapture() {
  remote::Controller* c = controller();
  if (c) c->stopRawDataSubscription();
}

void DatasetRecorderWindow::record() {
  if (targetFolder.empty()) {
    toast(ToastKind::Error, text("Please specify the dataset saving path"));
    return;
  }
  const std::string name(datasetName);
  if (!isPlainFolderName(name)) {
    toast(ToastKind::Error, text("Please specify the dataset name"));
    return;
  }
  qz::varnelcore::tools::DataRecorder* recorder = client_ ? client_->getRecorder() : nullptr;
  if (recorder && recorder->isRecording()) return;
  const fs::path desired = targetFolder / fs::path(name);
  fs::path chosen = desired;
  bool started = false;
  // A file-system error while preparing the folder is a start that failed.
  try {
    started = recorder && recorder->findAvailableFolder(desired, chosen) && recorder->startRecording(chosen);
  } catch (const std::exception&) {
    started = false;
  }
  if (started) {
    toast(ToastKind::Info, text("Recording to", {{"path", chosen.string()}}));
  } else {
    toast(ToastKind::Error, text("Cannot start recording", {{"path", chosen.string()}}));
  }
}

void DatasetRecorderWindow::endRecord() {
  qz::varnelcore::tools::DataRecorder* recorder = client_ ? client_->getRecorder() : nullptr;
  if (!recorder) return;
  recorder->stopRecording();  // returns once every file is closed
  toast(ToastKind::Info, text("Recording Stopped"));
  // What could not be recorded is reported, not left for the user to find.
  if (auto* files = dynamic_cast<qz::varnelcore::tools::DiscreteFileRecorder*>(recorder)) {
    const auto dropped = files->droppedImages(), failed = files->failedImages(), streams = files->failedStreams();
    if (dropped || failed || streams)
      toast(ToastKind::Warning, text("Recording incomplete", {{"dropped", std::to_string(dropped)},
                                                               {"failed", std::to_string(failed)},
                                                               {"streams", std::to_string(streams)}}));
  }
}

void DatasetRecorderWindow::onRenderContent() {
  refreshPreview();

  ImGui::PushStyleColor(ImGuiCol_Text, kYellow);
  proseText(text("notice.bandwidth.msg"));
  ImGui::PopStyleColor();
  ImGui::Spacing();

  ImGui::Separator();
  ImGui::TextUnformatted(text("Saving Options").c_str());
  ImGui::TextUnformatted(text("Target Folder").c_str());
  ImGui::SameLine();
  const std::string select = text("Select Folder");
  if (ImGui::Button(select.c_str())) selectFolder();
  probeLastItem(id(), select.c_str());
  ImGui::Indent();
  if (targetFolder.empty()) {
    ImGui::TextColored(kYellow, "%s", text("(no folder selected)").c_str());
  } else {
    proseText(targetFolder.string());
  }
  probeLastItem(id(), "folder");
  ImGui::Unindent();
  ImGui::Spacing();

  ImGui::TextUnformatted(text("Dataset name").c_str());
  ImGui::Indent();
  ImGui::InputText("##dataset_name", datasetName, sizeof(datasetName));
  probeLastItem(id(), "dataset_name");
  ImGui::Unindent();
  ImGui::Spacing();

  ImGui::Separator();
  ImGui::TextUnformatted(text("Recording Control").c_str());
  pushButtonHue(3.0f / 7.0f);
  const std::string start = label(kIconPlay, text("Start Capture"));
  const bool startPressed = ImGui::Button(start.c_str());
  probeLastItem(id(), start.c_str());
  ImGui::SameLine();
  const std::string stop = label(kIconPause, text("Stop Capture"));
  const bool stopPressed = ImGui::Button(stop.c_str());
  probeLastItem(id(), stop.c_str());
  ImGui::PopStyleColor(3);
  ImGui::SameLine();
  if (startPressed) startCapture();
  if (stopPressed) stopCapture();

  qz::varnelcore::tools::DataRecorder* recorder = client_ ? client_->getRecorder() : nullptr;
  const bool recording = recorder && recorder->isRecording();
  pushButtonHue(0.0f);
  const std::string recordLabel =
      recording ? label(kIconStop, text("End Record")) : label(kIconRecord, text("Record"));
  const bool recordPressed = ImGui::Button(recordLabel.c_str());
  probeLastItem(id(), recordLabel.c_str());
  ImGui::PopStyleColor(3);
  if (recordPressed) {
    if (recording) endRecord();
    else record();
  }
  renderStatus();
  ImGui::Spacing();
  ImGui::Separator();
  renderPreviewTable();
}

void DatasetRecorderWindow::renderStatus() {
  remote::Controller* c = controller();
  const bool capturing = c && c->isRawDataSubscribed();
  qz::varnelcore::tools::DataRecorder* recorder = client_ ? client_->getRecorder() : nullptr;
  const bool recording = recorder && recorder->isRecording();
  const std::string captureText = capturing ? text("[Capture Started]") : text("[Stopped]");
  const std::string recordingText = text("[Recording]");

  // Window-local x. The row is measured with its wider record button and
  // the status at its widest, so that the status keeps its line when a
  // capture or a recording starts, and each status stands where the widest
  // text before it ends: Record becoming End Record, or a capture starting,
  // moves neither. The last item is the record button.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float spacing = style.ItemSpacing.x;
  const auto lastItemLeft = [] { return ImGui::GetItemRectMin().x - ImGui::GetWindowPos().x + ImGui::GetScrollX(); };
  const float recordButton = std::max(textWidth(label(kIconRecord, text("Record"))),
                                      textWidth(label(kIconStop, text("End Record")))) + 2 * style.FramePadding.x;
  const float captureWidest = std::max(textWidth(text("[Capture Started]")), textWidth(text("[Stopped]")));
  const float widest = captureWidest + spacing + textWidth(recordingText);
  const float buttonsEnd = lastItemLeft() + recordButton;
  const float rowEnd = buttonsEnd + spacing + widest;
  // The window is made as wide as the buttons with the status where it has
  // room for that, else as the buttons, while it opens (before a click fixes
  // its size); the status goes below the buttons where it does not fit beside them.
  reserveContentRight(rowEnd <= contentRight() ? rowEnd : buttonsEnd);
  const float right = ImGui::GetWindowContentRegionMax().x;
  if (rowEnd <= right) ImGui::SameLine(buttonsEnd + spacing);
  ImGui::TextColored(capturing ? kGreen : kYellow, "%s", captureText.c_str());
  probeLastItem(id(), "capture status");
  // Beside the capture status where the window has room for both at their
  // widest, else on a line of its own; its room is kept while no recording
  // runs, so that a recording starting or ending moves nothing below.
  const float captureLeft = lastItemLeft();
  if (captureLeft + widest <= right) ImGui::SameLine(captureLeft + captureWidest + spacing);
  ImGui::PushStyleColor(ImGuiCol_Text, kRed);
  keptLine(recordingText, recording, false);
  ImGui::PopStyleColor();
  if (recording) probeLastItem(id(), "recording status");
}

void DatasetRecorderWindow::renderPreviewTable() {
  if (!beginStereoImageTable("Raw Input")) return;
  for (int i = 0; i < 2; ++i) {
    ImGui::TableNextColumn();
    drawImageAtColumnWidth(guiTextures_[i], previewWidth(i), previewHeight(i), id(),
                           i == 0 ? "left image" : "right image");
  }
  ImGui::EndTable();
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

/*
 * Draws a panel of buttons and carries out what they ask for, either by showing another window or
 * by acting on the client. Each button calls a public method in the same frame, so the same
 * actions can also run without any drawing. The two text exports share one routine driven by a
 * constant table entry. Other windows and the client are reached through pointers that may be
 * null, and each action checks them first.
 */
#include "gui/windows/DataDownloadWindow.h"

#include <filesystem>
#include <string>

#include <imgui.h>

#include "gui/client/RemoteClient.h"
#include "gui/toast/Toast.h"
#include "gui/windows/DatasetRecorderWindow.h"
#include "gui/windows/ExportToast.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIContainer.h"
#include "gui/windows/WindowWidgets.h"
#include "i18n/Translator.h"
#include "platform/FileDialogs.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"

namespace norg::robot_platforms::tarnwell::gui::ui {
namespace {

namespace remote = qz::varnelcore::tools::remote;
namespace platform = qz::varnelcore::tools::remote::platform;

constexpr const char* kNs = "datadownload_win";

constexpr Texts text{kNs};

// One text export: its dialog, the client call that writes the file and the
// texts of its toasts.
struct TextExport {
  const char* dialogTitle;
  const char* filterName;
  const char* pattern;
  const char* extension;
  // A pointer to the client's member function, so one routine can run either export. A further
  // export needs only another table entry whose writer has this signature.
  remote::gui::ExportResult (remote::gui::RemoteClient::*write)(const std::filesystem::path&);
  ExportTexts texts;
};

// With this entry, typing "run1" in the dialog yields "run1.txt", while "run1.TXT" is kept as
// typed.
constexpr TextExport kTrajectory{"Save Trajectory Data", "EuRoC Text File", "*.txt", ".txt",
                                 &remote::gui::RemoteClient::exportTrajectoryEuRoC,
                                 {text, "Trajectory data saved to", "Failed to save to the file"}};
constexpr TextExport kMapPoints{"Save Map Points", "ASCII Point Cloud", "*.asc", ".asc",
                                &remote::gui::RemoteClient::exportMapPointCloud,
                                {text, "Map points saved to", "Failed to save point cloud to the file"}};

// The dialog appends the extension unless the name already ends with it in
// any case, and asks about replacing under the final name. The client's
// exports leave an existing file as it was unless they write it.
void runExport(remote::gui::RemoteClient* client, const TextExport& e) {
  const auto path = platform::showSaveFileDialog(e.dialogTitle, {{e.filterName, e.pattern}}, e.extension);
  // No path chosen means nothing is written and no toast appears.
  if (!path) return;
  // A missing client counts as a failed export, so the user who picked a path still gets a toast.
  const remote::gui::ExportResult result = client ? (client->*e.write)(*path) : remote::gui::ExportResult::Failed;
  toastExportResult(result, e.texts, path->string());  // paths are UTF-8 here
}

void show(const std::shared_ptr<UIWindow>& window) {
  if (window) window->setVisible(true);
}

}  // namespace

// Members are initialised in the order the class declares them, recorderWindow before client_. The
// recorder therefore copies the pointer before it is moved; declaring client_ first would hand the
// recorder an empty one.
DataDownloadWindow::DataDownloadWindow(std::shared_ptr<remote::gui::RemoteClient> client)
    : recorderWindow(std::make_shared<DatasetRecorderWindow>(client)), client_(std::move(client)) {}

void DataDownloadWindow::attachTo(UIContainer* container) {
  UIWindow::attachTo(container);
  if (container) container->addWindow(recorderWindow);
}

// The recorder is removed while owner_ can still be used to reach the container, before the base
// class detaches.
void DataDownloadWindow::detach() {
  if (owner_ && recorderWindow) owner_->removeWindow(recorderWindow);
  UIWindow::detach();
}

void DataDownloadWindow::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {
  setSize(400, 200);
  setDefaultSlot(WindowSlot::DataExporter);
  setTitle(text("Data Exporter").c_str());
  setFlags(ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize);
}

void DataDownloadWindow::onLocaleChanged() { setTitle(text("Data Exporter").c_str()); }

void DataDownloadWindow::showMapManager() { show(mapManagerWindow); }
void DataDownloadWindow::showComapExporter() { show(comapExporterWindow); }
void DataDownloadWindow::showRecorder() { show(recorderWindow); }

void DataDownloadWindow::forceRefresh() {
  // Each step yields null if the one before it did, so without a client, provider or store the
  // refresh does nothing.
  remote::VarnelRemoteClientImpl* remoteClient = client_ ? client_->getClient().get() : nullptr;
  remote::DataProvider* provider = remoteClient ? remoteClient->getDataProvider() : nullptr;
  remote::MapObjectStore* store = provider ? provider->getMapObjectStore() : nullptr;
  if (store) store->clear();  // the fetcher fills it again from the next status replies
}

void DataDownloadWindow::writeTrajectory() { runExport(client_.get(), kTrajectory); }
void DataDownloadWindow::writeMapPoints() { runExport(client_.get(), kMapPoints); }

// ImGui derives a button's identity from its caption, so two keys with the same translation would
// clash in this window. The press is held in a local so that the probe sees the button before the
// caller's action runs.
bool DataDownloadWindow::button(const char* key) {
  const std::string caption = text(key);
  const bool pressed = ImGui::Button(caption.c_str());
  probeLastItem(id(), caption.c_str());
  return pressed;
}

void DataDownloadWindow::onRenderContent() {
  proseText(text("Use Map Manager"));
  probeLastItem(id(), "map manager note");
  if (button("Open Map Manager")) showMapManager();
  ImGui::SameLine();
  if (button("Open Comap Export")) showComapExporter();

  ImGui::Separator();
  proseText(text("use.refresh.to.get.the.latest.data"));
  probeLastItem(id(), "refresh note");
  if (button("Force Refresh Data")) forceRefresh();

  ImGui::Separator();
  // Drawn unformatted, so a percent sign in a translation is shown as it is.
  ImGui::TextUnformatted(text("Trajectory Data").c_str());
  // The frame waits here until the file dialog returns and the export ends.
  if (button("Write as EuRoC")) writeTrajectory();
  ImGui::TextUnformatted(text("Map Points").c_str());
  if (button("Write as ASCII point cloud")) writeMapPoints();

  ImGui::Spacing();
  ImGui::TextUnformatted(text("Data Record").c_str());
  if (button("Dataset Recorder")) showRecorder();
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#pragma once
// The dataset recorder: the user picks a target folder and a dataset name,
// switches the device's stereo camera stream on and off, starts and ends a
// recording of the client's recorder and watches both camera images as they
// arrive. What it shows about the stream and the recording is read from the
// controller and the recorder every frame.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "gui/windows/UIWindow.h"

namespace qz::varnelcore::tools::remote {
class Controller;
class DataProvider;
}  // namespace qz::varnelcore::tools::remote
namespace qz::varnelcore::tools::remote::gui {
class RemoteClient;
}
namespace irrimgui {
struct IGUITexture;
}
namespace norg::gui::detail::irrhelper {
class IrrImageBufferTexture;
}

namespace norg::robot_platforms::tarnwell::gui::ui {

class DatasetRecorderWindow : public UIWindow {
 public:
  using Clock = std::chrono::steady_clock;
  // The stored stereo pair is taken at most this often.
  static constexpr std::chrono::milliseconds kPreviewInterval{10};

  explicit DatasetRecorderWindow(std::shared_ptr<qz::varnelcore::tools::remote::gui::RemoteClient> client);
  ~DatasetRecorderWindow() override;

  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;
  void onDetach() override;
  void onLocaleChanged() override;
  void onRenderContent() override;

  // What the buttons do, callable without a frame.
  void selectFolder();
  void startCapture();
  void stopCapture();
  void record();  // starts a recording into targetFolder / datasetName
  void endRecord();
  // Takes a new stereo pair into the textures unless the last take was
  // kPreviewInterval or less ago. True when a new pair was shown.
  bool refreshPreview();

  // Tests and tools: take the stream from this controller and the images
  // from this provider instead of the client's (null: the client's).
  void useSources(qz::varnelcore::tools::remote::Controller* controller,
                  qz::varnelcore::tools::remote::DataProvider* provider);

  // The preview textures' engine sizes (0 before onAttach).
  unsigned previewWidth(int index) const;
  unsigned previewHeight(int index) const;

  std::filesystem::path targetFolder;
  char datasetName[1024] = "dataset";
  Clock::time_point lastPreviewUpdate{};

 private:
  qz::varnelcore::tools::remote::Controller* controller() const;
  qz::varnelcore::tools::remote::DataProvider* provider() const;
  // The capture and recording status after the control buttons.
  void renderStatus();
  void renderPreviewTable();

  std::shared_ptr<qz::varnelcore::tools::remote::gui::RemoteClient> client_;
  qz::varnelcore::tools::remote::Controller* controllerOverride_ = nullptr;
  qz::varnelcore::tools::remote::DataProvider* providerOverride_ = nullptr;
  std::shared_ptr<norg::gui::detail::irrhelper::IrrImageBufferTexture> textures_[2];
  irrimgui::IGUITexture* guiTextures_[2] = {nullptr, nullptr};
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

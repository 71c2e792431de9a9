#pragma once
// The transparent, input-less overlay in the top-left corner of the viewport:
// connection state, the current pose, the view mode, the recording state and
// the device's SLAM status flags while connected. Its texts are rebuilt at most ten times a
// second; the badges and glyphs are read every frame.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/windows/SteadyText.h"
#include "gui/windows/UIWindow.h"
#include "remote/controller/Controller.h"

namespace qz::varnelcore::tools::remote {
class DataProvider;
}
namespace qz::varnelcore::tools::remote::gui {
class RemoteClient;
struct RenderingOptions;
}  // namespace qz::varnelcore::tools::remote::gui

namespace norg::robot_platforms::tarnwell::gui::ui {

inline constexpr const char* kInfoOverlayNamespace = "info_overlay";

// One overlay line: labels and their numbers, each number in a steady field.
using OverlayLine = std::vector<LabelledValue>;

// "X:.. Y:.. Z:.." under key -2 and "Roll .. Pitch .. Yaw .." (degrees; roll
// is the third angle, yaw the first) under key -1, from x, y, z and three
// angles in radians; a line's text (overlayLineText) is at most 255 characters.
std::map<int, OverlayLine> overlayPoseLines(const double pose[6]);

// The line as one text: its fields space separated.
std::string overlayLineText(const OverlayLine& line);

// The display host of the endpoints while connected, else "Not Connected".
std::string overlayStatusText(bool connected,
                              const std::optional<std::vector<qz::varnelcore::tools::remote::ServerEndpoint>>& endpoints);

// The badge labels for bits 0, 2, 16 and 17 of the SLAM status flags, in that order.
std::vector<std::string> overlayBadges(std::uint32_t flags);

class InfoOverlayWindow : public UIWindow {
 public:
  using Controller = qz::varnelcore::tools::remote::Controller;
  using DataProvider = qz::varnelcore::tools::remote::DataProvider;
  using RemoteClient = qz::varnelcore::tools::remote::gui::RemoteClient;
  using RenderingOptions = qz::varnelcore::tools::remote::gui::RenderingOptions;

  struct DataBlob {
    std::chrono::steady_clock::time_point lastRefresh{};
    std::map<int, OverlayLine> lines;  // drawn in key order; the pose uses -2 and -1
    std::string statusText;
    bool connected = false;
  };

  // Any pointer may be null: the overlay then shows "Not Connected", an
  // identity pose and no badges.
  InfoOverlayWindow(std::shared_ptr<RemoteClient> client, Controller* controller, DataProvider* provider,
                    const RenderingOptions* options);

  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;
  void onLocaleChanged() override {}
  void render() override;
  void onRenderContent() override;

  // Rebuilds the texts when more than 100 ms passed since the last rebuild.
  void refresh(std::chrono::steady_clock::time_point now);
  const DataBlob& data() const { return *data_; }

 private:
  bool recording() const;

  std::shared_ptr<RemoteClient> client_;
  Controller* controller_;
  DataProvider* provider_;
  const RenderingOptions* options_;
  std::shared_ptr<DataBlob> data_ = std::make_shared<DataBlob>();
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

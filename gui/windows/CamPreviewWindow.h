#pragma once
// The left and right camera images of the latest tracked frame side by side,
// each scaled to its column, with the frame's feature points drawn over them.
// The main scene hands the window each new tracked frame; the window copies
// the images into its textures once per frame and only draws afterwards.
// Until a picture has been written it shows "Waiting for camera frames...":
// a texture is drawn only once a camera image was copied into it.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <imgui.h>
#include <opencv2/core/mat.hpp>

#include "gui/windows/UIWindow.h"
#include "remote/protocol/MessageDecoders.h"

namespace irrimgui {
struct IGUITexture;
}
namespace norg::gui::detail::irrhelper {
class IrrImageBufferTexture;
}
namespace qz::varnelcore::tools::remote::datatype {
struct TrackingFrameInfo;
}
namespace qz::varnelcore::tools::remote::gui {
struct RenderingOptions;
}

namespace norg::robot_platforms::tarnwell::gui::ui {

inline constexpr const char* kCamPreviewNamespace = "cam_prev";

using FeaturePoint = qz::varnelcore::slam::event::remote::KeyPoint2D;

// Colour of a feature point by its tag: red when bit 1 is set, green for any
// other non-zero tag, half-opaque grey for tag 0 (none when unmatched points
// are not shown).
std::optional<ImU32> featurePointColour(std::uint8_t tag, bool showUnmatched);

struct FeatureCircle {
  ImVec2 centre;
  ImU32 colour;
};

// The circles of a point list over an image of imageSize camera pixels drawn
// at origin with scale: each point at its image position (keyPointPosition:
// the second float horizontal, the first vertical, in camera image pixels).
// Points with non-finite coordinates and points outside the image (column in
// [0, width), row in [0, height)) are skipped: the device's coordinates are
// unchecked, and a mark off the picture would stand over whatever is beside it.
std::vector<FeatureCircle> featureCircles(const std::vector<FeaturePoint>& points, ImVec2 origin, float scale,
                                          ImVec2 imageSize, bool showUnmatched);

class CamPreviewWindow : public UIWindow {
 public:
  using TrackingFrameInfo = qz::varnelcore::tools::remote::datatype::TrackingFrameInfo;
  using RenderingOptions = qz::varnelcore::tools::remote::gui::RenderingOptions;
  using ImageTexture = norg::gui::detail::irrhelper::IrrImageBufferTexture;

  // options may be null: unmatched points are then hidden.
  explicit CamPreviewWindow(const RenderingOptions* options);
  ~CamPreviewWindow() override;

  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;
  void onLocaleChanged() override;
  void onDetach() override;
  void onRenderContent() override;

  // Takes a tracked frame. A frame other than the one held replaces it; when
  // it carries images they are copied into the textures, and the GUI
  // textures are pointed at the (possibly replaced) engine textures. The
  // same frame again does nothing. While the window is hidden the images are
  // only held: the latest are copied when it shows.
  void setFrame(const std::shared_ptr<TrackingFrameInfo>& frame);

  const std::shared_ptr<TrackingFrameInfo>& frame() const { return frame_; }
  const ImageTexture* leftTexture() const { return leftTexture_.get(); }
  const ImageTexture* rightTexture() const { return rightTexture_.get(); }
  const irrimgui::IGUITexture* leftGuiTexture() const { return leftGuiTexture_; }
  const irrimgui::IGUITexture* rightGuiTexture() const { return rightGuiTexture_; }
  // A camera image has been copied into the left (0) or right (1) texture.
  bool pictureWritten(int side) const { return written_[side]; }

 private:
  // probeLabel names the image's rectangle for the item probe.
  void drawImage(int side, const char* probeLabel);
  void copyUnshownImages();

  const RenderingOptions* renderOptions_;
  std::shared_ptr<TrackingFrameInfo> frame_;
  std::shared_ptr<ImageTexture> leftTexture_, rightTexture_;
  irrimgui::IGUITexture* leftGuiTexture_ = nullptr;
  irrimgui::IGUITexture* rightGuiTexture_ = nullptr;
  irrimgui::IIMGUIHandle* gui_ = nullptr;  // the one the GUI textures were made with
  bool written_[2] = {false, false};       // left, right: holds a camera image (else undefined pixels)
  cv::Mat unshown_[2];                     // left, right: the latest image not yet copied
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

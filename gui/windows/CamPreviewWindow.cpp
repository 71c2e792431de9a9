/*
 * Shows the camera pair of the latest tracked frame, with feature points circled on top. setFrame
 * parks the frame's images in unshown_, and copyUnshownImages moves them from there into the
 * textures, either at once while the window is visible or at the start of the next
 * onRenderContent. drawImage then reads only the textures, written_ and the points of frame_, so
 * pictures and points can come from different frames when one arrives without images. onAttach
 * creates the engine textures before the GUI textures that wrap them, and onDetach releases them
 * in reverse.
 */
#include "gui/windows/CamPreviewWindow.h"

#include <utility>

#include "gui/frontend/Theme.h"
#include "gui/image/ImageTextureCopy.h"
#include "gui/image/IrrImageBufferTexture.h"
#include "gui/imgui_binding/IMGUIHandle.h"
#include "gui/windows/ColumnImage.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/WindowWidgets.h"
#include "i18n/Translator.h"
#include "remote/protocol/KeyPointAxes.h"
#include "remote/provider/ProviderRecords.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

constexpr float kWidth = 640, kHeight = 240;
constexpr float kPointRadius = 3, kPointThickness = 1;  // at display scale 1
constexpr std::uint8_t kOutlierBit = 1u << 1;
constexpr ImU32 kRed = IM_COL32(255, 0, 0, 255);
constexpr ImU32 kGreen = IM_COL32(0, 255, 0, 255);
constexpr ImU32 kUnmatchedGrey = IM_COL32(200, 200, 200, 128);

std::string titleText() { return i18n::tr("CameraPreviewTitle", kCamPreviewNamespace); }

}  // namespace

// The order of the tests decides mixed tags: tag 3 has bit 1 set and is red although it is also
// non-zero, tag 4 is green, and only tag 0 depends on showUnmatched.
std::optional<ImU32> featurePointColour(std::uint8_t tag, bool showUnmatched) {
  if (tag & kOutlierBit) return kRed;
  if (tag != 0) return kGreen;
  if (showUnmatched) return kUnmatchedGrey;
  return std::nullopt;
}

std::vector<FeatureCircle> featureCircles(const std::vector<FeaturePoint>& points, ImVec2 origin, float scale,
                                          ImVec2 imageSize, bool showUnmatched) {
  std::vector<FeatureCircle> circles;
  circles.reserve(points.size());
  for (const FeaturePoint& p : points) {
    // The bounds test is in image pixels, before scaling, so the result doesn't depend on how
    // large the picture is drawn.
    const auto at = qz::varnelcore::slam::event::remote::keyPointPosition(p.x, p.y);
    // Written so that NaN fails too.
    const bool inside = at.column >= 0 && at.column < imageSize.x && at.row >= 0 && at.row < imageSize.y;
    if (!inside) continue;
    const std::optional<ImU32> colour = featurePointColour(p.flags, showUnmatched);
    if (!colour) continue;
    // With origin (100, 50) and scale 0.5, a point at column 200, row 80 lands at (200, 90) on the
    // screen.
    circles.push_back({ImVec2(origin.x + scale * at.column, origin.y + scale * at.row), *colour});
  }
  return circles;
}

// Only the pointer is kept and it is read at each draw, so the options must outlive the window's
// drawing, and a changed setting shows on the next render.
CamPreviewWindow::CamPreviewWindow(const RenderingOptions* options) : renderOptions_(options) {}

CamPreviewWindow::~CamPreviewWindow() = default;

void CamPreviewWindow::onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) {
  setSize(kWidth, kHeight);
  setDefaultSlot(WindowSlot::CameraPreview);
  setTitle(titleText().c_str());
  gui_ = gui;
  leftTexture_ = std::make_shared<ImageTexture>(driver);
  rightTexture_ = std::make_shared<ImageTexture>(driver);
  // Sized before the GUI textures are made from them. The pixels are undefined at this point,
  // which is why written_ stays false until a real copy succeeds.
  leftTexture_->ensureSize(1, 1);
  rightTexture_->ensureSize(1, 1);
  if (gui_) {
    leftGuiTexture_ = gui_->createTexture(leftTexture_->getTexture());
    rightGuiTexture_ = gui_->createTexture(rightTexture_->getTexture());
  }
}

void CamPreviewWindow::onLocaleChanged() {
  setSize(kWidth, kHeight);
  setTitle(titleText().c_str());
}

void CamPreviewWindow::onDetach() {
  // The GUI textures point at the engine textures: they go first.
  if (gui_) {
    if (leftGuiTexture_) gui_->deleteTexture(leftGuiTexture_);
    if (rightGuiTexture_) gui_->deleteTexture(rightGuiTexture_);
  }
  leftGuiTexture_ = rightGuiTexture_ = nullptr;
  gui_ = nullptr;
  leftTexture_.reset();
  rightTexture_.reset();
  // The next attach makes new textures, so the flags must not claim pictures that went with the
  // old ones.
  written_[0] = written_[1] = false;
  unshown_[0] = unshown_[1] = cv::Mat();
}

void CamPreviewWindow::setFrame(const std::shared_ptr<TrackingFrameInfo>& frame) {
  if (frame == frame_) return;
  frame_ = frame;
  // A null frame takes the points away but leaves the textures and any image still waiting in
  // unshown_.
  if (!frame_) return;
  // A frame without images leaves the last pictures; only the points follow it.
  const cv::Mat* images[2] = {&frame_->leftImage, &frame_->rightImage};
  // Assigning a cv::Mat shares its pixels instead of copying them, so holding an image is cheap. A
  // newer image replaces one still waiting, and each side is handled separately.
  for (int i = 0; i < 2; ++i)
    if (!images[i]->empty()) unshown_[i] = *images[i];
  // Each copy into a texture waits for the renderer to let go of it: a
  // hidden preview copies nothing, and takes the latest pictures once shown.
  if (isVisible()) copyUnshownImages();
}

void CamPreviewWindow::copyUnshownImages() {
  const std::pair<ImageTexture*, irrimgui::IGUITexture*> sides[2] = {{leftTexture_.get(), leftGuiTexture_},
                                                                     {rightTexture_.get(), rightGuiTexture_}};
  for (int i = 0; i < 2; ++i) {
    if (unshown_[i].empty()) continue;
    // The slot is emptied before the copy, so an image is tried once: after a failed copy the side
    // keeps its earlier written_ value and waits for another image.
    const cv::Mat image = std::exchange(unshown_[i], cv::Mat());
    auto [texture, guiTexture] = sides[i];
    if (!texture) continue;
    if (norg::gui::detail::irrhelper::copyImageToTexture(*texture, image)) written_[i] = true;
    // The copy may have replaced the engine texture.
    if (gui_ && guiTexture) gui_->updateTexture(guiTexture, texture->getTexture());
  }
}

void CamPreviewWindow::drawImage(int side, const char* probeLabel) {
  const ImageTexture* texture = side == 0 ? leftTexture_.get() : rightTexture_.get();
  // A texture no image was copied into holds whatever its memory held.
  if (!texture || !written_[side]) return;
  irrimgui::IGUITexture* guiTexture = side == 0 ? leftGuiTexture_ : rightGuiTexture_;
  const auto drawn = drawImageAtColumnWidth(guiTexture, texture->getWidth(), texture->getHeight(), id(), probeLabel);
  if (!drawn || !frame_) return;
  // The texture's size, not that of the frame's images, bounds the points, since the frame may
  // carry no images and its points then lie over the last picture.
  const ImVec2 size(static_cast<float>(texture->getWidth()), static_cast<float>(texture->getHeight()));
  const ImVec2 origin = drawn->origin;
  const float scale = drawn->scale;
  const bool showUnmatched = renderOptions_ && renderOptions_->showUnmatchedKeypoints;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float displayScale = currentArea().scale;
  // The marks follow the display scale and not the picture's own scale, so narrowing the column
  // doesn't shrink them.
  const float radius = atDisplayScale(kPointRadius, displayScale);
  const float thickness = atDisplayScale(kPointThickness, displayScale);
  // A mark near the edge is cut at the picture's edge.
  draw->PushClipRect(origin, ImVec2(origin.x + scale * size.x, origin.y + scale * size.y), true);
  for (const FeatureCircle& c : featureCircles(frame_->keyPoints[side], origin, scale, size, showUnmatched))
    draw->AddCircle(c.centre, radius, c.colour, 0, thickness);
  // The draw list belongs to the whole window: a clip left in place would cut what is drawn after
  // this picture.
  draw->PopClipRect();
}

void CamPreviewWindow::onRenderContent() {
  // Comes before the test of written_, so that a picture held while the window was hidden appears
  // in this same pass.
  copyUnshownImages();
  // The text stands only while both sides lack a picture. With one side written the table opens
  // and the other column stays empty.
  if (!written_[0] && !written_[1]) {
    ImGui::TextUnformatted(i18n::tr("Waiting for camera frames", kCamPreviewNamespace).c_str());
    probeLastItem(id(), "Waiting for camera frames");
    return;
  }
  if (!beginStereoImageTable("TrackFrame Input")) return;
  // The table helper stops at the start of the image row with no column entered, so each image
  // must step into its own.
  ImGui::TableNextColumn();
  drawImage(0, "left image");
  ImGui::TableNextColumn();
  drawImage(1, "right image");
  ImGui::EndTable();
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

/*
 * Maps the matrix type to a pixel layout; a type without one is refused by both copy functions.
 */
#include "gui/image/ImageTextureCopy.h"

#include <optional>

#include <opencv2/core/mat.hpp>

#include "gui/image/IrrImageBufferTexture.h"
#include "gui/imgui_binding/TextureCopy.h"

namespace norg::gui::detail::irrhelper {

namespace {

std::optional<irrimgui::PixelLayout> layoutOf(const cv::Mat& image) {
  switch (image.type()) {
    case CV_8UC1: return irrimgui::PixelLayout::Gray8;
    case CV_8UC3: return irrimgui::PixelLayout::Bgr8;
    case CV_8UC4: return irrimgui::PixelLayout::Bgra8;
    default: return std::nullopt;
  }
}

// A matrix with more than two dimensions has rows and cols of -1, so dims is tested too.
bool usable(const cv::Mat& image) { return !image.empty() && image.dims == 2 && layoutOf(image).has_value(); }

}  // namespace

bool copyImageToEngineTexture(irr::video::ITexture* texture, const cv::Mat& image) {
  if (!texture || !usable(image)) return false;
  // step[0] counts bytes from row to row: for a 100-pixel BGR view into a 640-pixel-wide image it
  // is 1920, not 300.
  return irrimgui::copyPixelsToTexture(texture, image.data, image.step[0], *layoutOf(image), image.cols,
                                       image.rows);
}

bool copyImageToTexture(IrrImageBufferTexture& texture, const cv::Mat& image) {
  // Checked before resizing: an image we cannot show keeps the last picture.
  if (!usable(image)) return false;
  texture.ensureSize(static_cast<unsigned>(image.cols), static_cast<unsigned>(image.rows));
  // Fetched only after ensureSize, which may have replaced the texture or left none.
  return copyImageToEngineTexture(texture.getTexture(), image);
}

}  // namespace norg::gui::detail::irrhelper

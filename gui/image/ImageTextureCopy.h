#pragma once
// Copies a camera image (OpenCV matrix) into an engine image texture. The
// texture is written in its own colour format and row pitch, whatever the
// driver chose for it; grey, BGR and BGRA 8-bit images are understood, any
// other image type leaves the texture as it was.

namespace cv {
class Mat;
}
namespace irr::video {
class ITexture;
}

namespace norg::gui::detail::irrhelper {

class IrrImageBufferTexture;

// Resizes the texture to the image (which may replace its engine texture:
// re-point any GUI texture afterwards), then copies the pixels. An empty
// image or one of another type changes nothing. True when pixels were
// written.
bool copyImageToTexture(IrrImageBufferTexture& texture, const cv::Mat& image);

// The pixel half: locks the engine texture, writes the overlap of image and
// texture in the texture's format and pitch, unlocks. Nothing is written for
// an unsupported image type or texture format, or when the lock fails.
bool copyImageToEngineTexture(irr::video::ITexture* texture, const cv::Mat& image);

}  // namespace norg::gui::detail::irrhelper

#pragma once
// Images written like every other file of ours: encoded into a staging file
// of their own beside the target and renamed over it only when whole. A
// failed write leaves the previous file as it was, and writers of the same
// target (two processes taking the same screenshot) never share a staging
// file: each rename puts one whole image in place.

#include <filesystem>

#include <opencv2/core.hpp>

namespace qz::varnelcore::tools::remote::gui {

// Writes image to path, the encoder chosen by the path's extension. False,
// target untouched and no staging file left, on any failure (no encoder for
// the extension, no room, missing folder, ...).
bool writeImageFile(const std::filesystem::path& path, const cv::Mat& image);

}  // namespace qz::varnelcore::tools::remote::gui

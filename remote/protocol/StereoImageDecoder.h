#pragma once
// Stereo image pair decoding (message type 1). Kept apart from the other
// decoders so that only its users include OpenCV.
#include <opencv2/core/mat.hpp>

#include <cstdint>

namespace qz::varnelcore::slam::event::remote {

// Decodes the two 8-bit single-channel images of a type-1 body. Raw pairs
// are returned as views into body (clone them to keep them); encoded pairs
// are decoded with cv::imdecode and must match the width and height sent.
// Fails on an image count other than 2, bytes per pixel other than 1, a
// width or height of 0 or beyond int range, bytes missing, or an unknown encoding.
bool decodeStereoImages(const uint8_t* body, uint64_t size, cv::Mat& left, cv::Mat& right);

}  // namespace qz::varnelcore::slam::event::remote

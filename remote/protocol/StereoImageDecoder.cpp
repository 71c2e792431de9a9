/*
 * Turns a received body into a left and a right 8-bit grey image. The size test comes first, and
 * the reads and offsets after it rely on it. Then the image count, pixel size and dimensions are
 * checked, and the encoding decides whether each image is decoded or the raw planes are wrapped
 * without a copy.
 */
#include "remote/protocol/StereoImageDecoder.h"

#include "remote/protocol/MessageAcceptance.h"

#include <opencv2/imgcodecs.hpp>

#include <climits>

namespace qz::varnelcore::slam::event::remote {

namespace {

bool decodeOne(const uint8_t* data, uint64_t length, int width, int height, cv::Mat& out) {
    if (length > uint64_t(INT_MAX)) return false;
    const cv::Mat buffer(1, static_cast<int>(length), CV_8UC1, const_cast<uint8_t*>(data));
    cv::Mat img;
    try {
        img = cv::imdecode(buffer, cv::IMREAD_GRAYSCALE);
    } catch (const cv::Exception&) {
        return false;
    }
    if (img.empty() || img.cols != width || img.rows != height || img.type() != CV_8UC1) return false;
    out = img;
    return true;
}

}  // namespace

bool decodeStereoImages(const uint8_t* body, uint64_t size, cv::Mat& left, cv::Mat& right) {
    if (!bodySizeAcceptable(msgtype::kStereoImage, body, size)) return false;
    const auto h = readLE<RemoteImageMsgPayload>(body);
    if (h.imageCount != 2 || h.bytesPerPixel != 1) return false;
    if (h.width == 0 || h.height == 0 || h.width > uint32_t(INT_MAX) || h.height > uint32_t(INT_MAX)) return false;
    const int w = static_cast<int>(h.width);
    const int hgt = static_cast<int>(h.height);
    if (h.encoding == 1) {
        // The acceptance test above guarantees both lengths and both images lie in the body.
        const uint64_t l1 = readLE<uint64_t>(body + 16);
        // Each image follows its own 8-byte length: with l1 = 1000 the second length is at 1024
        // and the second image at 1032.
        const uint64_t l2 = readLE<uint64_t>(body + 24 + l1);
        // Decoded into locals first, so that a failure of the second image leaves left and right
        // untouched.
        cv::Mat a, b;
        if (!decodeOne(body + 24, l1, w, hgt, a) || !decodeOne(body + 32 + l1, l2, w, hgt, b)) return false;
        left = a;
        right = b;
        return true;
    }
    if (h.encoding == 0) {
        // Computed in 64 bits: two int-sized factors can overflow 32. For 640 × 480 the right
        // plane starts 307200 bytes after the left.
        const uint64_t plane = uint64_t(h.width) * h.height;
        uint8_t* base = const_cast<uint8_t*>(body + 16);
        left = cv::Mat(hgt, w, CV_8UC1, base);
        right = cv::Mat(hgt, w, CV_8UC1, base + plane);
        return true;
    }
    return false;
}

}  // namespace qz::varnelcore::slam::event::remote

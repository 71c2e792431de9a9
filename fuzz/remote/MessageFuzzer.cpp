// Feeds arbitrary bytes to the device message acceptance test and to every
// body decoder, both as whole messages and as sub-objects of a combined
// message. The first input byte picks the expected message type.
#include "remote/protocol/MessageAcceptance.h"
#include "remote/protocol/MessageDecoders.h"
#include "remote/protocol/StereoImageDecoder.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace qz::varnelcore::slam::event::remote;

namespace {

void decodeBody(uint16_t type, const uint8_t* b, uint64_t s) {
    switch (type) {
    case msgtype::kStereoImage: {
        cv::Mat l, r;
        if (decodeStereoImages(b, s, l, r)) {
            // Touch the last pixel of each image: it must lie inside the body.
            volatile uint8_t x = l.data[l.total() - 1];
            volatile uint8_t y = r.data[r.total() - 1];
            (void)x;
            (void)y;
        }
        break;
    }
    case msgtype::kRawImu: {
        RawImuSample imu;
        decodeRawImu(b, s, imu);
        break;
    }
    case msgtype::kKeyPointList: {
        uint8_t list;
        std::vector<KeyPoint2D> pts;
        decodeKeyPointList(b, s, list, pts);
        break;
    }
    case msgtype::kPose:
    case msgtype::kCalibrationPose: {
        SE3f p;
        decodePose(b, s, p);
        break;
    }
    case msgtype::kGlobalMapStatus: {
        GlobalMapStatus g;
        decodeGlobalMapStatus(b, s, g);
        break;
    }
    case msgtype::kMapInfo: {
        RemoteMapInfoPayload m;
        decodeMapInfo(b, s, m);
        break;
    }
    case msgtype::kKeyFrameInfo: {
        RemoteKeyFrameInfoPayload k;
        SE3f p;
        if (decodeKeyFrameRecord(b, s, k)) decodePose(b + 40, s - 40, p);
        break;
    }
    case msgtype::kMapPointList: {
        std::vector<RemoteMapPointInfo> mps;
        decodeMapPointList(b, s, mps);
        break;
    }
    case msgtype::kWorkingUpdate: {
        WorkingUpdateEntry w;
        decodeWorkingUpdate(b, s, w);
        break;
    }
    case msgtype::kKeyFrameEdgeList: {
        uint8_t kind;
        std::vector<uint64_t> ids;
        decodeKeyFrameEdgeList(b, s, kind, ids);
        break;
    }
    case msgtype::kSystemEvent: {
        SystemEvent e;
        if (decodeSystemEvent(b, s, e) && e.dataSize > 0) {
            volatile uint8_t x = e.data[e.dataSize - 1];
            (void)x;
        }
        break;
    }
    case msgtype::kFrameValue:
        decodeFrameValue(b, s);
        break;
    case msgtype::kCameraCalibration: {
        CameraCalibration c;
        decodeCameraCalibration(b, s, c);
        break;
    }
    case msgtype::kLidarScan: {
        qz::varnelcore::tools::remote::datatype::SingleLayerLidarScanInfo scan;
        decodeLidarScan(b, s, scan);
        break;
    }
    case msgtype::kCommandResponse: {
        CommandReply r;
        if (decodeCommandReply(b, s, r) && r.dataSize > 0) {
            volatile uint8_t x = r.data[r.dataSize - 1];
            (void)x;
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint16_t expected = kSizedMessageTypes[data[0] % kSizedMessageTypes.size()].type;
    // Copy so that reads past the message are caught exactly at its end.
    const std::vector<uint8_t> msg(data + 1, data + size);
    const uint8_t* m = msg.data();
    const uint64_t n = msg.size();

    if (acceptMessage(m, n, expected)) decodeBody(expected, m + 12, n - 12);
    if (acceptCombinedMessage(m, n)) {
        std::vector<CombinedEntry> entries;
        if (parseCombinedBody(m + 12, n - 12, entries)) {
            for (const auto& e : entries) {
                if (acceptSubObject(e.object)) decodeBody(e.object.type, e.object.body(), e.object.bodySize());
            }
        }
    }
    // The decoders check their own lengths: run them on unchecked bodies too.
    if (n >= 12) decodeBody(expected, m + 12, n - 12);
    return 0;
}

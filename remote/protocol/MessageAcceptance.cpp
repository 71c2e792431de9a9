/*
 * Works out from a body's own counts how many bytes it must hold and compares that with what
 * arrived. acceptMessage matches the header's type and hands over to bodySizeAcceptable, which
 * tests the fixed minimum before reading the counts that lie inside it. Combined messages are
 * summed over their directory instead; the contents of their sub-objects are not tested there.
 */
#include "remote/protocol/MessageAcceptance.h"

namespace qz::varnelcore::slam::event::remote {

namespace {

// Size an image body needs; encodings other than 0 and 1 pass here and are
// rejected by the decoder.
CheckedSize stereoImageSize(const uint8_t* body, uint64_t s) {
    const auto h = readLE<RemoteImageMsgPayload>(body);
    if (h.encoding == 0) {
        return CheckedSize(h.imageCount).mul(h.bytesPerPixel).mul(h.height).mul(h.width).add(16);
    }
    if (h.encoding == 1) {
        // L1 + 16 <= s - 16 first; only then is the field L2 (at 24 + L1) inside the body.
        if (s < 24) return CheckedSize(24);
        const uint64_t l1 = readLE<uint64_t>(body + 16);
        CheckedSize first = CheckedSize(l1).add(32);
        // With s = 100 and L1 = 40, 72 bytes fit, so L2 is read from offset 64 and may be at most
        // 28. Returning the failed sum makes the caller's comparison fail too.
        if (!first.fitsIn(s)) return first;
        const uint64_t l2 = readLE<uint64_t>(body + 24 + l1);
        return CheckedSize(l1).add(l2).add(32);
    }
    return CheckedSize(16);
}

}  // namespace

uint64_t minimumBodySize(uint16_t type) {
    for (const SizedMessageType& row : kSizedMessageTypes) {
        if (row.type == type) return row.minimumBodySize;
    }
    return 0;
}

bool bodySizeAcceptable(uint16_t type, const uint8_t* body, uint64_t s) {
    if (s < minimumBodySize(type)) return false;
    CheckedSize need(0);
    switch (type) {
    case msgtype::kStereoImage:
        need = stereoImageSize(body, s);
        break;
    case msgtype::kKeyPointList:
        // Counts 8 bytes per point and 8 per bitmap header. The bitmap bytes are left out, since
        // decodeKeyPointList learns their lengths while walking the blocks.
        need = CheckedSize(readLE<uint32_t>(body + 4)).add(readLE<uint16_t>(body + 2)).mul(8).add(8);
        break;
    case msgtype::kGlobalMapStatus:
        need = CheckedSize(readLE<uint32_t>(body)).mul(4).add(20);
        break;
    case msgtype::kMapPointList:
        need = CheckedSize(readLE<uint16_t>(body)).mul(sizeof(RemoteMapPointInfo)).add(2);
        break;
    case msgtype::kWorkingUpdate:
        need = idSetDataSize(readLE<uint32_t>(body + 2)).add(6);
        break;
    case msgtype::kKeyFrameEdgeList:
        need = idSetDataSize(readLE<uint32_t>(body + 9)).add(13);
        break;
    case msgtype::kLidarScan: {
        const auto h = readLE<RemoteSingleLayerLidarScanMsgPayload>(body);
        // A flagged scan has one more byte per point: 100 points need 924 bytes instead of 824.
        need = CheckedSize(h.count).mul((h.flags & 1u) ? 9 : 8).add(24);
        break;
    }
    // The remaining listed types are settled by their minimum; unlisted ones pass at any size.
    default:
        break;
    }
    return need.fitsIn(s);
}

bool acceptMessage(const uint8_t* data, uint64_t size, uint16_t expectedType) {
    const auto msg = RemoteObjectUnwrapper::fromMessage(data, size);
    if (!msg || msg->type != expectedType) return false;
    return bodySizeAcceptable(expectedType, msg->body(), msg->bodySize());
}

bool acceptCombinedMessage(const uint8_t* data, uint64_t size) {
    const auto msg = RemoteObjectUnwrapper::fromMessage(data, size);
    if (!msg) return false;
    const uint64_t s = msg->bodySize();
    if (s < 4) return false;
    const uint8_t* body = msg->body();
    const uint64_t count = readLE<uint32_t>(body);
    CheckedSize need = CheckedSize(count).mul(sizeof(RemoteMessageDescData)).add(4);
    // The directory must be present before its size fields are read. Two entries of 30 and 50
    // bytes need 20 + 80 = 100.
    if (!need.fitsIn(s)) return false;
    for (uint64_t i = 0; i < count; ++i) need.add(readLE<uint32_t>(body + 8 + 8 * i));
    return need.fitsIn(s);
}

}  // namespace qz::varnelcore::slam::event::remote

/*
 * Turns message bodies into the program's own structures. The decoders test the length first,
 * against a packed record's size or through bodySizeAcceptable, and then copy values out with
 * readLE or memcpy, because fields may sit at unaligned offsets. Id-set messages go on through
 * decodeIdSet, and camera calibration reuses decodePose. SystemEvent and CommandReply keep
 * pointers into the body, so the received buffer must outlive them.
 */
#include "remote/protocol/MessageDecoders.h"

#include "remote/protocol/ByteReader.h"
#include "remote/protocol/MessageAcceptance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qz::varnelcore::slam::event::remote {

namespace datatype = tools::remote::datatype;

bool decodePose(const uint8_t* body, uint64_t size, SE3f& out) {
    if (size < sizeof(RemotePosePayload)) return false;
    const auto p = readLE<RemotePosePayload>(body);
    for (float v : p.q) {
        if (std::isnan(v)) return false;
    }
    for (float v : p.t) {
        if (std::isnan(v)) return false;
    }
    // Eigen's constructor takes w, x, y, z, which matches the wire order, although coeffs() stores
    // w last.
    Eigen::Quaternionf q(p.q[0], p.q[1], p.q[2], p.q[3]);
    const float n = q.norm();
    if (!(n >= 1e-5f)) return false;  // also refuses an infinite norm's NaN quotient below
    q.coeffs() /= n;
    if (!q.coeffs().allFinite()) return false;
    out = SE3f(q, Eigen::Vector3f(p.t[0], p.t[1], p.t[2]));
    return true;
}

bool decodeKeyPointList(const uint8_t* body, uint64_t size, uint8_t& listIndex, std::vector<KeyPoint2D>& out) {
    if (size < 8 || body[1] != 0) return false;
    const uint64_t m = readLE<uint16_t>(body + 2);
    const uint64_t n = readLE<uint32_t>(body + 4);
    // Ties n to the bytes present before the resize, so a huge count cannot trigger a huge
    // allocation. Bitmap bytes are checked block by block below.
    if (!CheckedSize(n).add(m).mul(8).add(8).fitsIn(size)) return false;
    out.resize(n);
    for (uint64_t j = 0; j < n; ++j) {
        out[j] = {0, readLE<float>(body + 8 + 8 * j), readLE<float>(body + 12 + 8 * j)};
    }
    uint64_t offset = 8 + 8 * n;
    for (uint64_t i = 0; i < m; ++i) {
        if (!CheckedSize(offset).add(8).fitsIn(size)) return false;
        const uint8_t b = body[offset];
        const uint64_t k = readLE<uint32_t>(body + offset + 4);
        // With n = 10 the first block starts at 88; k = 10 needs 2 bitmap bytes, so the next block
        // starts at 98, without padding.
        const uint64_t bytes = bitmapBytes(k);
        CheckedSize end = CheckedSize(offset).add(8).add(bytes);
        if (!end.fitsIn(size)) return false;
        const uint8_t* bits = body + offset + 8;
        // Flag bytes hold bits 0..7 only; a bitmap for a higher bit marks nothing.
        if (b <= 7) {
            // k is sent separately and may differ from n; the smaller one keeps both the bitmap
            // read and the point write in range.
            const uint64_t limit = std::min(n, k);
            for (uint64_t j = 0; j < limit; ++j) {
                if ((bits[j / 8] >> (j % 8)) & 1u) out[j].flags |= uint8_t(1u << b);
            }
        }
        offset = end.value();
    }
    // Set last, so a failed decode leaves listIndex as it was.
    listIndex = body[0];
    return true;
}

bool decodeGlobalMapStatus(const uint8_t* body, uint64_t size, GlobalMapStatus& out) {
    if (!bodySizeAcceptable(msgtype::kGlobalMapStatus, body, size)) return false;
    const auto h = readLE<RemoteGlobalMapStatusHeader>(body);
    out.activeMapId = h.activeMapId;
    out.slamStatusFlags = h.slamStatusFlags;
    out.mapIds.resize(h.count);
    for (uint64_t i = 0; i < h.count; ++i) out.mapIds[i] = readLE<uint32_t>(body + 20 + 4 * i);
    return true;
}

bool decodeMapInfo(const uint8_t* body, uint64_t size, RemoteMapInfoPayload& out) {
    if (size < sizeof(RemoteMapInfoPayload)) return false;
    out = readLE<RemoteMapInfoPayload>(body);
    return true;
}

bool decodeKeyFrameRecord(const uint8_t* body, uint64_t size, RemoteKeyFrameInfoPayload& out) {
    if (size < sizeof(RemoteKeyFrameInfoPayload)) return false;
    out = readLE<RemoteKeyFrameInfoPayload>(body);
    return true;
}

bool decodeMapPointList(const uint8_t* body, uint64_t size, std::vector<RemoteMapPointInfo>& out) {
    if (!bodySizeAcceptable(msgtype::kMapPointList, body, size)) return false;
    const uint64_t n = readLE<uint16_t>(body);
    out.resize(n);
    // An empty vector's data() may be null, which memcpy does not accept even for zero bytes. The
    // record is packed, so one block copy matches the wire.
    if (n > 0) std::memcpy(out.data(), body + 2, n * sizeof(RemoteMapPointInfo));
    return true;
}

bool decodeWorkingUpdate(const uint8_t* body, uint64_t size, WorkingUpdateEntry& out) {
    if (!bodySizeAcceptable(msgtype::kWorkingUpdate, body, size)) return false;
    const uint64_t n = readLE<uint32_t>(body + 2);
    // decodeIdSet keeps the order as sent, so the ranges are gathered here and then added one by
    // one to the IdRangeList. The local also leaves out unchanged when decoding fails.
    std::vector<IdRange> ranges;
    if (!decodeIdSet(body + 6, size - 6, n, ranges)) return false;
    out.changeKind = body[0];
    out.objectKind = body[1];
    out.ranges.clear();
    for (const auto& r : ranges) datatype::idRangeAdd(out.ranges, r);
    return true;
}

bool decodeKeyFrameEdgeList(const uint8_t* body, uint64_t size, uint8_t& kind, std::vector<uint64_t>& ids) {
    if (size <= 12 || !bodySizeAcceptable(msgtype::kKeyFrameEdgeList, body, size)) return false;
    const uint64_t n = readLE<uint32_t>(body + 9);
    std::vector<IdRange> ranges;
    if (!decodeIdSet(body + 13, size - 13, n, ranges)) return false;
    // Two slots can describe a huge range in 16 bytes, so the body size does not limit the number
    // of ids; the cap of 1048576 does.
    if (!expandIdRanges(ranges, kMaxExpandedEdgeIds, ids)) return false;
    kind = body[8];
    return true;
}

bool decodeSystemEvent(const uint8_t* body, uint64_t size, SystemEvent& out) {
    if (size < sizeof(RemoteSystemEventMsgPayload)) return false;
    const auto h = readLE<RemoteSystemEventMsgPayload>(body);
    out.code = h.code;
    out.data = body + 6;
    // A claimed 100 bytes in a body of 46 becomes 40: a short event is cut, not refused.
    out.dataSize = std::min<uint64_t>(h.dataSize, size - 6);
    return true;
}

uint64_t decodeFrameValue(const uint8_t* body, uint64_t size) {
    // A short body and a transmitted 0 look the same to the caller.
    return size < 8 ? 0 : readLE<uint64_t>(body);
}

bool decodeCameraCalibration(const uint8_t* body, uint64_t size, CameraCalibration& out) {
    if (size < sizeof(RemoteCameraCalibPayload)) return false;
    SE3f pose;
    // The pose starts at offset 4, and the 80-byte test above keeps size - 4 from wrapping. A
    // refused pose fails the whole calibration before out is written.
    if (!decodePose(body + 4, size - 4, pose)) return false;
    const auto c = readLE<RemoteCameraCalibPayload>(body);
    out.flags = c.flags & 1u;
    out.pose = pose;
    std::memcpy(out.block0.data(), c.block0, 24);
    std::memcpy(out.block1.data(), c.block1, 24);
    return true;
}

bool decodeRawImu(const uint8_t* body, uint64_t size, RawImuSample& out) {
    if (size < sizeof(RemoteRawIMUMsgPayload)) return false;
    const auto p = readLE<RemoteRawIMUMsgPayload>(body);
    // Scale of 16.16 fixed point: a raw 98304 becomes 1.5. The temperature below counts sixteenths
    // instead, so a raw 400 becomes 25.
    constexpr double kFixed = 1.0 / 65536.0;
    out.imuId = p.imuId;
    out.boundId = p.boundId;
    out.temperature = p.temperature / 16.0;
    for (int i = 0; i < 3; ++i) {
        out.acc[i] = p.acc[i] * kFixed;
        out.gyro[i] = p.gyro[i] * kFixed;
    }
    return true;
}

bool decodeLidarScan(const uint8_t* body, uint64_t size, datatype::SingleLayerLidarScanInfo& out) {
    if (!bodySizeAcceptable(msgtype::kLidarScan, body, size)) return false;
    const auto h = readLE<RemoteSingleLayerLidarScanMsgPayload>(body);
    out.id = h.id;
    out.angleField = h.angleField;
    out.flags = h.flags;
    out.extra = h.extra;
    out.points.resize(h.count);
    if (h.count > 0) std::memcpy(out.points.data(), body + 24, uint64_t(h.count) * 8);
    if (h.flags & 1u) {
        // For 100 points these bytes run from offset 824 up to 924. The 64-bit cast keeps the
        // product from wrapping at a large count.
        out.pointBytes.emplace(body + 24 + uint64_t(h.count) * 8, body + 24 + uint64_t(h.count) * 9);
    } else {
        // Drops the bytes of an earlier scan when the caller reuses out.
        out.pointBytes.reset();
    }
    return true;
}

bool decodeCommandReply(const uint8_t* body, uint64_t size, CommandReply& out) {
    if (size < sizeof(RemoteQueryCommandResponsePayload)) return false;
    out.resultCode = readLE<uint32_t>(body + 8);
    out.data = body + 20;
    // Zero when the reply is just the 20-byte record.
    out.dataSize = size - 20;
    return true;
}

}  // namespace qz::varnelcore::slam::event::remote

namespace qz::varnelcore::tools::remote::datatype {

float SingleLayerLidarScanInfo::angle() const {
    float f;
    // Copies the bit pattern rather than converting the number: 0x3F800000 reads as 1.0.
    std::memcpy(&f, &angleField, 4);
    return f;
}

}  // namespace qz::varnelcore::tools::remote::datatype

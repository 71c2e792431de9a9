/*
 * Turns the simulated device's values into the byte strings it sends. Encoders append wire
 * structs, counts and arrays through ByteSink, which copies host memory as it stands, so the order
 * of the put calls is the wire layout. Most results are bare bodies: makeMessage puts a header
 * before a single body, while CombinedBuilder gathers several and writes them behind a directory.
 * encodeStoragePullReply instead writes header, directory and both parts straight into a buffer
 * that the caller reuses.
 */
#include "tools/devicesim/MessageEncoders.h"

#include "remote/protocol/IdSet.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qz::varnelcore::tools::devicesim {

Bytes makeMessage(uint64_t timestampNs, uint16_t type, std::span<const uint8_t> body) {
    Bytes out;
    out.reserve(wire::kMessageHeaderSize + body.size());
    ByteSink(out).put(wire::RemoteMessageHeader{timestampNs, type, 0}).bytes(body.data(), body.size());
    return out;
}

CombinedBuilder& CombinedBuilder::add(uint16_t type, std::span<const uint8_t> body) {
    // The directory stores sizes but no offsets, so a body is found by adding up the sizes before
    // it. Entries and bodies must therefore grow in the same order: bodies of 28 and 8 bytes start
    // at 0 and 28 of the body area.
    _entries.push_back({type, 0, static_cast<uint32_t>(body.size())});
    _bodies.insert(_bodies.end(), body.begin(), body.end());
    return *this;
}

// Leaves the builder unchanged, so it can be called again, for instance with another timestamp.
// With no entries the result is the header and a zero count.
Bytes CombinedBuilder::finish(uint64_t timestampNs, uint16_t headerType) const {
    Bytes out;
    out.reserve(wire::kMessageHeaderSize + 4 + 8 * _entries.size() + _bodies.size());
    ByteSink s(out);
    s.put(wire::RemoteMessageHeader{timestampNs, headerType, 0});
    s.put(static_cast<uint32_t>(_entries.size()));
    for (const auto& e : _entries) s.put(e);
    s.bytes(_bodies.data(), _bodies.size());
    return out;
}

wire::RemotePosePayload posePayload(const Eigen::Quaternionf& q, const Eigen::Vector3f& t) {
    return {{q.w(), q.x(), q.y(), q.z()}, {t.x(), t.y(), t.z()}};
}

Bytes encodePose(const wire::RemotePosePayload& pose) {
    Bytes out;
    ByteSink(out).put(pose);
    return out;
}

// Writes an 8-byte head, the coordinate pairs, then one section per entry of bitmapBits: the bit
// number, three zero bytes, the point count and the packed bits. With no points each section still
// has its 8-byte head but no bitmap bytes.
Bytes encodeKeyPointList(uint8_t listIndex, std::span<const KeyPointOut> points, std::span<const uint8_t> bitmapBits) {
    Bytes out;
    ByteSink s(out);
    const uint32_t n = static_cast<uint32_t>(points.size());
    s.put(listIndex).put(uint8_t(0)).put(static_cast<uint16_t>(bitmapBits.size())).put(n);
    for (const auto& p : points) s.put(p.x).put(p.y);
    for (uint8_t b : bitmapBits) {
        s.put(b).zeros(3).put(n);
        // The bitmap is filled in place, so its start is noted before the buffer grows. The size
        // rounds up to whole bytes: 10 points take (10 + 7) / 8 = 2 bytes, and point 9 is bit 1 of
        // the second one. Unused high bits stay zero.
        const size_t at = out.size();
        out.resize(at + (n + 7) / 8, 0);
        for (uint32_t j = 0; j < n; ++j) {
            if (points[j].flags & (1u << (b & 7))) out[at + j / 8] |= uint8_t(1u << (j % 8));
        }
    }
    return out;
}

Bytes encodeFrameValue(uint64_t value) {
    Bytes out;
    ByteSink(out).put(value);
    return out;
}

namespace {
wire::RemoteImageMsgPayload imageHead(uint32_t width, uint32_t height, uint8_t encoding) {
    wire::RemoteImageMsgPayload h{};
    h.width = width;
    h.height = height;
    // One byte per pixel and two images hold for both stereo encoders; only the encoding value
    // differs, 0 for raw rows and 1 for files.
    h.bytesPerPixel = 1;
    h.encoding = encoding;
    h.imageCount = 2;
    return h;
}
}  // namespace

Bytes encodeStereoRaw(uint32_t width, uint32_t height, std::span<const uint8_t> left, std::span<const uint8_t> right) {
    Bytes out;
    out.reserve(16 + left.size() + right.size());
    ByteSink(out).put(imageHead(width, height, 0)).bytes(left.data(), left.size()).bytes(right.data(), right.size());
    return out;
}

// Each file is preceded by its own 64-bit length, because file sizes, unlike raw rows, do not
// follow from width and height. The reserve of 32 covers the 16-byte head and the two lengths.
Bytes encodeStereoEncoded(uint32_t width, uint32_t height, std::span<const uint8_t> leftFile,
                          std::span<const uint8_t> rightFile) {
    Bytes out;
    out.reserve(32 + leftFile.size() + rightFile.size());
    ByteSink(out)
        .put(imageHead(width, height, 1))
        .put(uint64_t(leftFile.size()))
        .bytes(leftFile.data(), leftFile.size())
        .put(uint64_t(rightFile.size()))
        .bytes(rightFile.data(), rightFile.size());
    return out;
}

// Scales by 65536 and rounds to the nearest step, so 1.5 becomes 98304. The limits are checked
// while the value is still a double, since converting an out-of-range double to an integer is
// undefined: 40000 scales to 2621440000 and yields the maximum, 2147483647.
int32_t toFixed16(double v) {
    const double scaled = std::round(v * 65536.0);
    // The negated comparison also catches NaN, for which every ordered comparison is false; NaN
    // thus becomes the minimum.
    if (!(scaled > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (scaled >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(scaled);
}

Bytes encodeRawImu(uint32_t imuId, uint8_t boundId, double temperature, const std::array<double, 3>& acc,
                   const std::array<double, 3>& gyro) {
    wire::RemoteRawIMUMsgPayload p{};
    p.imuId = imuId;
    p.boundId = boundId;
    // The unit is a sixteenth of a degree: 36.5 is sent as 584. Clamping before the narrowing cast
    // keeps large readings at the end of the 16-bit range instead of wrapping.
    p.temperature = static_cast<int16_t>(std::clamp(std::lround(temperature * 16.0), -32768L, 32767L));
    for (int i = 0; i < 3; ++i) {
        p.acc[i] = toFixed16(acc[i]);
        p.gyro[i] = toFixed16(gyro[i]);
    }
    Bytes out;
    ByteSink(out).put(p);
    return out;
}

Bytes encodeGlobalMapStatus(uint32_t activeMapId, uint32_t slamStatusFlags, std::span<const uint32_t> mapIds) {
    Bytes out;
    ByteSink s(out);
    s.put(wire::RemoteGlobalMapStatusHeader{static_cast<uint32_t>(mapIds.size()), activeMapId, slamStatusFlags, {0, 0}});
    for (uint32_t id : mapIds) s.put(id);
    return out;
}

Bytes encodeMapInfo(const wire::RemoteMapInfoPayload& info) {
    Bytes out;
    ByteSink(out).put(info);
    return out;
}

Bytes encodeKeyFrameRecord(const wire::RemoteKeyFrameInfoPayload& record) {
    Bytes out;
    ByteSink(out).put(record);
    return out;
}

Bytes encodeMapPointList(std::span<const wire::RemoteMapPointInfo> points) {
    Bytes out;
    // The same n limits both the count and the copied bytes, so the two agree even when the list
    // is cut: of 70000 points the first 65535 are sent and the rest are dropped.
    const size_t n = std::min<size_t>(points.size(), 0xFFFF);
    out.reserve(2 + n * sizeof(wire::RemoteMapPointInfo));
    ByteSink(out).put(static_cast<uint16_t>(n)).bytes(points.data(), n * sizeof(wire::RemoteMapPointInfo));
    return out;
}

Bytes encodeWorkingUpdate(uint8_t changeKind, uint8_t objectKind, const IdRangeList& ranges) {
    Bytes out;
    ByteSink(out).put(changeKind).put(objectKind);
    const Bytes set = wire::encodeIdSet(ranges);
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

Bytes encodeKeyFrameEdgeList(uint64_t keyFrameId, uint8_t kind, const IdRangeList& ranges) {
    Bytes out;
    ByteSink(out).put(keyFrameId).put(kind);
    const Bytes set = wire::encodeIdSet(ranges);
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

Bytes encodeSystemEvent(uint32_t code, std::span<const uint8_t> data) {
    Bytes out;
    // The length field has 16 bits, so longer data is cut to its first 65535 bytes.
    const size_t n = std::min<size_t>(data.size(), 0xFFFF);
    ByteSink(out).put(code).put(static_cast<uint16_t>(n)).bytes(data.data(), n);
    return out;
}

Bytes encodeCameraCalibration(uint8_t flags, const wire::RemotePosePayload& pose, const std::array<float, 6>& block0,
                              const std::array<float, 6>& block1) {
    wire::RemoteCameraCalibPayload p{};
    p.flags = flags;
    p.pose = pose;
    std::memcpy(p.block0, block0.data(), sizeof p.block0);
    std::memcpy(p.block1, block1.data(), sizeof p.block1);
    Bytes out;
    ByteSink(out).put(p);
    return out;
}

// The optional bytes form their own column after all range and bearing pairs, not interleaved with
// them. 100 points take 24 + 800 bytes, or 24 + 900 with the extra column.
Bytes encodeLidarScan(uint64_t id, float angle, uint32_t extra, std::span<const LidarPointOut> points,
                      std::span<const uint8_t> pointBytes) {
    const bool withBytes = !pointBytes.empty();
    wire::RemoteSingleLayerLidarScanMsgPayload h{};
    h.id = id;
    std::memcpy(&h.angleField, &angle, 4);
    h.flags = withBytes ? 1u : 0u;
    h.extra = extra;
    h.count = static_cast<uint32_t>(points.size());
    Bytes out;
    out.reserve(24 + points.size() * (withBytes ? 9 : 8));
    ByteSink s(out);
    s.put(h);
    for (const auto& p : points) s.put(p.range).put(p.bearing);
    if (withBytes) {
        // The column must have exactly one byte per point: a short pointBytes is padded with zeros
        // and surplus bytes are ignored.
        for (size_t i = 0; i < points.size(); ++i) s.put(i < pointBytes.size() ? pointBytes[i] : uint8_t(0));
    }
    return out;
}

Bytes encodeCommandReply(uint64_t commandId, uint32_t resultCode, std::span<const uint8_t> data) {
    wire::RemoteQueryCommandResponsePayload p{};
    p.reserved0 = commandId;
    p.resultCode = resultCode;
    Bytes out;
    ByteSink(out).put(p).bytes(data.data(), data.size());
    return out;
}

Bytes encodeStorageStatus(const std::array<uint8_t, 10>& progress) { return Bytes(progress.begin(), progress.end()); }

// data must not point into out, which is cleared and rewritten before data is copied.
void encodeStoragePullReply(Bytes& out, uint64_t timestampNs, const std::array<uint8_t, 10>& progress,
                            uint32_t blockCount, std::span<const uint8_t> data) {
    // The directory comes before the parts, so the chunk size has to be known first. It includes
    // the block count and byte count in front of the data: 100 data bytes give 108.
    const uint32_t chunkBytes = static_cast<uint32_t>(8 + data.size());
    out.clear();
    out.reserve(wire::kMessageHeaderSize + 4 + 2 * 8 + progress.size() + chunkBytes);
    ByteSink s(out);
    s.put(wire::RemoteMessageHeader{timestampNs, kCombinedHeaderType, 0}).put(uint32_t(2));
    s.put(wire::RemoteMessageDescData{wire::msgtype::kStorageStatus, 0, uint32_t(progress.size())});
    s.put(wire::RemoteMessageDescData{wire::msgtype::kStorageBlock, 0, chunkBytes});
    s.bytes(progress.data(), progress.size()).put(blockCount).put(static_cast<uint32_t>(data.size()));
    s.bytes(data.data(), data.size());
}

Bytes encodeStorageResult(uint32_t result) {
    Bytes out;
    ByteSink(out).put(result);
    return out;
}

}  // namespace qz::varnelcore::tools::devicesim

#pragma once
// Encoders of the device messages the simulated device sends: the exact
// byte layouts that the visualizer's decoders read (remote/protocol/).
// Bodies are built by the encode* functions; makeMessage() puts the 12-byte
// header in front, CombinedBuilder assembles a combined message from typed
// sub-object bodies.
#include "remote/protocol/RemoteMessages.h"
#include "remote/store/IdRange.h"

#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace qz::varnelcore::tools::devicesim {

namespace wire = slam::event::remote;
using Bytes = std::vector<uint8_t>;
using remote::datatype::IdRange;
using remote::datatype::IdRangeList;

// Header type written on combined messages (receivers do not check it).
inline constexpr uint16_t kCombinedHeaderType = 0;

// Little-endian appends.
class ByteSink {
public:
    explicit ByteSink(Bytes& out) : _out(out) {}
    template <typename T>
    ByteSink& put(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        const size_t at = _out.size();
        _out.resize(at + sizeof(T));
        std::memcpy(_out.data() + at, &v, sizeof(T));
        return *this;
    }
    ByteSink& bytes(const void* p, size_t n) {
        if (n == 0) return *this;  // p may be null for an empty span
        const size_t at = _out.size();
        _out.resize(at + n);
        std::memcpy(_out.data() + at, p, n);
        return *this;
    }
    ByteSink& zeros(size_t n) {
        _out.resize(_out.size() + n, 0);
        return *this;
    }

private:
    Bytes& _out;
};

// Header (timestamp, type, reserved 0) followed by the body.
Bytes makeMessage(uint64_t timestampNs, uint16_t type, std::span<const uint8_t> body);

// A combined message: u32 count, directory {type, 0, size}, bodies.
class CombinedBuilder {
public:
    CombinedBuilder& add(uint16_t type, std::span<const uint8_t> body);
    size_t count() const { return _entries.size(); }
    Bytes finish(uint64_t timestampNs, uint16_t headerType = kCombinedHeaderType) const;

private:
    std::vector<wire::RemoteMessageDescData> _entries;
    Bytes _bodies;
};

// Pose, 7 floats: quaternion w, x, y, z then translation (types 4 and 1002,
// and inside key-frame records and the camera calibration).
wire::RemotePosePayload posePayload(const Eigen::Quaternionf& q, const Eigen::Vector3f& t);
Bytes encodePose(const wire::RemotePosePayload& pose);

struct KeyPointOut {
    float x = 0;  // the first float on the wire (the row: keyPointFloats in remote/protocol/KeyPointAxes.h)
    float y = 0;  // the second float (the column)
    uint8_t flags = 0;  // bit b -> the point is set in the bitmap of flag bit b
};
// Type 3: one bitmap per flag bit in bitmapBits (ascending), each covering all points.
Bytes encodeKeyPointList(uint8_t listIndex, std::span<const KeyPointOut> points, std::span<const uint8_t> bitmapBits);

// Type 101.
Bytes encodeFrameValue(uint64_t value);

// Type 1: two 8-bit images of width x height. Raw: the pixel rows of both
// images back to back. Encoded: u64 length + file bytes (PNG), twice.
Bytes encodeStereoRaw(uint32_t width, uint32_t height, std::span<const uint8_t> left, std::span<const uint8_t> right);
Bytes encodeStereoEncoded(uint32_t width, uint32_t height, std::span<const uint8_t> leftFile, std::span<const uint8_t> rightFile);

// Type 2, in the device's own units: accelerations in g (standard gravity),
// rates in degrees per second, temperature in degrees Celsius.
Bytes encodeRawImu(uint32_t imuId, uint8_t boundId, double temperature, const std::array<double, 3>& acc,
                   const std::array<double, 3>& gyro);
// Signed 16.16 fixed point, saturating.
int32_t toFixed16(double v);

// Type 5.
Bytes encodeGlobalMapStatus(uint32_t activeMapId, uint32_t slamStatusFlags, std::span<const uint32_t> mapIds);
// Types 6, 7: verbatim.
Bytes encodeMapInfo(const wire::RemoteMapInfoPayload& info);
Bytes encodeKeyFrameRecord(const wire::RemoteKeyFrameInfoPayload& record);
// Type 8: u16 count then the 52-byte records (at most 65535).
Bytes encodeMapPointList(std::span<const wire::RemoteMapPointInfo> points);
// Type 10.
Bytes encodeWorkingUpdate(uint8_t changeKind, uint8_t objectKind, const IdRangeList& ranges);
// Type 11.
Bytes encodeKeyFrameEdgeList(uint64_t keyFrameId, uint8_t kind, const IdRangeList& ranges);
// Type 100.
Bytes encodeSystemEvent(uint32_t code, std::span<const uint8_t> data = {});
// Type 1001: two 24-byte blocks (six floats each, for example fx fy cx cy w h).
Bytes encodeCameraCalibration(uint8_t flags, const wire::RemotePosePayload& pose, const std::array<float, 6>& block0,
                              const std::array<float, 6>& block1);

struct LidarPointOut {
    float range = 0;
    float bearing = 0;
};
// Type 4001; pointBytes (one per point) is written when not empty and sets flag bit 0.
Bytes encodeLidarScan(uint64_t id, float angle, uint32_t extra, std::span<const LidarPointOut> points,
                      std::span<const uint8_t> pointBytes = {});
// Type 0x8002.
Bytes encodeCommandReply(uint64_t commandId, uint32_t resultCode, std::span<const uint8_t> data = {});

// Map storage parts: 2002 (10-byte progress record), 2001 (block chunk),
// 0x8003 (push result); a pull reply is a combined message of 2002 and 2001.
Bytes encodeStorageStatus(const std::array<uint8_t, 10>& progress);
Bytes encodeStorageResult(uint32_t result);
// A whole pull reply (combined: status part, block chunk part) written into
// out in one pass; out keeps its capacity.
void encodeStoragePullReply(Bytes& out, uint64_t timestampNs, const std::array<uint8_t, 10>& progress,
                            uint32_t blockCount, std::span<const uint8_t> data);

}  // namespace qz::varnelcore::tools::devicesim

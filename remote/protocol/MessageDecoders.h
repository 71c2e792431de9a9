#pragma once
// Decoders of the device message bodies (everything but stereo images,
// which live in StereoImageDecoder.h to keep OpenCV out of this header).
// Each takes a body pointer and its size, checks every length first and
// returns false without touching the output's meaning on failure.
#include "remote/geometry/SE3.h"
#include "remote/protocol/IdSet.h"
#include "remote/protocol/LidarScanInfo.h"
#include "remote/protocol/RemoteMessages.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qz::varnelcore::slam::event::remote {

using tools::remote::SE3f;

// Seven floats: quaternion w, x, y, z then translation. Fails on fewer than 28
// bytes, any NaN, or a quaternion of norm below 1e-5; normalises the rotation.
bool decodePose(const uint8_t* body, uint64_t size, SE3f& out);

struct KeyPoint2D {
    uint8_t flags = 0;  // bit b set when the point is marked in a bitmap of index b
    float x = 0;        // the first float; which image axis it is: KeyPointAxes.h
    float y = 0;        // the second float
};

// Type 3. listIndex receives byte 0 (0 left, 1 right; others are left to the caller).
bool decodeKeyPointList(const uint8_t* body, uint64_t size, uint8_t& listIndex, std::vector<KeyPoint2D>& out);

// Type 5.
struct GlobalMapStatus {
    uint32_t activeMapId = 0;
    uint32_t slamStatusFlags = 0;
    std::vector<uint32_t> mapIds;
};
bool decodeGlobalMapStatus(const uint8_t* body, uint64_t size, GlobalMapStatus& out);

// Types 6 and 7: verbatim copies.
bool decodeMapInfo(const uint8_t* body, uint64_t size, RemoteMapInfoPayload& out);
bool decodeKeyFrameRecord(const uint8_t* body, uint64_t size, RemoteKeyFrameInfoPayload& out);

// Type 8: u16 count and the 52-byte records.
bool decodeMapPointList(const uint8_t* body, uint64_t size, std::vector<RemoteMapPointInfo>& out);

// Type 10: the id set joined into a sorted range list.
struct WorkingUpdateEntry {
    uint8_t changeKind = 0;  // 1 updated, 2 removed
    uint8_t objectKind = 0;  // 0 key frames, 1 map points
    IdRangeList ranges;
};
bool decodeWorkingUpdate(const uint8_t* body, uint64_t size, WorkingUpdateEntry& out);

// Type 11: every key-frame id of the list (bounded by kMaxExpandedEdgeIds).
bool decodeKeyFrameEdgeList(const uint8_t* body, uint64_t size, uint8_t& kind, std::vector<uint64_t>& ids);

// Type 100: the data size is limited to the bytes present after the size field.
struct SystemEvent {
    uint32_t code = 0;
    const uint8_t* data = nullptr;
    uint64_t dataSize = 0;
};
bool decodeSystemEvent(const uint8_t* body, uint64_t size, SystemEvent& out);

// Type 101: the first u64, 0 when the body is shorter.
uint64_t decodeFrameValue(const uint8_t* body, uint64_t size);

// Type 1001.
struct CameraCalibration {
    uint8_t flags = 0;  // bit 0 of byte 0
    SE3f pose;
    std::array<uint8_t, 24> block0{};
    std::array<uint8_t, 24> block1{};
};
bool decodeCameraCalibration(const uint8_t* body, uint64_t size, CameraCalibration& out);

// Type 2, with the fixed-point values converted.
struct RawImuSample {
    uint32_t imuId = 0;
    uint8_t boundId = 0;
    double temperature = 0;  // degrees
    std::array<double, 3> acc{};
    std::array<double, 3> gyro{};
};
bool decodeRawImu(const uint8_t* body, uint64_t size, RawImuSample& out);

// Type 4001 (timestamp is left to the caller, who knows the header).
bool decodeLidarScan(const uint8_t* body, uint64_t size, tools::remote::datatype::SingleLayerLidarScanInfo& out);

// Type 0x8002.
struct CommandReply {
    uint32_t resultCode = 0;
    const uint8_t* data = nullptr;
    uint64_t dataSize = 0;
};
bool decodeCommandReply(const uint8_t* body, uint64_t size, CommandReply& out);

}  // namespace qz::varnelcore::slam::event::remote

#pragma once
// Byte layouts of the device's messages. All values are little-endian and
// fields sit at fixed offsets without padding, so the records are packed and
// always filled with memcpy (never by casting a pointer into a received buffer).
#include <cstdint>

namespace qz::varnelcore::slam::event::remote {

namespace msgtype {
inline constexpr uint16_t kStereoImage = 1;
inline constexpr uint16_t kRawImu = 2;
inline constexpr uint16_t kKeyPointList = 3;
inline constexpr uint16_t kPose = 4;
inline constexpr uint16_t kGlobalMapStatus = 5;
inline constexpr uint16_t kMapInfo = 6;
inline constexpr uint16_t kKeyFrameInfo = 7;
inline constexpr uint16_t kMapPointList = 8;
inline constexpr uint16_t kWorkingUpdate = 10;
inline constexpr uint16_t kKeyFrameEdgeList = 11;
inline constexpr uint16_t kSystemEvent = 100;
inline constexpr uint16_t kFrameValue = 101;
inline constexpr uint16_t kCameraCalibration = 1001;
inline constexpr uint16_t kCalibrationPose = 1002;
inline constexpr uint16_t kStorageBlock = 2001;
inline constexpr uint16_t kStorageStatus = 2002;
inline constexpr uint16_t kLidarScan = 4001;
inline constexpr uint16_t kCommandResponse = 0x8002;
inline constexpr uint16_t kStorageResponse = 0x8003;
}  // namespace msgtype

inline constexpr uint64_t kMessageHeaderSize = 12;

#pragma pack(push, 1)

struct RemoteMessageHeader {
    uint64_t timestamp;  // ns, device clock
    uint16_t type;
    uint16_t reserved;
};
static_assert(sizeof(RemoteMessageHeader) == 12);

// Directory entry of a combined message.
struct RemoteMessageDescData {
    uint16_t type;
    uint16_t reserved;
    uint32_t size;
};
static_assert(sizeof(RemoteMessageDescData) == 8);

// Body of a combined message: u32 count, the directory, then the sub-objects.
struct RemoteMessageCombinedDesc {
    static constexpr bool kCombined = true;
    static constexpr uint16_t kType = 0;  // header type not checked
    uint32_t count;
};

struct RemoteImageMsgPayload {
    static constexpr uint16_t kType = msgtype::kStereoImage;
    uint32_t width;
    uint32_t height;
    uint16_t bytesPerPixel;
    uint8_t reserved0;
    uint8_t encoding;  // 0 raw, 1 encoded
    uint8_t reserved1;
    uint8_t imageCount;
    uint16_t reserved2;
};
static_assert(sizeof(RemoteImageMsgPayload) == 16);

struct RemoteRawIMUMsgPayload {
    static constexpr uint16_t kType = msgtype::kRawImu;
    uint32_t imuId;
    uint8_t reserved0;
    uint8_t boundId;
    int16_t temperature;  // 1/16 degree
    int32_t acc[3];       // 16.16 fixed point
    int32_t gyro[3];      // 16.16 fixed point
    uint8_t reserved1[12];
};
static_assert(sizeof(RemoteRawIMUMsgPayload) == 44);

// Quaternion w, x, y, z then translation x, y, z (metres).
struct RemotePosePayload {
    static constexpr uint16_t kType = msgtype::kPose;
    float q[4];
    float t[3];
};
static_assert(sizeof(RemotePosePayload) == 28);

struct RemoteGlobalMapStatusHeader {
    static constexpr uint16_t kType = msgtype::kGlobalMapStatus;
    uint32_t count;
    uint32_t activeMapId;
    uint32_t slamStatusFlags;
    uint32_t reserved[2];
};
static_assert(sizeof(RemoteGlobalMapStatusHeader) == 20);

struct RemoteMapInfoPayload {
    static constexpr uint16_t kType = msgtype::kMapInfo;
    uint32_t mapId;
    uint32_t extra;  // kept, not interpreted
    uint64_t keyFrameCount;
    uint64_t mapPointCount;
    uint64_t firstKeyFrameId;
    uint64_t lastKeyFrameId;
    uint64_t firstMapPointId;
    uint64_t lastMapPointId;
};
static_assert(sizeof(RemoteMapInfoPayload) == 56);

inline constexpr uint64_t kNoKeyFrameId = ~uint64_t(0);

struct RemoteKeyFrameInfoPayload {
    static constexpr uint16_t kType = msgtype::kKeyFrameInfo;
    uint64_t id;
    uint64_t parentId;  // kNoKeyFrameId when there is none
    uint32_t mapId;
    uint8_t flags;      // bit 0: removed
    uint8_t reserved0[3];
    double timestamp;   // seconds
    uint8_t reserved1[8];
    RemotePosePayload pose;
};
static_assert(sizeof(RemoteKeyFrameInfoPayload) == 68);

struct RemoteMapPointInfo {
    uint64_t id;
    uint32_t mapId;
    uint8_t flags;  // bit 0: removed
    uint8_t extra[27];
    float position[3];
};
static_assert(sizeof(RemoteMapPointInfo) == 52);

struct RemoteMapPointHeader {
    static constexpr uint16_t kType = msgtype::kMapPointList;
    uint16_t count;
};

struct RemoteWorkingUpdateHeader {
    static constexpr uint16_t kType = msgtype::kWorkingUpdate;
    uint8_t changeKind;  // 1 updated, 2 removed
    uint8_t objectKind;  // 0 key frames, 1 map points
    uint32_t count;
};
static_assert(sizeof(RemoteWorkingUpdateHeader) == 6);

struct RemoteKeyFrameEdgeListHeader {
    static constexpr uint16_t kType = msgtype::kKeyFrameEdgeList;
    uint64_t reserved;
    uint8_t kind;
    uint32_t count;
};
static_assert(sizeof(RemoteKeyFrameEdgeListHeader) == 13);

struct RemoteSystemEventMsgPayload {
    static constexpr uint16_t kType = msgtype::kSystemEvent;
    uint32_t code;
    uint16_t dataSize;
};
static_assert(sizeof(RemoteSystemEventMsgPayload) == 6);

struct RemoteFrameValuePayload {
    static constexpr uint16_t kType = msgtype::kFrameValue;
    uint64_t value;
};

struct RemoteCameraCalibPayload {
    static constexpr uint16_t kType = msgtype::kCameraCalibration;
    uint8_t flags;
    uint8_t reserved[3];
    RemotePosePayload pose;
    uint8_t block0[24];
    uint8_t block1[24];
};
static_assert(sizeof(RemoteCameraCalibPayload) == 80);

struct RemoteCalibPosePayload : RemotePosePayload {
    static constexpr uint16_t kType = msgtype::kCalibrationPose;
};

struct RemoteSingleLayerLidarScanMsgPayload {
    static constexpr uint16_t kType = msgtype::kLidarScan;
    uint64_t id;
    uint32_t angleField;  // f32 bits
    uint32_t flags;       // bit 0: per-point bytes follow the points
    uint32_t extra;
    uint32_t count;
};
static_assert(sizeof(RemoteSingleLayerLidarScanMsgPayload) == 24);

struct RemoteQueryCommandResponsePayload {
    static constexpr uint16_t kType = msgtype::kCommandResponse;
    uint64_t reserved0;
    uint32_t resultCode;
    uint8_t reserved1[8];
};
static_assert(sizeof(RemoteQueryCommandResponsePayload) == 20);

#pragma pack(pop)

}  // namespace qz::varnelcore::slam::event::remote

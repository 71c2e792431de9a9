#pragma once
// The test that decides whether a received message (or a sub-object of a
// combined message) is large enough for its type. Every size is computed in
// 64-bit arithmetic; an expression that overflows never passes.
#include <array>

#include "remote/protocol/RemoteObjectUnwrapper.h"

namespace qz::varnelcore::slam::event::remote {

// X(type constant in msgtype, fixed minimum body size in bytes): every message
// type whose size the acceptance test checks. The acceptance table, the
// message fuzzer and their tests all expand this one list.
#define VARNEL_SIZED_MESSAGE_TYPES(X) \
    X(kStereoImage, 16)               \
    X(kRawImu, 44)                    \
    X(kKeyPointList, 8)               \
    X(kPose, 28)                      \
    X(kGlobalMapStatus, 20)           \
    X(kMapInfo, 56)                   \
    X(kKeyFrameInfo, 68)              \
    X(kMapPointList, 2)               \
    X(kWorkingUpdate, 6)              \
    X(kKeyFrameEdgeList, 13)          \
    X(kSystemEvent, 6)                \
    X(kFrameValue, 8)                 \
    X(kCameraCalibration, 80)         \
    X(kCalibrationPose, 28)           \
    X(kLidarScan, 24)                 \
    X(kCommandResponse, 20)

struct SizedMessageType {
    uint16_t type;
    uint64_t minimumBodySize;
};

#define VARNEL_SIZED_MESSAGE_ROW(name, minimum) SizedMessageType{msgtype::name, minimum},
inline constexpr std::array kSizedMessageTypes = {VARNEL_SIZED_MESSAGE_TYPES(VARNEL_SIZED_MESSAGE_ROW)};
#undef VARNEL_SIZED_MESSAGE_ROW

// Fixed minimum body size of a type (0 for types without a listed minimum).
uint64_t minimumBodySize(uint16_t type);

// True when a body of this type holds everything its own counts and lengths
// announce (the minimum plus the type's size test).
bool bodySizeAcceptable(uint16_t type, const uint8_t* body, uint64_t bodySize);

// Acceptance of a whole received message against the expected type.
bool acceptMessage(const uint8_t* data, uint64_t size, uint16_t expectedType);
// Combined messages: header type not checked, the directory must fit.
bool acceptCombinedMessage(const uint8_t* data, uint64_t size);

template <typename T>
bool acceptMessageAs(const uint8_t* data, uint64_t size) {
    if constexpr (requires { T::kCombined; }) {
        return acceptCombinedMessage(data, size);
    } else {
        return acceptMessage(data, size, T::kType);
    }
}

// A sub-object of a combined message, checked against its own type.
inline bool acceptSubObject(const RemoteObjectUnwrapper& o) { return bodySizeAcceptable(o.type, o.body(), o.bodySize()); }

}  // namespace qz::varnelcore::slam::event::remote

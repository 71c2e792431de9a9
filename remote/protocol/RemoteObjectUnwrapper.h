#pragma once
// Views over received device messages. Nothing here owns bytes: the receiver
// keeps the payload alive while a view is used.
#include "remote/protocol/ByteReader.h"
#include "remote/protocol/RemoteMessages.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qz::varnelcore::slam::event::remote {

// One whole message (hasHeader) or one sub-object of a combined message.
struct RemoteObjectUnwrapper {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    bool hasHeader = false;
    uint16_t type = 0;

    // A whole message; nullopt when it is shorter than the header.
    static std::optional<RemoteObjectUnwrapper> fromMessage(const uint8_t* data, uint64_t size);
    static RemoteObjectUnwrapper fromSubObject(const uint8_t* body, const RemoteMessageDescData& entry) {
        return {body, entry.size, false, entry.type};
    }

    const uint8_t* body() const { return hasHeader ? data + kMessageHeaderSize : data; }
    uint64_t bodySize() const { return hasHeader ? size - kMessageHeaderSize : size; }
};

// A received message whose body is expected to be T (one of the payload
// records of RemoteMessages.h, or RemoteMessageCombinedDesc).
template <typename T>
struct RemoteMessage {
    const uint8_t* data = nullptr;
    uint64_t size = 0;  // at least the header

    uint64_t timestamp() const { return readLE<uint64_t>(data); }
    uint16_t type() const { return readLE<uint16_t>(data + 8); }
    const uint8_t* body() const { return data + kMessageHeaderSize; }
    uint64_t bodySize() const { return size - kMessageHeaderSize; }
    RemoteObjectUnwrapper unwrapper() const { return {data, size, true, type()}; }
};

struct CombinedEntry {
    RemoteMessageDescData desc;
    RemoteObjectUnwrapper object;
};

// Parses the directory of a combined message body. False when the body is
// shorter than 4 + 8 × count + the sum of the entry sizes.
bool parseCombinedBody(const uint8_t* body, uint64_t bodySize, std::vector<CombinedEntry>& out);

}  // namespace qz::varnelcore::slam::event::remote

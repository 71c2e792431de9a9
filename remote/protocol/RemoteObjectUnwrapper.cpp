/*
 * Reads the type from a message header and splits a combined body into its sub-objects, which lie
 * back to back after the directory. parseCombinedBody makes two passes: the first proves that the
 * directory and the announced sizes fit, and the second relies on that to hand out positions
 * without further checks.
 */
#include "remote/protocol/RemoteObjectUnwrapper.h"

namespace qz::varnelcore::slam::event::remote {

std::optional<RemoteObjectUnwrapper> RemoteObjectUnwrapper::fromMessage(const uint8_t* data, uint64_t size) {
    if (data == nullptr || size < kMessageHeaderSize) return std::nullopt;
    return RemoteObjectUnwrapper{data, size, true, readLE<uint16_t>(data + 8)};
}

bool parseCombinedBody(const uint8_t* body, uint64_t bodySize, std::vector<CombinedEntry>& out) {
    out.clear();
    if (bodySize < 4) return false;
    const uint64_t count = readLE<uint32_t>(body);
    CheckedSize dirEnd = CheckedSize(count).mul(sizeof(RemoteMessageDescData)).add(4);
    if (!dirEnd.fitsIn(bodySize)) return false;
    CheckedSize end = dirEnd;
    for (uint64_t i = 0; i < count; ++i) {
        end.add(readLE<uint32_t>(body + 4 + 8 * i + 4));
    }
    if (!end.fitsIn(bodySize)) return false;
    out.reserve(count);
    uint64_t offset = dirEnd.value();
    for (uint64_t i = 0; i < count; ++i) {
        const auto desc = readLE<RemoteMessageDescData>(body + 4 + 8 * i);
        // With sizes 30 and 50 the directory ends at 20, so the sub-objects start at 20 and 50.
        out.push_back({desc, RemoteObjectUnwrapper::fromSubObject(body + offset, desc)});
        offset += desc.size;
    }
    return true;
}

}  // namespace qz::varnelcore::slam::event::remote

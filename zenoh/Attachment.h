#pragma once
// The zenoh-ext serialization of a map<string, bytes>, used for query and
// sample attachments: VLE entry count, then per entry VLE key length, key
// bytes, VLE value length, value bytes.

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zenoh/Bytes.h"

namespace qz::varnelcore::zenoh {

using AttachmentMap = std::unordered_map<std::string, Bytes>;
using AttachmentEntries = std::vector<std::pair<std::string, Bytes>>;

// Entries are written in the given order (deterministic output).
Bytes serializeAttachment(const AttachmentEntries& entries);
// Hash-map order: a reader must not rely on it.
Bytes serializeAttachment(const AttachmentMap& map);

// Entries in wire order; nothing when the bytes are malformed (counts or
// lengths beyond the buffer, trailing bytes).
std::optional<AttachmentEntries> parseAttachment(ByteView bytes);
// Later duplicates overwrite earlier ones.
std::optional<AttachmentMap> parseAttachmentMap(ByteView bytes);

}  // namespace qz::varnelcore::zenoh

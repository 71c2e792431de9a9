/*
 * Turns attachments into one length-prefixed byte string and back. Both serializers share
 * serializeRange, and parseAttachmentMap builds on parseAttachment, so malformed input is rejected
 * in one place and comes back as an empty optional instead of a DecodeError.
 */
#include "zenoh/Attachment.h"

namespace qz::varnelcore::zenoh {

namespace {
template <class It>
Bytes serializeRange(size_t count, It begin, It end) {
  Bytes out;
  Writer w(out);
  // One entry "a" holding the single byte 05 becomes 01 01 61 01 05.
  w.vle(count);
  for (auto it = begin; it != end; ++it) {
    w.zstring(it->first);
    w.zbytes(it->second);
  }
  return out;
}
}  // namespace

Bytes serializeAttachment(const AttachmentEntries& entries) {
  return serializeRange(entries.size(), entries.begin(), entries.end());
}

Bytes serializeAttachment(const AttachmentMap& map) { return serializeRange(map.size(), map.begin(), map.end()); }

std::optional<AttachmentEntries> parseAttachment(ByteView bytes) {
  try {
    Reader r(bytes);
    const uint64_t n = r.vle();
    // Each entry takes at least two bytes: never reserve more than the input can hold.
    if (n > r.remaining() / 2) return std::nullopt;
    AttachmentEntries out;
    out.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
      // No length cap is needed: the Reader still checks each length against what is left. The
      // views are copied below, so the result outlives the input.
      auto key = r.zbytes(UINT64_MAX);
      auto value = r.zbytes(UINT64_MAX);
      out.emplace_back(std::string(asText(key)), Bytes(value.begin(), value.end()));
    }
    if (!r.empty()) return std::nullopt;
    return out;
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

std::optional<AttachmentMap> parseAttachmentMap(ByteView bytes) {
  auto entries = parseAttachment(bytes);
  if (!entries) return std::nullopt;
  AttachmentMap m;
  for (auto& [k, v] : *entries) m[k] = std::move(v);
  return m;
}

}  // namespace qz::varnelcore::zenoh

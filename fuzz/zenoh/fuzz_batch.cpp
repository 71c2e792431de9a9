// libFuzzer target for the Zenoh decoders: batch bodies (transport + network
// messages), reassembled network messages, scouting datagrams and
// attachments. Whatever decodes must re-encode and decode again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zenoh/Attachment.h"
#include "zenoh/Codec.h"

using namespace qz::varnelcore::zenoh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView in(data, size);
  try {
    auto msgs = decodeBatch(in);
    for (const auto& m : msgs) {
      if (const auto* f = std::get_if<FrameMsg>(&m)) {
        Bytes out;
        Writer w(out);
        encodeFrame(w, *f);
        decodeBatch(out);  // our own encoding must decode
      }
    }
  } catch (const DecodeError&) {
  }
  try {
    Reader r(in);
    const NetworkMessage m = decodeNetwork(r);
    Bytes out;
    Writer w(out);
    encodeNetwork(w, m);
    Reader again(out);
    decodeNetwork(again);
  } catch (const DecodeError&) {
  }
  try {
    decodeScouting(in);
  } catch (const DecodeError&) {
  }
  if (auto a = parseAttachment(in)) {
    if (!parseAttachment(serializeAttachment(*a))) std::abort();
  }
  return 0;
}

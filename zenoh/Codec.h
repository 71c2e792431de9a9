#pragma once
// Encoders and decoders for Zenoh 1.x transport, network and scouting
// messages. Decoders throw DecodeError on anything malformed (truncation,
// out-of-range values, unknown mandatory extensions); they never read past
// the given buffer.

#include <variant>
#include <vector>

#include "zenoh/Bytes.h"
#include "zenoh/Messages.h"

namespace qz::varnelcore::zenoh {

// Transport messages (one batch body = one or more of these back to back).
void encodeInit(Writer& w, const InitMsg& m);
void encodeOpen(Writer& w, const OpenMsg& m);
void encodeClose(Writer& w, const CloseMsg& m);
void encodeKeepAlive(Writer& w);
// A Frame header; network messages follow it in the same batch.
void encodeFrameHeader(Writer& w, bool reliable, uint64_t sn);
void encodeFrame(Writer& w, const FrameMsg& m);
// A Fragment header (the chunk follows it and fills the rest of the batch).
void encodeFragmentHeader(Writer& w, bool reliable, bool more, uint64_t sn, bool first);

void encodeNetwork(Writer& w, const NetworkMessage& m);

// Decodes one transport message; for a Fragment the chunk is the rest of the reader.
TransportMessage decodeTransport(Reader& r);
// Decodes a whole batch body.
std::vector<TransportMessage> decodeBatch(ByteView body);
// Decodes exactly one network message (for reassembled fragments).
NetworkMessage decodeNetwork(Reader& r);

// Scouting datagrams.
void encodeScout(Writer& w, const ScoutMsg& m);
void encodeHello(Writer& w, const HelloMsg& m);
std::variant<ScoutMsg, HelloMsg> decodeScouting(ByteView datagram);

// Encoding (payload type) field: VLE(id << 1 | has-schema) [+ z-string schema].
void encodeEncoding(Writer& w, const Encoding& e);
Encoding decodeEncoding(Reader& r);

}  // namespace qz::varnelcore::zenoh

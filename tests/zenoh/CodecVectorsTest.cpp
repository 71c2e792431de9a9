// Golden tests against bytes captured between real zenoh-pico 1.9 programs:
// every vector decodes to the fields the capture notes name, and encoding the
// decoded message gives the captured bytes back.

#include <gtest/gtest.h>

#include "tests/zenoh/Vectors.h"
#include "zenoh/Attachment.h"
#include "zenoh/Codec.h"

using namespace qz::varnelcore::zenoh;

namespace {

// The scouting and attachment vectors are not batches and have their own tests below. A file added
// here changes the total that the first test expects.
const char* kBatchFiles[] = {"handshake.hex", "declarations.hex", "push.hex", "query.hex", "keepalive_close.hex",
                             "fragments.hex", "fragments_65535.hex"};

// Writes the messages one after another, picking the encoder by the type held in the variant. A
// type without a branch would write nothing, and the comparison with the captured bytes would
// fail.
Bytes encodeAll(const std::vector<TransportMessage>& msgs) {
  Bytes out;
  Writer w(out);
  for (const auto& m : msgs) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, InitMsg>) encodeInit(w, x);
          else if constexpr (std::is_same_v<T, OpenMsg>) encodeOpen(w, x);
          else if constexpr (std::is_same_v<T, CloseMsg>) encodeClose(w, x);
          else if constexpr (std::is_same_v<T, KeepAliveMsg>) encodeKeepAlive(w);
          else if constexpr (std::is_same_v<T, FrameMsg>) encodeFrame(w, x);
          else if constexpr (std::is_same_v<T, FragmentMsg>) {
            // A fragment takes two steps: the header, then its chunk as it is. The chunk is a
            // piece of a larger message and cannot be encoded by itself.
            encodeFragmentHeader(w, x.reliable, x.more, x.sn, x.first);
            w.raw(x.chunk);
          }
        },
        m);
  }
  return out;
}

// Keeps the bytes beside the messages decoded from them, so whatever in msgs refers to body stays
// valid as long as the Decoded lives.
struct Decoded {
  Bytes body;
  std::vector<TransportMessage> msgs;
};

Decoded decodeVector(const std::string& file, const std::string& name) {
  Decoded d;
  // at() throws for an unknown name, so a misspelt vector fails the test instead of passing as an
  // empty one.
  d.body = zt::batchBody(zt::loadVectors(file).at(name));
  d.msgs = decodeBatch(d.body);
  return d;
}

// Returns a reference into d, so d must outlive its use. A first message that is not a frame, or a
// frame without messages, ends in an exception.
const NetworkMessage& onlyNetwork(const Decoded& d) {
  const auto& f = std::get<FrameMsg>(d.msgs.at(0));
  EXPECT_EQ(f.messages.size(), 1u);
  return f.messages.at(0);
}

std::string text(ByteView b) { return std::string(asText(b)); }

}  // namespace

TEST(ZenohCodecVectors, EveryBatchDecodesAndReencodesToTheSameBytes) {
  size_t count = 0;
  for (const char* file : kBatchFiles) {
    for (const auto& [name, batch] : zt::loadVectors(file)) {
      SCOPED_TRACE(std::string(file) + " " + name);
      const Bytes body = zt::batchBody(batch);
      std::vector<TransportMessage> msgs;
      // msgs is declared outside because the macro wraps the statement in a scope of its own.
      ASSERT_NO_THROW(msgs = decodeBatch(body));
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_EQ(encodeAll(msgs), body);
      ++count;
    }
  }
  // The loops would pass without checking anything if the files loaded empty. Update the number
  // when a vector is added or removed.
  EXPECT_EQ(count, 41u);
}

TEST(ZenohCodecVectors, HandshakeFields) {
  auto initSyn = std::get<InitMsg>(decodeVector("handshake.hex", "A.InitSyn").msgs[0]);
  EXPECT_FALSE(initSyn.ack);
  EXPECT_EQ(initSyn.version, 0x09);
  EXPECT_EQ(initSyn.role, Role::Client);
  EXPECT_EQ(initSyn.zid.hex(), "e680a2ec1957d9205e38011a48e4a0b0");
  EXPECT_EQ(initSyn.resolution, 0x0A);
  EXPECT_EQ(initSyn.batchSize, 2048);
  EXPECT_EQ(initSyn.patch, 1u);

  auto initAck = std::get<InitMsg>(decodeVector("handshake.hex", "B.InitAck").msgs[0]);
  EXPECT_TRUE(initAck.ack);
  EXPECT_EQ(initAck.role, Role::Peer);
  EXPECT_EQ(initAck.batchSize, 65535);  // no S flag: defaults
  EXPECT_TRUE(initAck.cookie.empty());

  auto openSyn = std::get<OpenMsg>(decodeVector("handshake.hex", "A.OpenSyn").msgs[0]);
  EXPECT_FALSE(openSyn.ack);
  EXPECT_EQ(openSyn.leaseMs, 10000u);
  EXPECT_EQ(openSyn.initialSn, 0u);
  EXPECT_TRUE(std::get<OpenMsg>(decodeVector("handshake.hex", "A.OpenAck").msgs[0]).ack);

  // Our encoder, fed the captured client's values, writes the captured bytes.
  for (const char* name : {"A.InitSyn", "B.InitSyn"}) {
    auto d = decodeVector("handshake.hex", name);
    // Version, resolution and ack are left at their defaults, so the comparison also pins the
    // defaults of InitMsg to what the client sends.
    InitMsg m;
    m.role = Role::Client;
    m.zid = std::get<InitMsg>(d.msgs[0]).zid;
    m.batchSize = std::get<InitMsg>(d.msgs[0]).batchSize;
    m.patch = 1;
    Bytes out;
    Writer w(out);
    encodeInit(w, m);
    EXPECT_EQ(out, d.body) << name;
  }
  Bytes open;
  Writer ow(open);
  // The same values that were checked on the decoded message above: no ack, a lease of 10000 ms
  // and a first sequence number of 0.
  encodeOpen(ow, OpenMsg{false, 10000, 0, {}});
  EXPECT_EQ(open, decodeVector("handshake.hex", "A.OpenSyn").body);
}

TEST(ZenohCodecVectors, KeepAliveAndClose) {
  EXPECT_TRUE(std::holds_alternative<KeepAliveMsg>(decodeVector("keepalive_close.hex", "keepalive").msgs[0]));
  auto c = std::get<CloseMsg>(decodeVector("keepalive_close.hex", "close.expired").msgs[0]);
  EXPECT_TRUE(c.session);
  EXPECT_EQ(c.reason, static_cast<uint8_t>(CloseReason::Expired));
}

TEST(ZenohCodecVectors, Declarations) {
  struct Case {
    const char* name;
    DeclKind kind;
    uint64_t id, scope;
    const char* suffix;
    bool senderMapping;
    // An absent id differs from id 0: the device's declarations carry 0, the client's carry none.
    std::optional<uint64_t> interest;
  };
  // A key is a scope, the id of an earlier key declaration or 0 for none, followed by a suffix.
  // The queryable of device.declare.7 has scope 3 and an empty suffix, so it means the key
  // declared with id 3 in the row before it, query/vslam/calib_info. Sender mapping says that the
  // id is one of the sender's own. The undeclare rows name only the id to remove.
  const Case cases[] = {
      {"device.declare.4", DeclKind::KeyExpr, 1, 0, "vslam/status", false, 0},
      {"device.declare.6", DeclKind::KeyExpr, 3, 0, "query/vslam/calib_info", false, 0},
      {"device.declare.7", DeclKind::Queryable, 5, 3, "", true, 0},
      {"device.declare.8", DeclKind::Final, 0, 0, "", false, 0},
      {"client.declare.10", DeclKind::Subscriber, 1, 0, "vslam/status", true, std::nullopt},
      {"client.undeclare.42", DeclKind::UndeclSubscriber, 1, 0, "", false, std::nullopt},
      {"client.undeclare.43", DeclKind::UndeclKeyExpr, 1, 0, "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decodeVector("declarations.hex", c.name);
    const auto& decl = std::get<DeclareMsg>(onlyNetwork(d));
    EXPECT_EQ(decl.kind, c.kind);
    EXPECT_EQ(decl.id, c.id);
    EXPECT_EQ(decl.interestId, c.interest);
    EXPECT_EQ(decl.key.scope, c.scope);
    EXPECT_EQ(decl.key.suffix, c.suffix);
    EXPECT_EQ(decl.key.senderMapping, c.senderMapping);
  }
  auto d = decodeVector("declarations.hex", "client.interest");
  const auto& interest = std::get<InterestMsg>(onlyNetwork(d));
  EXPECT_EQ(interest.mode, 3);
  EXPECT_EQ(interest.id, 4u);
  ASSERT_TRUE(interest.restriction);
  // Scope 3 with sender mapping is an id in the client's own table, not the key that the device
  // declared as 3.
  EXPECT_EQ(interest.restriction->scope, 3u);
  EXPECT_TRUE(interest.restriction->senderMapping);
}

TEST(ZenohCodecVectors, PushWithAttachmentTimestampAndEncoding) {
  auto d = decodeVector("push.hex", "push.put.attachment");
  // The sequence number belongs to the frame, not to the push inside it.
  EXPECT_EQ(std::get<FrameMsg>(d.msgs[0]).sn, 5u);
  const auto& push = std::get<PushMsg>(onlyNetwork(d));
  EXPECT_EQ(push.key.scope, 1u);
  EXPECT_TRUE(push.key.senderMapping);
  const auto& put = std::get<PutBody>(push.body);
  EXPECT_EQ(text(put.payload), "status 5");
  ASSERT_TRUE(put.attachment);
  auto att = parseAttachment(*put.attachment);
  ASSERT_TRUE(att);
  ASSERT_EQ(att->size(), 1u);
  EXPECT_EQ((*att)[0].first, "seq");
  // The number 5 as eight little-endian bytes, matching the payload's "status 5".
  EXPECT_EQ((*att)[0].second, (Bytes{5, 0, 0, 0, 0, 0, 0, 0}));

  auto t = decodeVector("push.hex", "push.put.timestamp.encoding.attachment");
  const auto& tput = std::get<PutBody>(std::get<PushMsg>(onlyNetwork(t)).body);
  ASSERT_TRUE(tput.timestamp);
  EXPECT_EQ(tput.timestamp->time, 7719068090845627760ull);
  EXPECT_EQ(tput.timestamp->id.size(), 16u);
  // An encoding is an id and an optional schema; the reply in the query test has the same id
  // without a schema.
  EXPECT_EQ(tput.encoding, (Encoding{4, "status"}));
  EXPECT_EQ(text(tput.payload), "status 5");

  auto c = decodeVector("push.hex", "push.put.client_to_device");
  EXPECT_EQ(text(std::get<PutBody>(std::get<PushMsg>(onlyNetwork(c)).body).payload), "start-mapping");
}

TEST(ZenohCodecVectors, QueryReplyErrAndFinal) {
  auto q = decodeVector("query.hex", "request.get.payload.attachment");
  const auto& req = std::get<RequestMsg>(onlyNetwork(q));
  EXPECT_EQ(req.rid, 1u);
  EXPECT_EQ(req.key.suffix, "query/vslam/calib_info");
  EXPECT_EQ(req.qos, 0x0Du);
  EXPECT_EQ(req.timeoutMs, 3000u);
  EXPECT_EQ(req.query.consolidation, 2u);
  ASSERT_TRUE(req.query.valuePayload);
  EXPECT_EQ(text(*req.query.valuePayload), "calib-request");
  EXPECT_EQ(req.query.valueEncoding, Encoding{});
  auto att = parseAttachmentMap(*req.query.attachment);
  ASSERT_TRUE(att);
  // Little-endian again: 00 20 followed by zeros is 0x2000.
  EXPECT_EQ(att->at("command"), (Bytes{0x00, 0x20, 0, 0, 0, 0, 0, 0}));

  auto r = decodeVector("query.hex", "response.reply.put");
  const auto& resp = std::get<ResponseMsg>(onlyNetwork(r));
  EXPECT_EQ(resp.rid, 1u);
  EXPECT_EQ(resp.key.suffix, "query/vslam/calib_info");
  ASSERT_TRUE(resp.responderId);
  // Two variants are nested here: the response holds a reply or an error, and the reply in turn
  // holds the put.
  const auto& put = std::get<PutBody>(std::get<ReplyBody>(resp.body).data);
  EXPECT_EQ(put.encoding, (Encoding{4, std::nullopt}));
  EXPECT_EQ(text(put.payload), "calib:fx=525.0,fy=525.0");
  EXPECT_EQ(parseAttachmentMap(*put.attachment)->at("status"), Bytes(8, 0));

  auto e = decodeVector("query.hex", "response.err");
  // An error travels in the same response message as a reply and differs only in the body type.
  const auto& err = std::get<ErrBody>(std::get<ResponseMsg>(onlyNetwork(e)).body);
  EXPECT_EQ(text(err.payload), "calibration unavailable");

  auto nm = decodeVector("query.hex", "request.get.no_matching_queryable");
  EXPECT_EQ(std::get<RequestMsg>(onlyNetwork(nm)).query.parameters, "a=1;b=2");
  // The temporary Decoded lives to the end of the whole expression, so the reference from
  // onlyNetwork is still valid when rid is read.
  for (auto [name, rid] : {std::pair{"response_final", 1}, {"response_final.after_err", 2}, {"response_final.no_match", 3}})
    EXPECT_EQ(std::get<ResponseFinalMsg>(onlyNetwork(decodeVector("query.hex", name))).rid, static_cast<uint64_t>(rid)) << name;
}

TEST(ZenohCodecVectors, FragmentTrainsReassembleIntoOnePush) {
  struct Case {
    const char* file;
    std::vector<const char*> names;
    size_t payload;
  };
  // Three batches of 65535 bytes hold only 196605, so a payload of 200000 needs four.
  const Case cases[] = {{"fragments.hex", {"fragment.1_of_2", "fragment.2_of_2"}, 3000},
                        {"fragments_65535.hex", {"fragment.1_of_4", "fragment.2_of_4", "fragment.3_of_4", "fragment.4_of_4"}, 200000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes whole;
    std::vector<Decoded> keep;
    for (size_t i = 0; i < c.names.size(); ++i) {
      keep.push_back(decodeVector(c.file, c.names[i]));
      const auto& f = std::get<FragmentMsg>(keep.back().msgs[0]);
      EXPECT_EQ(f.first, i == 0);
      // Set on all but the last: of four fragments, index 3 gives 4 < 4, which is false.
      EXPECT_EQ(f.more, i + 1 < c.names.size());
      EXPECT_FALSE(f.reliable);  // zenoh-pico 1.9 marks them best-effort
      // The chunks are joined in order without their headers; only the whole can be decoded.
      whole.insert(whole.end(), f.chunk.begin(), f.chunk.end());
    }
    Reader r(whole);
    // The joined chunks are a bare network message with no frame around it, so decodeNetwork reads
    // them, not decodeBatch.
    const auto push = std::get<PushMsg>(decodeNetwork(r));
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(push.key.scope, 2u);
    const auto& put = std::get<PutBody>(push.body);
    // Fatal on a mismatch, because the loop below indexes up to this size.
    ASSERT_EQ(put.payload.size(), c.payload);
    // The payload counts up and wraps at 256. The step 997 is odd, so the samples fall on changing
    // places in that cycle: index 997 must hold 229 and index 1994 must hold 202. Chunks joined in
    // the wrong order would shift the values.
    for (size_t i = 0; i < put.payload.size(); i += 997) EXPECT_EQ(put.payload[i], i % 256);
  }
}

TEST(ZenohCodecVectors, ScoutAndHello) {
  auto v = zt::loadVectors("scouting.hex");
  // Scouting messages are decoded straight from the vector, without batchBody.
  auto scout = std::get<ScoutMsg>(decodeScouting(v.at("scout")));
  EXPECT_EQ(scout.version, 0x09);
  EXPECT_EQ(scout.matcher, 0x03);
  EXPECT_FALSE(scout.zid);
  Bytes out;
  Writer w(out);
  // A default ScoutMsg must give the captured bytes, so its defaults have to match the fields
  // checked above.
  encodeScout(w, ScoutMsg{});
  EXPECT_EQ(out, v.at("scout"));

  auto hello = std::get<HelloMsg>(decodeScouting(v.at("hello")));
  EXPECT_EQ(hello.role, Role::Peer);
  EXPECT_EQ(hello.zid.hex(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  ASSERT_EQ(hello.locators.size(), 1u);
  EXPECT_EQ(hello.locators[0], "tcp/127.0.0.1:17447");
  Bytes hout;
  Writer hw(hout);
  // Hello is encoded from the decoded message, which also covers the id and the locator list.
  encodeHello(hw, hello);
  EXPECT_EQ(hout, v.at("hello"));
}

TEST(ZenohCodecVectors, AttachmentsRoundTrip) {
  auto v = zt::loadVectors("attachment.hex");
  ASSERT_EQ(v.size(), 3u);
  for (const auto& [name, bytes] : v) {
    auto entries = parseAttachment(bytes);
    ASSERT_TRUE(entries) << name;
    // Equal bytes require the parser to keep the order of the entries.
    EXPECT_EQ(serializeAttachment(*entries), bytes) << name;
  }
  // Built by hand, not from parsed entries: a mistake shared by parser and serializer would pass
  // the loop above but not this.
  EXPECT_EQ(serializeAttachment(AttachmentEntries{{"command", {0x00, 0x20, 0, 0, 0, 0, 0, 0}}}),
            v.at("{\"command\":"));
}

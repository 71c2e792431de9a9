// Our acceptor against the captured bytes of a real zenoh-pico 1.9 client:
// its InitSyn (2048-byte batches, Patch 1), declarations (DeclKeyExpr, then
// DeclSubscriber spelling the full key with M=1) and its get (QoS, Timeout,
// pico's consolidation byte, payload and attachment).

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/zenoh/Vectors.h"
#include "zenoh/Acceptor.h"
#include "zenoh/Attachment.h"
#include "zenoh/Codec.h"

using namespace qz::varnelcore::zenoh;
using namespace std::chrono_literals;

namespace {

class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{3, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const Bytes& batch) { ASSERT_EQ(::send(fd_, batch.data(), batch.size(), MSG_NOSIGNAL), static_cast<ssize_t>(batch.size())); }
  void sendBody(const Bytes& body) {
    Bytes b(body.size() + 2);
    b[0] = static_cast<uint8_t>(body.size() & 0xFF);
    b[1] = static_cast<uint8_t>(body.size() >> 8);
    std::copy(body.begin(), body.end(), b.begin() + 2);
    send(b);
  }
  Bytes read() {
    uint8_t p[2];
    if (!readAll(p, 2)) return {};
    Bytes body(static_cast<size_t>(p[0] | (p[1] << 8)));
    if (!readAll(body.data(), body.size())) return {};
    return body;
  }

 private:
  bool readAll(uint8_t* p, size_t n) {
    while (n) {
      const ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
};

// Our client's frames after the captured handshake, numbered from `sn`.
Bytes frameOf(uint64_t sn, std::vector<NetworkMessage> messages) {
  FrameMsg f;
  f.sn = sn;
  f.messages = std::move(messages);
  Bytes body;
  Writer w(body);
  encodeFrame(w, f);
  return body;
}

// The captured zenoh-pico InitSyn, then an OpenSyn echoing the acceptor's cookie.
void openPicoSession(RawClient& c) {
  auto hs = zt::loadVectors("handshake.hex");
  c.send(hs.at("A.InitSyn"));
  const Bytes ackBody = c.read();  // the decoded message points into it
  auto ack = std::get<InitMsg>(decodeBatch(ackBody).at(0));
  Bytes open;
  Writer ow(open);
  encodeOpen(ow, OpenMsg{false, 10000, 0, ack.cookie});
  c.sendBody(open);
  ASSERT_TRUE(std::get<OpenMsg>(decodeBatch(c.read()).at(0)).ack);
}

// A declaration as the client sees it (views copied).
struct SeenDecl {
  std::optional<uint64_t> interestId;
  DeclKind kind;
  uint64_t id;
  std::string key;
  bool operator==(const SeenDecl&) const = default;
};

// Reads declarations up to and including the first DeclFinal, or up to the
// first ResponseFinal when `untilResponseFinal` (a marker that shows nothing else came).
std::vector<SeenDecl> readDeclarations(RawClient& c, bool untilResponseFinal = false) {
  std::vector<SeenDecl> out;
  while (true) {
    const Bytes b = c.read();
    if (b.empty()) return out;
    for (auto& m : decodeBatch(b)) {
      auto* f = std::get_if<FrameMsg>(&m);
      if (!f) continue;
      for (auto& n : f->messages) {
        if (std::get_if<ResponseFinalMsg>(&n) && untilResponseFinal) return out;
        auto* d = std::get_if<DeclareMsg>(&n);
        if (!d) continue;
        out.push_back({d->interestId, d->kind, d->id, std::string(d->key.suffix)});
        if (d->kind == DeclKind::Final && !untilResponseFinal) return out;
      }
    }
  }
}

}  // namespace

TEST(PicoClientReplay, AcceptorServesCapturedZenohPicoClient) {
  auto hs = zt::loadVectors("handshake.hex");
  auto decl = zt::loadVectors("declarations.hex");
  auto query = zt::loadVectors("query.hex");
  std::string err;
  auto acceptor = Acceptor::start({}, &err);
  ASSERT_TRUE(acceptor) << err;
  acceptor->declareQueryable("query/vslam/calib_info", [](const IncomingQuery& q, std::shared_ptr<QueryResponder> r) {
    const bool ok = q.payload && *q.payload == Bytes(asBytes("calib-request").begin(), asBytes("calib-request").end()) &&
                    q.attachment && parseAttachmentMap(*q.attachment)->at("command") == Bytes{0x00, 0x20, 0, 0, 0, 0, 0, 0};
    r->reply(q.key, asBytes(ok ? "calib:ok" : "calib:bad-request"));
  });

  RawClient c(acceptor->port());
  ASSERT_TRUE(c.connected());
  c.send(hs.at("A.InitSyn"));
  const Bytes ackBody = c.read();
  auto ack = std::get<InitMsg>(decodeBatch(ackBody).at(0));
  EXPECT_TRUE(ack.ack);
  EXPECT_EQ(ack.role, Role::Router);
  EXPECT_EQ(ack.batchSize, 2048);  // the smaller of both
  EXPECT_EQ(ack.patch, 1u);
  EXPECT_FALSE(ack.cookie.empty());
  // The captured OpenSyn carried pico's empty cookie; echo ours instead (initial SN 0 as captured).
  Bytes open;
  Writer ow(open);
  encodeOpen(ow, OpenMsg{false, 10000, 0, ack.cookie});
  c.sendBody(open);
  EXPECT_TRUE(std::get<OpenMsg>(decodeBatch(c.read()).at(0)).ack);

  for (const char* n : {"client.declare.9", "client.declare.10", "client.declare.11", "client.declare.12"}) c.send(decl.at(n));
  ASSERT_TRUE(acceptor->waitForSubscribers("vslam/status", 1, 2s));
  ASSERT_TRUE(acceptor->waitForSubscribers("vslam/image", 1, 2s));

  // A 3000-byte publication goes out as fragments no larger than the negotiated batch.
  EXPECT_EQ(acceptor->publish("vslam/image", Bytes(3000, 7)), 1u);
  size_t fragments = 0, chunkBytes = 0;
  while (true) {
    const Bytes b = c.read();
    ASSERT_FALSE(b.empty());
    ASSERT_LE(b.size(), 2046u);
    auto msgs = decodeBatch(b);
    auto* f = std::get_if<FragmentMsg>(&msgs.at(0));
    if (!f) continue;  // a keep-alive
    EXPECT_EQ(f->first, fragments == 0);
    ++fragments;
    chunkBytes += f->chunk.size();
    if (!f->more) break;
  }
  EXPECT_EQ(fragments, 2u);
  EXPECT_GT(chunkBytes, 3000u);

  c.send(query.at("request.get.payload.attachment"));
  std::vector<std::string> replies;
  bool final = false;
  while (!final) {
    const Bytes b = c.read();
    ASSERT_FALSE(b.empty());
    for (auto& m : decodeBatch(b)) {
      auto* f = std::get_if<FrameMsg>(&m);
      if (!f) continue;
      for (auto& n : f->messages) {
        if (auto* r = std::get_if<ResponseMsg>(&n)) {
          EXPECT_EQ(r->rid, 1u);
          replies.emplace_back(asText(std::get<PutBody>(std::get<ReplyBody>(r->body).data).payload));
        } else if (auto* rf = std::get_if<ResponseFinalMsg>(&n)) {
          EXPECT_EQ(rf->rid, 1u);
          final = true;
        }
      }
    }
  }
  EXPECT_EQ(replies, std::vector<std::string>{"calib:ok"});

  c.send(query.at("request.get.no_matching_queryable"));  // rid 3: only a ResponseFinal
  const Bytes b = c.read();
  auto msgs = decodeBatch(b);
  EXPECT_EQ(std::get<ResponseFinalMsg>(std::get<FrameMsg>(msgs.at(0)).messages.at(0)).rid, 3u);
}

// A zenoh-pico publisher declares interest in subscribers of its key before
// it sends anything; it sends only once it has seen a matching subscriber.
TEST(PicoClientReplay, PublisherInterestSeesOurSubscriberAndItsSamplesArrive) {
  auto decl = zt::loadVectors("declarations.hex");
  std::string err;
  auto acceptor = Acceptor::start({}, &err);
  ASSERT_TRUE(acceptor) << err;
  std::mutex mu;
  std::vector<std::string> got;
  const uint64_t cmdSub = acceptor->declareSubscriber("vslam/**", [&](const Sample& s) {
    std::lock_guard lk(mu);
    got.emplace_back(asText(s.payload));
  });
  acceptor->declareSubscriber("other/key", [](const Sample&) {});
  acceptor->declareQueryable("vslam/q", [](const IncomingQuery&, std::shared_ptr<QueryResponder>) {});

  RawClient c(acceptor->port());
  ASSERT_TRUE(c.connected());
  ASSERT_NO_FATAL_FAILURE(openPicoSession(c));
  // pico's key expression 3, then its captured Interest (Current+Future, K|S|R|M|A, id 4, scope 3).
  DeclareMsg key3;
  key3.kind = DeclKind::KeyExpr;
  key3.id = 3;
  key3.key.suffix = "vslam/cmd";
  c.sendBody(frameOf(5, {key3}));
  c.send(decl.at("client.interest"));

  // Subscribers only (no Q), restricted to vslam/cmd: our vslam/** and the final.
  using D = SeenDecl;
  EXPECT_EQ(readDeclarations(c), (std::vector<D>{{4, DeclKind::Subscriber, cmdSub, "vslam/**"}, {4, DeclKind::Final, 0, ""}}));

  // pico then publishes on its scope 3.
  for (int i = 0; i < 10; ++i) {
    PushMsg push;
    push.key.scope = 3;
    push.key.hasSuffix = false;
    push.key.senderMapping = true;
    const std::string text = "cmd " + std::to_string(i);
    push.body = PutBody{std::nullopt, std::nullopt, std::nullopt, std::nullopt, asBytes(text)};
    c.sendBody(frameOf(7 + static_cast<uint64_t>(i), {push}));
  }
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lk(mu);
      if (got.size() >= 10) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got.front(), "cmd 0");
    EXPECT_EQ(got.back(), "cmd 9");
  }

  // The Future part: later subscribers on the key are announced (without an
  // interest id), other keys are not, and undeclaring is announced too.
  // A get with no queryable marks the end of what was sent.
  RequestMsg probe;
  probe.rid = 77;
  probe.key.suffix = "nothing/here";
  const uint64_t late = acceptor->declareSubscriber("vslam/cmd", [](const Sample&) {});
  acceptor->declareSubscriber("other/later", [](const Sample&) {});
  acceptor->undeclareSubscriber(late);
  c.sendBody(frameOf(17, {probe}));
  EXPECT_EQ(readDeclarations(c, true), (std::vector<D>{{std::nullopt, DeclKind::Subscriber, late, "vslam/cmd"},
                                                       {std::nullopt, DeclKind::UndeclSubscriber, late, ""}}));
  // Cancelled (mode Final): nothing more is announced. (The probe after the
  // cancel makes sure the acceptor has read it.)
  InterestMsg cancel;
  cancel.mode = 0;
  cancel.id = 4;
  probe.rid = 78;
  c.sendBody(frameOf(18, {cancel, probe}));
  EXPECT_TRUE(readDeclarations(c, true).empty());
  acceptor->declareSubscriber("vslam/cmd", [](const Sample&) {});
  probe.rid = 79;
  c.sendBody(frameOf(19, {probe}));
  EXPECT_TRUE(readDeclarations(c, true).empty());
}

// Current interests of other shapes: which of our declarations answer them.
TEST(PicoClientReplay, CurrentInterestsAreAnsweredWithMatchingDeclarationsThenTheFinal) {
  std::string err;
  auto acceptor = Acceptor::start({}, &err);
  ASSERT_TRUE(acceptor) << err;
  const uint64_t sub = acceptor->declareSubscriber("vslam/status", [](const Sample&) {});
  const uint64_t qry = acceptor->declareQueryable("query/vslam/**", [](const IncomingQuery&, std::shared_ptr<QueryResponder>) {});
  RawClient c(acceptor->port());
  ASSERT_TRUE(c.connected());
  ASSERT_NO_FATAL_FAILURE(openPicoSession(c));

  using D = SeenDecl;
  struct Case {
    const char* name;
    uint8_t options;
    std::optional<std::string> restriction;
    std::optional<uint64_t> scope;  // restricted by an undeclared scope
    std::vector<D> expected;        // before the final
  };
  const std::vector<Case> cases = {
      {"subscribers and queryables, any key", 0x07, std::nullopt, std::nullopt,
       {{1, DeclKind::Subscriber, sub, "vslam/status"}, {1, DeclKind::Queryable, qry, "query/vslam/**"}}},
      {"queryables of one key", 0x05, "query/vslam/kf_info", std::nullopt, {{1, DeclKind::Queryable, qry, "query/vslam/**"}}},
      {"subscribers of a key nobody serves", 0x03, "vslam/image", std::nullopt, {}},
      {"tokens only", 0x08, std::nullopt, std::nullopt, {}},
      {"unknown scope", 0x07, std::nullopt, 9, {}},
  };
  uint64_t sn = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    InterestMsg in;
    in.mode = 1;
    in.id = 1;
    in.options = k.options;
    if (k.restriction) in.restriction = WireExpr{0, *k.restriction, true, false};
    if (k.scope) in.restriction = WireExpr{*k.scope, {}, false, true};
    c.sendBody(frameOf(sn++, {in}));
    auto expected = k.expected;
    expected.push_back({1, DeclKind::Final, 0, ""});
    EXPECT_EQ(readDeclarations(c), expected);
  }
}

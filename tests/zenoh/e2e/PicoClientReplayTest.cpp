// Our acceptor against the captured bytes of a real zenoh-pico 1.9 client:
// its InitSyn (2048-byte batches, Patch 1), declarations (DeclKeyExpr, then
// DeclSubscriber spelling the full key with M=1) and its get (QoS, Timeout,
// pico's consolidation byte, payload and attachment).

#include <gtest/gtest.h>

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

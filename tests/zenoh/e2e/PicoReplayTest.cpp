// Our client against the captured bytes of a real zenoh-pico 1.9 device: a raw
// TCP peer replays the device side of the capture (InitAck/OpenAck with
// 2048-byte batches, unsolicited declarations with interest id 0, a Push on a
// device-declared key id, a two-fragment train marked best-effort, a reply
// with encoding and attachment, ResponseFinal).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "tests/zenoh/Vectors.h"
#include "zenoh/Attachment.h"
#include "tests/support/LoopbackPorts.h"
#include "zenoh/Codec.h"
#include "zenoh/Session.h"

using namespace qz::varnelcore::zenoh;
using namespace std::chrono_literals;

namespace {

// A one-connection server with blocking reads and no receive timeout. The port is bound in the
// constructor, so locator() is valid before accept() runs on another thread.
class RawPeer {
 public:
  RawPeer() {
    int port = 0;
    listenFd_ = varnel::testing::boundLoopbackSocket(1, port);
    port_ = uint16_t(port);
  }
  ~RawPeer() {
    // fd_ stays -1 until accept() has run, so a peer that was never connected closes only its
    // listening socket.
    if (fd_ >= 0) ::close(fd_);
    ::close(listenFd_);
  }
  std::string locator() const { return "tcp/127.0.0.1:" + std::to_string(port_); }
  void accept() { fd_ = ::accept(listenFd_, nullptr, nullptr); }
  // The batch goes out as given, so a captured vector must already hold its two-byte length
  // prefix. MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
  // SIGPIPE that ends the process.
  void send(const Bytes& batch) { ASSERT_EQ(::send(fd_, batch.data(), batch.size(), MSG_NOSIGNAL), static_cast<ssize_t>(batch.size())); }
  // Reads one batch body; empty on end of stream.
  Bytes read() {
    uint8_t p[2];
    if (!readAll(p, 2)) return {};
    // The length prefix is little-endian: bytes 0x2C 0x01 give 44 + 256 = 300. A zero length also
    // returns an empty body, which callers can't tell from end of stream.
    Bytes body(static_cast<size_t>(p[0] | (p[1] << 8)));
    if (!readAll(body.data(), body.size())) return {};
    return body;
  }
  // Reads batches until one holds a network message with the given id.
  std::vector<TransportMessage> readUntil(uint8_t networkId, Bytes& keep) {
    // Decoded messages point into their batch, so the caller owns `keep` and must leave it
    // unchanged while using the result. Each pass overwrites it, discarding batches without a
    // match. The index tests are positions in the NetworkMessage variant; an id other than these
    // three never matches and reads on to end of stream.
    while (true) {
      keep = read();
      if (keep.empty()) return {};
      auto msgs = decodeBatch(keep);
      for (auto& m : msgs)
        if (auto* f = std::get_if<FrameMsg>(&m))
          for (auto& n : f->messages)
            if ((n.index() == 0 && networkId == mid::kPush) || (n.index() == 1 && networkId == mid::kRequest) ||
                (n.index() == 4 && networkId == mid::kDeclare))
              return msgs;
    }
  }

 private:
  bool readAll(uint8_t* p, size_t n) {
    while (n) {
      // TCP may deliver a batch in pieces, so this loops until n bytes have arrived; end of stream
      // and errors both give false.
      const ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  int listenFd_ = -1, fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace

// The device thread plays the capture in step with the client: it waits for the client's
// declaration before publishing and for its request before replying. Promises carry what it read
// to the test thread, and `released` signals the other way.
TEST(PicoReplay, ClientWorksAgainstCapturedZenohPicoDevice) {
  auto hs = zt::loadVectors("handshake.hex");
  auto decl = zt::loadVectors("declarations.hex");
  auto push = zt::loadVectors("push.hex");
  auto frags = zt::loadVectors("fragments.hex");
  auto query = zt::loadVectors("query.hex");

  RawPeer peer;
  std::promise<InitMsg> initSyn;
  std::promise<Bytes> subscribeBody, requestBody;
  std::promise<void> released;
  std::thread device([&] {
    peer.accept();
    Bytes syn = peer.read();
    initSyn.set_value(std::get<InitMsg>(decodeBatch(syn).at(0)));
    peer.send(hs.at("A.InitAck"));
    Bytes open = peer.read();
    ASSERT_FALSE(open.empty());
    peer.send(hs.at("A.OpenAck"));
    for (const char* n : {"device.declare.4", "device.declare.5", "device.declare.6", "device.declare.7", "device.declare.8"})
      peer.send(decl.at(n));
    Bytes keep;
    // Samples pushed before the subscription arrived could find no subscriber, so the pushes wait
    // for it.
    peer.readUntil(mid::kDeclare, keep);
    subscribeBody.set_value(keep);
    peer.send(push.at("push.put.attachment"));
    peer.send(frags.at("fragment.1_of_2"));
    peer.send(frags.at("fragment.2_of_2"));
    peer.send(push.at("push.put.attachment"));  // sequence number 5 again: a duplicate, dropped
    peer.readUntil(mid::kRequest, keep);
    requestBody.set_value(keep);
    peer.send(query.at("response.reply.put"));
    peer.send(query.at("response_final"));
    released.get_future().wait();
  });

  SessionConfig sc;
  sc.endpoints = {peer.locator()};
  std::string err;
  auto session = Session::open(sc, &err);
  ASSERT_TRUE(session) << err;
  const InitMsg syn = initSyn.get_future().get();
  EXPECT_EQ(syn.role, Role::Client);
  EXPECT_EQ(syn.patch, 1u);
  EXPECT_EQ(session->peerRole(), Role::Peer);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Bytes>> samples;
  std::optional<AttachmentMap> firstAttachment;
  ASSERT_TRUE(session->declareSubscriber("vslam/**", [&](const Sample& s) {
    std::lock_guard lk(mu);
    // Only the first sample's attachment is kept; key and payload are copied so that they outlive
    // the callback.
    if (samples.empty() && s.attachment) firstAttachment = parseAttachmentMap(*s.attachment);
    samples.emplace_back(std::string(s.key), Bytes(s.payload.begin(), s.payload.end()));
    cv.notify_all();
  }));
  // Our DeclSubscriber: scope 0, full key, N=1, M=0.
  const Bytes sub = subscribeBody.get_future().get();
  auto subMsgs = decodeBatch(sub);
  const auto& d = std::get<DeclareMsg>(std::get<FrameMsg>(subMsgs.at(0)).messages.at(0));
  EXPECT_EQ(d.kind, DeclKind::Subscriber);
  EXPECT_EQ(d.key.scope, 0u);
  EXPECT_EQ(d.key.suffix, "vslam/**");
  EXPECT_FALSE(d.key.senderMapping);

  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 3s, [&] { return samples.size() == 2; }));
    // Three publications were sent but one is a duplicate, so this waits the full 100 ms to show
    // that no third sample follows.
    EXPECT_FALSE(cv.wait_for(lk, 100ms, [&] { return samples.size() > 2; }));
    EXPECT_EQ(samples[0].first, "vslam/status");
    EXPECT_EQ(samples[0].second, Bytes(asBytes("status 5").begin(), asBytes("status 5").end()));
    ASSERT_TRUE(firstAttachment);
    EXPECT_EQ(firstAttachment->at("seq"), (Bytes{5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(samples[1].first, "vslam/image");  // device key id 2, reassembled from two fragments
    ASSERT_EQ(samples[1].second.size(), 3000u);
    // The payload counts up modulo 256, so the last byte is 2999 - 11 * 256 = 183, which also
    // shows the fragments were joined in order.
    EXPECT_EQ(samples[1].second[2999], 2999 % 256);
  }

  std::promise<void> dropped;
  std::vector<std::string> replies;
  std::optional<AttachmentMap> replyAttachment;
  GetOptions g;
  g.attachment = serializeAttachment(AttachmentEntries{{"command", {0x00, 0x20, 0, 0, 0, 0, 0, 0}}});
  g.timeout = 3s;
  // `replies` needs no lock: the test reads it only after the final callback has fulfilled
  // `dropped`.
  ASSERT_TRUE(session->get("query/vslam/calib_info", g, [&](const Reply& r) {
    replies.emplace_back(asText(r.payload));
    if (r.attachment) replyAttachment = parseAttachmentMap(*r.attachment);
    EXPECT_EQ(r.encoding.id, 4);
  }, [&] { dropped.set_value(); }));
  const Bytes req = requestBody.get_future().get();
  auto reqMsgs = decodeBatch(req);
  const auto& request = std::get<RequestMsg>(std::get<FrameMsg>(reqMsgs.at(0)).messages.at(0));
  // The replayed reply has a fixed request id, so the session's first get must use the same one to
  // be matched.
  EXPECT_EQ(request.rid, 1u);
  EXPECT_FALSE(request.query.consolidation);  // Auto: field left out
  EXPECT_EQ(request.timeoutMs, 3000u);
  EXPECT_EQ(dropped.get_future().wait_for(3s), std::future_status::ready);
  EXPECT_EQ(replies, std::vector<std::string>{"calib:fx=525.0,fy=525.0"});
  ASSERT_TRUE(replyAttachment);
  // Parentheses make this eight zero bytes; braces would make the two bytes 8 and 0.
  EXPECT_EQ(replyAttachment->at("status"), Bytes(8, 0));

  // The device thread waits for this, so join() would block forever without it. Closing the
  // session here ends it while the locals its callbacks capture still exist.
  released.set_value();
  session->close();
  device.join();
}

// How a client session ends and tells its owner, and what a peer can make it
// buffer: a raw peer on 127.0.0.1 that speaks the handshake and then writes
// hand-made fragment trains.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zenoh/Acceptor.h"
#include "tests/support/LoopbackPorts.h"
#include "zenoh/Codec.h"
#include "zenoh/Session.h"
#include "zenoh/Transport.h"

using namespace qz::varnelcore::zenoh;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Collects the closed handler's calls.
struct EndLog {
  std::mutex mu;
  std::vector<std::string> reasons;
  void add(const std::string& why) {
    std::lock_guard lk(mu);
    reasons.push_back(why);
  }
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return reasons;
  }
  bool waitOne(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (!get().empty()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST(SessionEnd, EveryWayASessionEndsIsReportedOnceWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(Acceptor&, Session&)> end;
    const char* reason;  // contained in the reported reason
  };
  const Case cases[] = {
      {"peer closes", [](Acceptor& a, Session&) { a.closeSessions(true); }, "closed by peer"},
      {"socket lost", [](Acceptor& a, Session&) { a.closeSessions(false); }, "connection lost"},
      {"peer stops", [](Acceptor& a, Session&) { a.stop(); }, "closed by peer"},
      {"lease expires", [](Acceptor& a, Session&) { a.pauseKeepAlivesForTest(true); }, "lease expired"},
      {"malformed input",
       [](Acceptor& a, Session&) {
         const Bytes garbage = {0x25, 0x00, 0x1d, 0xff, 0xff, 0xff, 0xff, 0x7f};
         a.sendRawBatchForTest(garbage);
       },
       "malformed batch"},
      {"own close", [](Acceptor&, Session& s) { s.close(); }, "closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AcceptorConfig ac;
    ac.leaseMs = 300;
    SessionConfig sc;
    sc.leaseMs = 300;
    std::string err;
    auto acceptor = Acceptor::start(ac, &err);
    ASSERT_TRUE(acceptor) << err;
    sc.endpoints = {acceptor->locator()};
    auto session = Session::open(sc, &err);
    ASSERT_TRUE(session) << err;
    EndLog log;
    session->setClosedHandler([&log](const std::string& why) { log.add(why); });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(log.get().empty());
    c.end(*acceptor, *session);
    ASSERT_TRUE(log.waitOne(3s));
    EXPECT_FALSE(session->isOpen());
    session->close();
    std::this_thread::sleep_for(30ms);
    const auto reasons = log.get();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find(c.reason), std::string::npos) << reasons[0];
    EXPECT_EQ(reasons[0], session->closeReason());

    // A handler set after the end learns it at once, on the caller's thread.
    std::string late;
    session->setClosedHandler([&late](const std::string& why) { late = why; });
    EXPECT_EQ(late, reasons[0]);
  }
}

// A peer we write by hand: listens on 127.0.0.1, answers the handshake, then
// the test writes batches with the peer's own sequence numbers.
class RawPeer {
 public:
  RawPeer() {
    int port = 0;
    listenFd_ = varnel::testing::boundLoopbackSocket(1, port);
    port_ = uint16_t(port);
    accepted_ = std::async(std::launch::async, [this] {
      const int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) return false;
      stream_ = std::make_unique<TcpStream>(fd);
      HandshakeOptions o;
      o.zid = ZenohId::random();
      o.role = Role::Router;
      std::string err;
      auto p = acceptHandshake(*stream_, o, &err);
      if (!p) return false;
      params_ = *p;
      sn_ = p->txInitialSn;
      return true;
    });
  }
  ~RawPeer() {
    if (stream_) stream_->shutdown();
    ::close(listenFd_);
  }
  std::string locator() const { return "tcp/127.0.0.1:" + std::to_string(port_); }
  bool ready() { return accepted_.get(); }

  bool fragment(bool more, ByteView chunk, bool first = false) {
    Bytes b;
    Writer w(b);
    encodeFragmentHeader(w, true, more, next(), first);
    w.raw(chunk);
    return stream_->writeBatch(b);
  }
  bool frame(const NetworkMessage& m) {
    Bytes b;
    Writer w(b);
    encodeFrameHeader(w, true, next());
    encodeNetwork(w, m);
    return stream_->writeBatch(b);
  }
  uint16_t maxChunk() const { return static_cast<uint16_t>(params_.batchSize - 2 - 16); }

 private:
  uint64_t next() {
    const uint64_t sn = sn_;
    sn_ = (sn_ + 1) & (params_.snModulus - 1);
    return sn;
  }
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::future<bool> accepted_;
  std::unique_ptr<TcpStream> stream_;
  LinkParams params_;
  uint64_t sn_ = 0;
};

// Sanitizers shadow every touched byte: resident sizes say nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

uint64_t residentBytes() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Highest resident size seen while `work` runs.
uint64_t peakResidentDuring(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::atomic<uint64_t> peak{residentBytes()};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), residentBytes());
      std::this_thread::sleep_for(1ms);
    }
  });
  work();
  done = true;
  sampler.join();
  return std::max(peak.load(), residentBytes());
}

struct BigTrain : ::testing::Test {
  // glibc raises its mmap threshold (up to 32 MiB) each time a mapped block is
  // freed, so after earlier tests in this process have freed large payloads the
  // train buffer's doubling steps come from the heap, and malloc keeps their
  // pages resident after the buffer has moved on. The peak then counts that
  // retention (up to another 64 MiB), not what the session holds. A fixed
  // threshold (glibc's default, which also turns the raising off) keeps every
  // step above it mapped and returned on free, whatever ran before.
  static void SetUpTestSuite() {
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  }

  RawPeer peer;
  std::unique_ptr<Session> session;
  std::mutex mu;
  std::vector<size_t> sizes;

  void open() {
    SessionConfig sc;
    sc.endpoints = {peer.locator()};
    std::string err;
    session = Session::open(sc, &err);
    ASSERT_TRUE(session) << err;
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(session->declareSubscriber("big/**", [this](const Sample& s) {
      std::lock_guard lk(mu);
      sizes.push_back(s.payload.size());
    }));
  }
  // A small publication after the train: proves the session still reads.
  bool smallOneArrives() {
    PushMsg p;
    p.key.suffix = "big/after";
    PutBody body;
    const Bytes small(1000, 7);
    body.payload = small;
    p.body = body;
    if (!peer.frame(p)) return false;
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end) {
      {
        std::lock_guard lk(mu);
        if (!sizes.empty()) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Writes `total` bytes of fragments after the first chunk, the last one ending the train.
  void writeRest(uint64_t total) {
    const Bytes zeros(peer.maxChunk(), 0);
    for (uint64_t sent = 0; sent < total; sent += zeros.size()) {
      const bool last = sent + zeros.size() >= total;
      ASSERT_TRUE(peer.fragment(!last, zeros));
    }
  }
};

TEST_F(BigTrain, AnnouncedHugeMessageIsDroppedBeforeItsBytesAreBuffered) {
  open();
  // A Push that declares a 539 MB payload; only its start and 96 MiB of the
  // rest are written. The payload range is mapped, never touched.
  const size_t declared = 539ull * 1000 * 1000;
  void* region = ::mmap(nullptr, declared, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  PushMsg p;
  p.key.suffix = "big/map";
  PutBody body;
  body.payload = ByteView(static_cast<const uint8_t*>(region), declared);
  p.body = body;
  Bytes head;
  std::vector<ExternalPiece> pieces;
  Writer w(head, &pieces);
  encodeNetwork(w, p);
  ASSERT_EQ(pieces.size(), 1u);
  ASSERT_EQ(pieces[0].at, head.size());  // the payload ends the message
  head.resize(peer.maxChunk(), 0);        // the first chunk: head and the payload's start

  const uint64_t before = residentBytes();
  const uint64_t peak = peakResidentDuring([&] {
    ASSERT_TRUE(peer.fragment(true, head, true));
    writeRest(96ull << 20);
  });
  ::munmap(region, declared);
  EXPECT_TRUE(smallOneArrives());
  EXPECT_TRUE(session->isOpen()) << session->closeReason();
  std::lock_guard lk(mu);
  EXPECT_EQ(sizes, std::vector<size_t>{1000});
  // Nothing of the train is buffered: far below the bound.
  if (kResidentSizeMeaningful) {
    EXPECT_LT(peak, before + (16ull << 20)) << "grew by " << ((peak - before) >> 20) << " MiB";
  }
}

TEST_F(BigTrain, TrainWithoutADeclaredSizeStopsAtTheBound) {
  open();
  // The start does not decode as far as a size (an unknown message id), so
  // the train is buffered until it would pass the 64 MiB bound, then dropped.
  Bytes first(peer.maxChunk(), 0);
  first[0] = 0x1f;
  const uint64_t before = residentBytes();
  const uint64_t peak = peakResidentDuring([&] {
    ASSERT_TRUE(peer.fragment(true, first, true));
    writeRest(100ull << 20);
  });
  EXPECT_TRUE(smallOneArrives());
  EXPECT_TRUE(session->isOpen()) << session->closeReason();
  if (kResidentSizeMeaningful) {
    EXPECT_LT(peak, before + kDefaultMaxMessageSize + (16ull << 20)) << "grew by " << ((peak - before) >> 20) << " MiB";
  }
}

}  // namespace

// Client session <-> our acceptor over real sockets on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zenoh/Acceptor.h"
#include "zenoh/Attachment.h"
#include "zenoh/Session.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/SessionEndPause.h"
#include "tests/support/StuckListener.h"

using namespace qz::varnelcore::zenoh;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Loopback : ::testing::Test {
  std::unique_ptr<Acceptor> acceptor;
  std::unique_ptr<Session> session;

  void start(AcceptorConfig ac = {}, SessionConfig sc = {}) {
    std::string err;
    acceptor = Acceptor::start(ac, &err);
    ASSERT_TRUE(acceptor) << err;
    sc.endpoints.push_back(acceptor->locator());
    session = Session::open(sc, &err);
    ASSERT_TRUE(session) << err;
    ASSERT_TRUE(acceptor->waitForSessions(1, 2s));
  }

  bool waitClosed(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (session->isOpen() && Clock::now() < end) std::this_thread::sleep_for(5ms);
    return !session->isOpen();
  }
};

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131) >> 3);
  return b;
}

// Runs a get and collects everything it delivers; waits for the dropped signal.
struct GetResult {
  std::vector<std::pair<bool, std::string>> replies;
  int dropped = 0;
  bool issued = false;
  std::chrono::milliseconds elapsed{0};
};

GetResult runGet(Session& s, const std::string& key, GetOptions opts) {
  // Shared with the callbacks, which may still be returning when we leave.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    GetResult res;
  };
  auto st = std::make_shared<State>();
  const auto start = Clock::now();
  const bool issued = s.get(
      key, std::move(opts),
      [st](const Reply& r) {
        std::lock_guard lk(st->mu);
        st->res.replies.emplace_back(r.ok, std::string(asText(r.payload)));
      },
      [st] {
        std::lock_guard lk(st->mu);
        ++st->res.dropped;
        st->cv.notify_all();
      });
  std::unique_lock lk(st->mu);
  if (issued) st->cv.wait(lk, [&] { return st->res.dropped > 0; });
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  lk.unlock();
  std::this_thread::sleep_for(20ms);  // a second dropped call would show here
  lk.lock();
  GetResult res = st->res;
  res.issued = issued;
  res.elapsed = elapsed;
  return res;
}

}  // namespace

TEST_F(Loopback, HandshakeAndLargePublicationToTwoSubscribersThenUndeclare) {
  start();
  EXPECT_EQ(session->peerZid(), acceptor->zid());
  EXPECT_EQ(session->peerRole(), Role::Router);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Bytes> first, second;
  std::string firstKey;
  auto a = session->declareSubscriber("input/**", [&](const Sample& s) {
    std::lock_guard lk(mu);
    first.emplace_back(s.payload.begin(), s.payload.end());
    firstKey = std::string(s.key);
    cv.notify_all();
  });
  auto b = session->declareSubscriber("input/stereo_cam", [&](const Sample& s) {
    std::lock_guard lk(mu);
    second.emplace_back(s.payload.begin(), s.payload.end());
    cv.notify_all();
  });
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(acceptor->waitForSubscribers("input/stereo_cam", 1, 2s));

  const Bytes big = pattern(20u << 20);  // 20 MB: a long fragment train
  EXPECT_EQ(acceptor->publish("input/stereo_cam", big), 1u);  // one Push per session
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return first.size() == 1 && second.size() == 1; }));
    EXPECT_TRUE(first[0] == big);
    EXPECT_TRUE(second[0] == big);
    EXPECT_EQ(firstKey, "input/stereo_cam");
  }

  // After undeclare returns, that subscriber's callback never runs again.
  std::atomic<int> afterUndeclare{0};
  std::atomic<bool> undeclared{false};
  auto c = session->declareSubscriber("vslam/status", [&](const Sample&) {
    if (undeclared) ++afterUndeclare;
    std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(acceptor->waitForSubscribers("vslam/status", 1, 2s));
  std::thread pub([&] {
    const Bytes small(16, 1);
    for (int i = 0; i < 300; ++i) acceptor->publish("vslam/status", small);
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(session->undeclareSubscriber(*c));
  undeclared = true;
  pub.join();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(afterUndeclare.load(), 0);
  EXPECT_FALSE(session->undeclareSubscriber(*c));
  EXPECT_FALSE(session->declareSubscriber("bad//key", [](const Sample&) {}));
}

TEST_F(Loopback, GetDeliversEveryReplyAndErrorThenDropsOnce) {
  start();
  std::optional<IncomingQuery> seen;
  std::mutex mu;
  acceptor->declareQueryable("query/vslam/**", [&](const IncomingQuery& q, std::shared_ptr<QueryResponder> r) {
    {
      std::lock_guard lk(mu);
      seen = q;
    }
    for (const char* p : {"one", "two", "three"}) r->reply(q.key, asBytes(p));
    r->finish();
  });
  acceptor->declareQueryable("query/vslam/command_req", [](const IncomingQuery&, std::shared_ptr<QueryResponder> r) {
    std::thread([r] {  // answered later from another thread; finish() runs when r goes
      std::this_thread::sleep_for(30ms);
      r->replyError(asBytes("refused"));
    }).detach();
  });
  GetOptions g;
  g.attachment = serializeAttachment(AttachmentEntries{{"command", {0x00, 0x20, 0, 0, 0, 0, 0, 0}}});
  g.payload = Bytes{'p', 'l'};
  g.timeout = 3s;
  auto res = runGet(*session, "query/vslam/command_req", g);
  ASSERT_TRUE(res.issued);
  EXPECT_EQ(res.dropped, 1);
  ASSERT_EQ(res.replies.size(), 4u);
  EXPECT_EQ(res.replies[0], (std::pair<bool, std::string>{true, "one"}));
  EXPECT_EQ(res.replies[2], (std::pair<bool, std::string>{true, "three"}));
  EXPECT_EQ(res.replies[3], (std::pair<bool, std::string>{false, "refused"}));
  EXPECT_LT(res.elapsed, 2s);  // ended by ResponseFinal, not the time-out
  std::lock_guard lk(mu);
  ASSERT_TRUE(seen && seen->attachment && seen->payload);
  EXPECT_EQ(parseAttachmentMap(*seen->attachment)->at("command"), (Bytes{0x00, 0x20, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(*seen->payload, (Bytes{'p', 'l'}));
  EXPECT_EQ(seen->timeoutMs, 3000u);

  // No queryable: the router answers ResponseFinal at once; an empty attachment is still sent.
  GetOptions none;
  none.attachment = serializeAttachment(AttachmentMap{});
  auto empty = runGet(*session, "nothing/here", none);
  EXPECT_TRUE(empty.issued);
  EXPECT_EQ(empty.dropped, 1);
  EXPECT_TRUE(empty.replies.empty());
}

TEST_F(Loopback, LargeGetPayloadAndRepliesTravelAsFragments) {
  AcceptorConfig ac;
  ac.batchSize = 4096;
  start(ac);
  std::mutex mu;
  Bytes seenPayload, seenAttachment;
  acceptor->declareQueryable("query/vslam/streaming_storage_push", [&](const IncomingQuery& q, std::shared_ptr<QueryResponder> r) {
    std::lock_guard lk(mu);
    seenPayload = q.payload.value_or(Bytes{});
    seenAttachment = q.attachment.value_or(Bytes{});
    r->reply(q.key, seenPayload);  // echoed back, larger than a batch too
  });
  GetOptions g;
  g.payload = pattern(64 * 1024);  // a map block
  g.attachment = pattern(20000);
  g.timeout = 3s;
  std::atomic<size_t> replySize{0};
  std::promise<void> done;
  ASSERT_TRUE(session->get("query/vslam/streaming_storage_push", g, [&](const Reply& r) {
    if (r.payload.size() == g.payload->size() && std::equal(r.payload.begin(), r.payload.end(), g.payload->begin()))
      replySize = r.payload.size();
  }, [&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(3s), std::future_status::ready);
  EXPECT_EQ(replySize.load(), g.payload->size());
  std::lock_guard lk(mu);
  EXPECT_TRUE(seenPayload == *g.payload);
  EXPECT_TRUE(seenAttachment == *g.attachment);
}

TEST_F(Loopback, GetTimesOutWhenTheQueryableNeverFinishes) {
  start();
  std::shared_ptr<QueryResponder> held;
  std::mutex mu;
  acceptor->declareQueryable("slow", [&](const IncomingQuery& q, std::shared_ptr<QueryResponder> r) {
    r->reply(q.key, asBytes("partial"));
    std::lock_guard lk(mu);
    held = r;  // never finished
  });
  GetOptions g;
  g.timeout = 400ms;
  auto res = runGet(*session, "slow", g);
  EXPECT_EQ(res.dropped, 1);
  EXPECT_EQ(res.replies.size(), 1u);
  EXPECT_GE(res.elapsed, 390ms);
  EXPECT_LT(res.elapsed, 5s);  // wide for a loaded machine; unfinished, it would never end
  std::lock_guard lk(mu);
  held.reset();  // the late ResponseFinal is ignored
}

TEST_F(Loopback, CloseDuringAGetEndsItAtOnce) {
  start();
  acceptor->declareQueryable("never", [](const IncomingQuery&, std::shared_ptr<QueryResponder> r) {
    static std::vector<std::shared_ptr<QueryResponder>> keep;
    keep.push_back(r);
  });
  std::promise<bool> result;
  std::atomic<int> dropped{0};
  GetOptions g;
  g.timeout = 30s;
  ASSERT_TRUE(session->get("never", g, [](const Reply&) {}, [&] {
    if (++dropped == 1) result.set_value(false);
  }));
  std::this_thread::sleep_for(50ms);
  const auto start = Clock::now();
  session->close();
  auto fut = result.get_future();
  // Wide for a loaded machine; the get's own time-out is 30 s.
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(fut.get());
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(dropped.load(), 1);
  EXPECT_FALSE(session->get("never", g, [](const Reply&) {}, [] {}));  // nothing issued after close
}

TEST_F(Loopback, CloseFromInsideCallbacksDoesNotDeadlock) {
  start();
  // From the timer thread: the dropped handler of a get that timed out.
  std::promise<void> closedInDropped;
  GetOptions g;
  g.timeout = 50ms;
  acceptor->declareQueryable("mute", [](const IncomingQuery&, std::shared_ptr<QueryResponder> r) {
    static std::vector<std::shared_ptr<QueryResponder>> keep;
    keep.push_back(r);
  });
  ASSERT_TRUE(session->get("mute", g, [](const Reply&) {}, [&] {
    session->close();
    closedInDropped.set_value();
  }));
  ASSERT_EQ(closedInDropped.get_future().wait_for(2s), std::future_status::ready);
  session.reset();

  // From the reader thread: a sample handler.
  std::string err;
  SessionConfig sc;
  sc.endpoints = {acceptor->locator()};
  session = Session::open(sc, &err);
  ASSERT_TRUE(session) << err;
  std::promise<void> closedInSample;
  ASSERT_TRUE(session->declareSubscriber("bye", [&](const Sample&) {
    session->close();
    closedInSample.set_value();
  }));
  ASSERT_TRUE(acceptor->waitForSubscribers("bye", 1, 2s));
  acceptor->publish("bye", asBytes("x"));
  ASSERT_EQ(closedInSample.get_future().wait_for(2s), std::future_status::ready);
  ASSERT_TRUE(waitClosed(2s));
  session.reset();
}

TEST_F(Loopback, PeerLeaseExpiryClosesTheSessionAndEndsPendingGets) {
  AcceptorConfig ac;
  ac.leaseMs = 400;
  SessionConfig sc;
  sc.leaseMs = 400;  // our keep-alives must hold the acceptor's watchdog too
  start(ac, sc);
  acceptor->declareQueryable("hold", [](const IncomingQuery&, std::shared_ptr<QueryResponder> r) {
    static std::vector<std::shared_ptr<QueryResponder>> keep;
    keep.push_back(r);
  });
  std::atomic<int> dropped{0};
  GetOptions g;
  g.timeout = 30s;
  ASSERT_TRUE(session->get("hold", g, [](const Reply&) {}, [&] { ++dropped; }));
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(session->isOpen());  // keep-alives hold it
  EXPECT_EQ(acceptor->sessionCount(), 1u);
  // Held before its pending get is dropped, the ending session still reads as open.
  varnel::testing::SessionEndPause pause(Session::EndStep::BeforeDropping);
  acceptor->pauseKeepAlivesForTest(true);
  ASSERT_TRUE(pause.waitReached(3s));
  EXPECT_TRUE(session->isOpen());
  EXPECT_EQ(dropped.load(), 0);
  EXPECT_FALSE(session->get("hold", g, [](const Reply&) {}, [] {}));  // nothing would drop it
  pause.release();
  ASSERT_TRUE(waitClosed(3s));
  EXPECT_EQ(dropped.load(), 1);
  EXPECT_EQ(session->closeReason(), "lease expired");
}

// A get whose time-out fires as the session ends is dropped by the timer
// thread; the session reads as closed, and tells its owner, only after that
// dropped handler returned too.
TEST_F(Loopback, GetTimingOutAsTheSessionEndsIsDroppedBeforeTheSessionReadsClosed) {
  start();
  acceptor->declareQueryable("hold", [](const IncomingQuery&, std::shared_ptr<QueryResponder> r) {
    static std::vector<std::shared_ptr<QueryResponder>> keep;
    keep.push_back(r);
  });
  struct Drop {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
  };
  auto drop = std::make_shared<Drop>();
  auto entered = drop->entered.get_future();
  GetOptions g;
  g.timeout = 50ms;
  ASSERT_TRUE(session->get("hold", g, [](const Reply&) {}, [drop] {
    drop->entered.set_value();
    drop->released.wait_for(5s);
  }));
  ASSERT_EQ(entered.wait_for(3s), std::future_status::ready);  // the timer is inside the dropped handler
  auto told = std::make_shared<std::atomic<bool>>(false);
  session->setClosedHandler([told](const std::string&) { *told = true; });
  acceptor->closeSessions(false);
  const auto until = Clock::now() + 3s;
  while (session->closeReason().empty() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(session->closeReason().empty());
  std::this_thread::sleep_for(200ms);  // room for the end to run on, were it not waiting
  EXPECT_TRUE(session->isOpen());
  EXPECT_FALSE(told->load());
  drop->release.set_value();
  ASSERT_TRUE(waitClosed(3s));
  EXPECT_TRUE(told->load());
}

TEST_F(Loopback, MalformedBatchClosesTheSessionCleanly) {
  start();
  const Bytes garbage = {0x25, 0x00, 0x1d, 0xff, 0xff, 0xff, 0xff, 0x7f};  // Push with scope beyond z16
  acceptor->sendRawBatchForTest(garbage);
  ASSERT_TRUE(waitClosed(2s));
  EXPECT_NE(session->closeReason().find("malformed"), std::string::npos) << session->closeReason();
}

TEST_F(Loopback, PeerClosingMidFragmentDeliversNothing) {
  AcceptorConfig ac;
  ac.batchSize = 2048;
  start(ac);
  std::atomic<int> samples{0};
  ASSERT_TRUE(session->declareSubscriber("img", [&](const Sample&) { ++samples; }));
  ASSERT_TRUE(acceptor->waitForSubscribers("img", 1, 2s));
  acceptor->publishPartialForTest("img", pattern(10000), 2);
  std::this_thread::sleep_for(50ms);
  acceptor->closeSessions(false);
  ASSERT_TRUE(waitClosed(2s));
  EXPECT_EQ(samples.load(), 0);
}

TEST_F(Loopback, OversizedMessageIsDiscardedAndTheSessionGoesOn) {
  AcceptorConfig ac;
  ac.batchSize = 2048;
  SessionConfig sc;
  sc.maxMessageSize = 50000;
  start(ac, sc);
  std::mutex mu;
  std::vector<size_t> sizes;
  ASSERT_TRUE(session->declareSubscriber("map/**", [&](const Sample& s) {
    std::lock_guard lk(mu);
    sizes.push_back(s.payload.size());
  }));
  ASSERT_TRUE(acceptor->waitForSubscribers("map/block", 1, 2s));
  acceptor->publish("map/block", pattern(200000));
  acceptor->publish("map/block", pattern(40000));
  const auto end = Clock::now() + 2s;
  while (Clock::now() < end) {
    std::lock_guard lk(mu);
    if (!sizes.empty()) break;
  }
  std::this_thread::sleep_for(20ms);
  std::lock_guard lk(mu);
  EXPECT_EQ(sizes, std::vector<size_t>{40000});
  EXPECT_TRUE(session->isOpen());
}

TEST_F(Loopback, ClientPublicationsReachTheAcceptor) {
  AcceptorConfig ac;
  ac.batchSize = 4096;
  start(ac);
  auto got = std::make_shared<std::promise<std::pair<std::string, size_t>>>();
  acceptor->declareSubscriber("vslam/cmd", [got](const Sample& s) { got->set_value({std::string(s.key), s.payload.size()}); });
  const Bytes block = pattern(64 * 1024);  // larger than one batch: sent as fragments
  ASSERT_TRUE(session->put("vslam/cmd", block));
  auto f = got->get_future();
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(f.get(), (std::pair<std::string, size_t>{"vslam/cmd", block.size()}));
}

TEST(LoopbackConnect, EndpointsAreTriedInOrderAndUnsupportedOnesFailAlone) {
  std::string err;
  auto acceptor = Acceptor::start({}, &err);
  ASSERT_TRUE(acceptor) << err;
  const std::string deadPort = std::to_string(varnel::testing::closedLoopbackPort());

  SessionConfig sc;
  sc.connectTimeout = 10s;  // the handshakes that must succeed, on a loaded machine too
  sc.endpoints = {"udp/127.0.0.1:7447", "not-a-locator", "tcp/127.0.0.1:" + deadPort, acceptor->locator()};
  auto s = Session::open(sc, &err);
  ASSERT_TRUE(s) << err;
  EXPECT_EQ(s->connectedEndpoint(), acceptor->locator());

  // Host names resolve (localhost may yield ::1 first; every address is tried).
  sc.endpoints = {"tcp/localhost:" + std::to_string(acceptor->port())};
  EXPECT_TRUE(Session::open(sc, &err)) << err;

  sc.endpoints = {"udp/127.0.0.1:7447", "tcp/127.0.0.1:" + deadPort};
  EXPECT_FALSE(Session::open(sc, &err));
  EXPECT_NE(err.find("unsupported protocol udp"), std::string::npos) << err;

  // A listener that accepts TCP but never answers the handshake: bounded by the time-out.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(silent, 4);
  socklen_t l = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &l);
  sc.endpoints = {"tcp/127.0.0.1:" + std::to_string(ntohs(a.sin_port))};
  sc.connectTimeout = 500ms;
  auto start = Clock::now();
  EXPECT_FALSE(Session::open(sc, &err));
  EXPECT_GE(Clock::now() - start, 450ms);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_NE(err.find("timed out"), std::string::npos) << err;
  ::close(silent);
}

// The kind of a failed open comes from what failed: a peer that never
// answers times out at any time-out (a short one ends within the rounding of
// its last read, which once read as a refusal); so does a name the resolver
// has not answered in time (it read as an unknown host); a peer that takes
// the connection and closes it rejected the session.
TEST(LoopbackConnect, AFailedOpenNamesItsKind) {
  int silentPort = 0, droppingPort = 0;
  const int silent = varnel::testing::boundLoopbackSocket(8, silentPort);  // never accepts
  const int dropping = varnel::testing::boundLoopbackSocket(8, droppingPort);
  std::thread dropper([dropping] {
    for (int fd; (fd = ::accept(dropping, nullptr, nullptr)) >= 0;) ::close(fd);
  });
  const struct {
    const char* host;
    int port;
    std::chrono::milliseconds timeout;
    OpenFailure kind;
  } cases[] = {
      {"127.0.0.1", silentPort, 2ms, OpenFailure::TimedOut},
      {"127.0.0.1", silentPort, 5ms, OpenFailure::TimedOut},
      {"127.0.0.1", silentPort, 50ms, OpenFailure::TimedOut},
      {"localhost", silentPort, 0ms, OpenFailure::TimedOut},  // the resolver's thread has no time
      {"127.0.0.1", droppingPort, 500ms, OpenFailure::Rejected},
  };
  for (const auto& c : cases) {
    const std::string endpoint = "tcp/" + std::string(c.host) + ":" + std::to_string(c.port);
    SCOPED_TRACE(endpoint + ", " + std::to_string(c.timeout.count()) + " ms");
    SessionConfig sc;
    sc.connectTimeout = c.timeout;
    sc.endpoints = {endpoint};
    std::string err;
    OpenFailure kind = OpenFailure::None;
    EXPECT_FALSE(Session::open(sc, &err, &kind));
    EXPECT_EQ(int(kind), int(c.kind)) << err;
  }
  ::shutdown(dropping, SHUT_RDWR);
  ::close(dropping);
  dropper.join();
  ::close(silent);
}

// A cancel ends an open at once wherever it waits: in the TCP connect (a
// listener whose queue is full), in the handshake (one that takes the
// connection and never answers), and of two such endpoints the next is not
// tried. Without it each would wait out its 10 s time-out.
TEST(LoopbackConnect, ACancelEndsAnOpenAtOnce) {
  varnel::testing::StuckListener stuck;
  int silentPort = 0;
  const int silent = varnel::testing::boundLoopbackSocket(8, silentPort);  // never accepts
  const std::string stuckEndpoint = "tcp/127.0.0.1:" + std::to_string(stuck.port());
  const std::string silentEndpoint = "tcp/127.0.0.1:" + std::to_string(silentPort);
  const struct {
    const char* name;
    std::vector<std::string> endpoints;
  } cases[] = {
      {"in the TCP connect", {stuckEndpoint}},
      {"in the handshake", {silentEndpoint}},
      {"of two endpoints", {silentEndpoint, stuckEndpoint}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancel{false};
    SessionConfig sc;
    sc.connectTimeout = 10s;
    sc.endpoints = c.endpoints;
    sc.cancelled = [&cancel] { return cancel.load(); };
    std::string err;
    OpenFailure kind = OpenFailure::None;
    std::unique_ptr<Session> session;
    std::thread opener([&] { session = Session::open(sc, &err, &kind); });
    std::this_thread::sleep_for(300ms);  // well inside the wait
    const auto cancelled = Clock::now();
    cancel = true;
    opener.join();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - cancelled).count();
    EXPECT_FALSE(session);
    EXPECT_EQ(int(kind), int(OpenFailure::Cancelled)) << err;
    EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
    EXPECT_EQ(err.find(c.endpoints.size() > 1 ? c.endpoints[1] : "none"), std::string::npos) << err;
    EXPECT_LT(ms, 1000.0) << "the open waited for its time-out";
  }
  ::close(silent);
}

// A peer that subscribes and then stops reading, against our acceptor over
// real sockets: publishing never waits for it, other sessions keep their
// samples and replies, and the stuck session is closed after its lease.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include "tests/support/StuckZenohPeer.h"
#include "zenoh/Acceptor.h"
#include "zenoh/Session.h"

using namespace qz::varnelcore::zenoh;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StalledPeer, PublishingGoesOnForOthersAndTheStuckSessionIsClosedAfterItsLease) {
  AcceptorConfig ac;
  ac.sendQueueBytes = 512 * 1024;
  std::string err;
  auto acceptor = Acceptor::start(ac, &err);
  ASSERT_TRUE(acceptor) << err;
  acceptor->declareQueryable("q/**", [](const IncomingQuery& q, std::shared_ptr<QueryResponder> r) { r->reply(q.key, asBytes("answer")); });

  zt::StuckZenohPeer stuck(acceptor->port(), "data/**", 1000);
  ASSERT_TRUE(stuck.ok());
  ASSERT_TRUE(acceptor->waitForSubscribers("data/x", 1, 5s));

  SessionConfig sc;
  sc.endpoints = {acceptor->locator()};
  auto session = Session::open(sc, &err);
  ASSERT_TRUE(session) << err;
  std::atomic<int> received{0};
  ASSERT_TRUE(session->declareSubscriber("data/x", [&](const Sample&) { ++received; }));
  ASSERT_TRUE(acceptor->waitForSubscribers("data/x", 2, 5s));

  // 64 KiB samples until well past the stuck peer's socket buffers, its queue and its lease.
  const Bytes payload(64 * 1024, 0x5A);
  int published = 0;
  auto slowest = Clock::duration::zero();
  int answered = 0, asked = 0;
  const auto end = Clock::now() + 20s;
  while (acceptor->sessionCount() == 2 && Clock::now() < end) {
    const auto t0 = Clock::now();
    acceptor->publish("data/x", payload);
    slowest = std::max(slowest, Clock::now() - t0);
    ++published;
    if (published % 20 == 0) {  // gets are answered while the peer is stuck
      ++asked;
      std::promise<bool> done;
      auto got = std::make_shared<std::atomic<bool>>(false);
      GetOptions g;
      g.timeout = 5s;
      session->get("q/a", g, [got](const Reply& r) { *got = r.ok; }, [&done, got] { done.set_value(got->load()); });
      if (done.get_future().get()) ++answered;
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(acceptor->sessionCount(), 1u) << "the stuck session was not closed";
  std::printf("%d samples published; slowest publish %lld us\n", published,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
  EXPECT_LT(slowest, 1s) << "publish waited on a socket";
  EXPECT_GT(asked, 0);
  EXPECT_EQ(answered, asked);
  // The reading session kept getting samples (all of them, unless the
  // machine is so slow that its own queue overflowed now and then).
  const auto until = Clock::now() + 5s;
  while (received < published && Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_GE(received.load(), published / 2);
  EXPECT_LE(received.load(), published);
  // Later publications still flow.
  EXPECT_EQ(acceptor->publish("data/x", payload), 1u);
}

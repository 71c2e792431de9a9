// Zenoh client throughput and get round trip on loopback, each measured
// beside the same transfer over a plain TCP socket pair in the same run;
// publishing while one subscriber is stuck, measured against that
// subscriber's lease. Ends with BENCH lines (ratios).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/StuckZenohPeer.h"
#include "zenoh/Acceptor.h"
#include "zenoh/Session.h"

using namespace qz::varnelcore::zenoh;
using Clock = std::chrono::steady_clock;

namespace {

// Converting through a double-based duration keeps fractions of a second whatever the clock's tick
// is; callers scale the result by 1e3 or 1e6 for ms or us.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A connected pair of TCP sockets over 127.0.0.1.
std::pair<int, int> tcpPair() {
  // Port 0 in the zeroed address lets the system pick a free port, which getsockname reads back
  // for the connect. One thread can do both ends because the connect completes against the listen
  // backlog, before accept is called. The caller owns both descriptors: the connecting end comes
  // first, the accepted end second.
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 1);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  const int c = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int s = ::accept(l, nullptr, nullptr);
  ::close(l);
  // Without TCP_NODELAY small writes, such as the 4-byte length prefix, could be held back until
  // earlier data is acknowledged, and the plain figures would measure that wait.
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return {c, s};
}

// send may take only part of the buffer, so the loop advances by what it accepted. MSG_NOSIGNAL
// turns a write to a closed peer into a false return instead of a SIGPIPE that would end the
// process.
bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A recv of 0 means the peer has shut down, and it returns false like an error does; the echo
// thread in plainRoundTrip relies on this to stop.
bool readAll(int fd, uint8_t* p, size_t n) {
  while (n) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Bytes per second for `count` length-prefixed messages over a plain socket pair.
double plainThroughput(size_t size, size_t count) {
  auto [tx, rx] = tcpPair();
  std::vector<uint8_t> payload(size, 0x5A);
  const auto start = Clock::now();
  // Sending needs its own thread: once the socket buffers filled up, a single thread would block
  // in send with nobody reading. The `tx = tx` copy is there because a structured binding cannot
  // be captured directly in C++17.
  std::thread sender([&, tx = tx] {
    for (size_t i = 0; i < count; ++i) {
      uint32_t len = static_cast<uint32_t>(size);
      writeAll(tx, reinterpret_cast<uint8_t*>(&len), 4);
      writeAll(tx, payload.data(), size);
    }
  });
  std::vector<uint8_t> buf(size);
  size_t got = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    readAll(rx, reinterpret_cast<uint8_t*>(&len), 4);
    readAll(rx, buf.data(), len);
    // Only payload bytes are counted, not the 4-byte prefixes, so the figure compares with the
    // payload bytes zenohThroughput counts.
    got += len;
  }
  const double t = seconds(Clock::now() - start);
  sender.join();
  ::close(tx);
  ::close(rx);
  return static_cast<double>(got) / t;
}

double zenohThroughput(Acceptor& acc, Session& s, size_t size, size_t count) {
  std::mutex mu;
  std::condition_variable cv;
  size_t received = 0, bytes = 0;
  auto id = s.declareSubscriber("bench/data", [&](const Sample& smp) {
    std::lock_guard lk(mu);
    ++received;
    bytes += smp.payload.size();
    if (received == count) cv.notify_all();
  });
  // Publishing starts only after the acceptor knows of the subscription, since samples sent
  // earlier would have no receiver and the count would fall short.
  acc.waitForSubscribers("bench/data", 1, std::chrono::seconds(2));
  std::vector<uint8_t> payload(size, 0x5A);
  const auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) acc.publish("bench/data", payload);
  std::unique_lock lk(mu);
  // The clock stops when the last sample has reached the callback, not when the last publish
  // returns. If samples go missing, the wait runs its full 60 s and the rate drops accordingly.
  cv.wait_for(lk, std::chrono::seconds(60), [&] { return received == count; });
  const double t = seconds(Clock::now() - start);
  // The callback takes `mu` as well, so the lock is given up before the undeclare call.
  lk.unlock();
  s.undeclareSubscriber(*id);
  return static_cast<double>(bytes) / t;
}

double plainRoundTrip(size_t rounds) {
  auto [c, s] = tcpPair();
  std::thread echo([s = s] {
    uint8_t buf[64];
    while (readAll(s, buf, sizeof buf) && writeAll(s, buf, sizeof buf)) {
    }
  });
  uint8_t msg[64] = {1};
  const auto start = Clock::now();
  for (size_t i = 0; i < rounds; ++i) {
    writeAll(c, msg, sizeof msg);
    readAll(c, msg, sizeof msg);
  }
  const double t = seconds(Clock::now() - start) / static_cast<double>(rounds);
  ::shutdown(c, SHUT_RDWR);
  // The shutdown above makes the echo thread's recv return 0, which ends its loop; joining without
  // it would wait forever. The descriptors are closed only once the thread no longer uses them.
  echo.join();
  ::close(c);
  ::close(s);
  return t;
}

double zenohRoundTrip(Acceptor& acc, Session& s, size_t rounds) {
  // The acceptor's side sends the query's payload straight back, so a round carries 64 bytes each
  // way, as in plainRoundTrip.
  const uint64_t qid = acc.declareQueryable("bench/rtt", [](const IncomingQuery& q, std::shared_ptr<QueryResponder> r) {
    r->reply(q.key, q.payload ? ByteView(*q.payload) : ByteView());
  });
  std::mutex mu;
  std::condition_variable cv;
  const auto start = Clock::now();
  for (size_t i = 0; i < rounds; ++i) {
    // The completion callback refers to this local flag, and the wait below does not leave the
    // round until it is set. Queries therefore go out strictly one after another, and the time
    // includes the end of the query, not just its reply.
    bool done = false;
    GetOptions g;
    g.payload = Bytes(64, 1);
    g.timeout = std::chrono::seconds(5);
    s.get("bench/rtt", std::move(g), [](const Reply&) {}, [&] {
      std::lock_guard lk(mu);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return done; });
  }
  const double t = seconds(Clock::now() - start) / static_cast<double>(rounds);
  acc.undeclareQueryable(qid);
  return t;
}

// Publishes 64 KiB samples at about 200 Hz to a reading session while a
// stuck peer (lease `leaseMs`) is subscribed too. Returns the slowest
// publish() and the time until the stuck session was closed, in ms.
std::pair<double, double> publishWithStuckPeer(uint64_t leaseMs) {
  std::string err;
  auto acc = Acceptor::start({}, &err);
  SessionConfig cfg;
  cfg.endpoints = {acc->locator()};
  auto s = Session::open(cfg, &err);
  if (!acc || !s) return {-1, -1};
  s->declareSubscriber("bench/stuck", [](const Sample&) {});
  zt::StuckZenohPeer stuck(acc->port(), "bench/**", leaseMs);
  acc->waitForSubscribers("bench/stuck", 2, std::chrono::seconds(5));
  const Bytes payload(64 * 1024, 0x5A);
  double slowest = 0;
  const auto start = Clock::now();
  // The loop ends when one of the two sessions is gone. The 30 s limit bounds it otherwise, and
  // with a 1000 ms lease that gives a ratio of 30, far over the target of 5.
  while (acc->sessionCount() > 1 && Clock::now() - start < std::chrono::seconds(30)) {
    const auto t0 = Clock::now();
    acc->publish("bench/stuck", payload);
    slowest = std::max(slowest, seconds(Clock::now() - t0) * 1e3);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {slowest, seconds(Clock::now() - start) * 1e3};
}

}  // namespace

int main() {
  std::string err;
  // The publisher here outruns the link on purpose: it waits for room in the
  // session's queue where a live device would drop samples.
  AcceptorConfig ac;
  ac.blockWhenFull = true;
  auto acc = Acceptor::start(ac, &err);
  if (!acc) {
    std::fprintf(stderr, "acceptor: %s\n", err.c_str());
    return 1;
  }
  SessionConfig cfg;
  cfg.endpoints = {acc->locator()};
  auto s = Session::open(cfg, &err);
  if (!s) {
    std::fprintf(stderr, "session: %s\n", err.c_str());
    return 1;
  }
  struct Case {
    const char* name;
    size_t size, count;
    // Lowest accepted ratio of zenoh's throughput to plain TCP's.
    double target;
  };
  const Case cases[] = {{"1k", 1024, 150000, 0.25}, {"64k", 64 * 1024, 6000, 0.5}, {"4m", 4u << 20, 96, 0.5}};
  std::vector<std::string> lines;
  char line[256];
  // The machine may be shared: both peers run interleaved, best of several rounds.
  constexpr int kRounds = 3;
  for (const auto& c : cases) {
    // A tenth of the messages, plus one so that a small count still sends something: 96 / 10 + 1 =
    // 10 for the 4m case.
    zenohThroughput(*acc, *s, c.size, c.count / 10 + 1);  // warm up
    double plain = 0, ours = 0;
    for (int r = 0; r < kRounds; ++r) {
      // Each round moves a third of the count, for example 96 / 3 = 32 messages of 4 MiB, about
      // 134 MB. Each side keeps its own best round, so the ratio may compare different rounds.
      plain = std::max(plain, plainThroughput(c.size, c.count / kRounds));
      ours = std::max(ours, zenohThroughput(*acc, *s, c.size, c.count / kRounds));
    }
    std::printf("throughput %-3s: zenoh %8.1f MB/s, plain TCP %8.1f MB/s\n", c.name, ours / 1e6, plain / 1e6);
    std::snprintf(line, sizeof line, "BENCH zenoh_sample_throughput_%s_vs_tcp %.3f ratio target >= %.2f", c.name, ours / plain,
                  c.target);
    lines.push_back(line);
  }
  // A warm-up whose result is dropped.
  zenohRoundTrip(*acc, *s, 200);
  double plainRtt = 1e9, ourRtt = 1e9;
  for (int r = 0; r < 5; ++r) {
    plainRtt = std::min(plainRtt, plainRoundTrip(1000));
    ourRtt = std::min(ourRtt, zenohRoundTrip(*acc, *s, 1000));
  }
  std::printf("get round trip: zenoh %.1f us, plain TCP %.1f us\n", ourRtt * 1e6, plainRtt * 1e6);
  std::snprintf(line, sizeof line, "BENCH zenoh_get_round_trip_vs_tcp %.3f ratio target <= 3.00", ourRtt / plainRtt);
  lines.push_back(line);
  // Closed before the stuck-peer run, which opens its own acceptor and session with its own
  // settings.
  s->close();
  acc->stop();

  constexpr uint64_t kLeaseMs = 1000;
  const auto [slowest, closedAfter] = publishWithStuckPeer(kLeaseMs);
  std::printf("stuck subscriber: slowest publish %.2f ms, session closed after %.0f ms (lease %llu ms)\n", slowest,
              closedAfter, static_cast<unsigned long long>(kLeaseMs));
  // Both values are in ms, so 0.05 of the 1000 ms lease allows a publish of at most 50 ms.
  std::snprintf(line, sizeof line, "BENCH zenoh_publish_slowest_with_stuck_peer_vs_lease %.4f ratio target <= 0.05",
                slowest / kLeaseMs);
  lines.push_back(line);
  std::snprintf(line, sizeof line, "BENCH zenoh_stuck_session_closed_vs_lease %.2f ratio target <= 5.00",
                closedAfter / kLeaseMs);
  lines.push_back(line);
  // The BENCH lines are collected and printed together at the end, after the readable figures. A
  // missed target does not change the exit code.
  for (auto& l : lines) std::printf("%s\n", l.c_str());
  return 0;
}

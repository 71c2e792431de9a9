/*
 * Runs both ends of the scouting exchange over IPv4 UDP sockets. The searching side works entirely
 * on the caller's thread: one loop alternates between sending and receiving until the time is up
 * or the caller cancels, and hands over answers as they arrive. The answering side encodes its
 * reply once, joins the group and then serves requests from its own thread until the owning object
 * is destroyed. Both sides drop datagrams that do not decode, carry another protocol version or
 * fail the role mask.
 */
#include "zenoh/Scouting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "zenoh/Codec.h"

namespace qz::varnelcore::zenoh {

namespace {
using Clock = std::chrono::steady_clock;

std::string addressText(const sockaddr_in& a) {
  char host[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}
}  // namespace

namespace {
// The comparison is exact and case-sensitive, so `OFF` does not switch scouting off.
bool switchesScoutingOff(std::string_view v) { return v == "off" || v == "0" || v == "false"; }
}  // namespace

bool isScoutingSetting(std::string_view value) {
  return switchesScoutingOff(value) || value == "on" || value == "1" || value == "true";
}

bool scoutingDisabled() {
  const char* v = std::getenv(kScoutingVariable);
  return v && switchesScoutingOff(v);
}

// Blocks the caller until the timeout or a cancel. Repeated answers are not merged, so a node that
// answers two Scouts is reported twice. The result says whether at least one Scout was sent, not
// whether anyone answered.
bool scout(const ScoutConfig& config, const std::function<void(const Hello&)>& onHello) {
  if (scoutingDisabled()) return false;
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(config.port);
  if (::inet_pton(AF_INET, config.group.c_str(), &group.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int ttl = config.ttl;
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  // An interface that was asked for but cannot be used ends the call, rather than letting Scouts
  // leave through the default one.
  if (!config.interfaceAddress.empty()) {
    in_addr itf{};
    if (::inet_pton(AF_INET, config.interfaceAddress.c_str(), &itf) != 1 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &itf, sizeof itf) != 0) {
      ::close(fd);
      return false;
    }
  }
  Bytes scoutBytes;
  Writer w(scoutBytes);
  ScoutMsg sm;
  sm.matcher = config.matcher;
  encodeScout(w, sm);

  const auto end = Clock::now() + config.timeout;
  auto nextSend = Clock::now();
  auto backoff = std::chrono::milliseconds(1000);
  bool sentAny = false;
  std::vector<uint8_t> buf(65536);
  while (true) {
    const auto now = Clock::now();
    if (now >= end) break;
    if (config.cancelled && config.cancelled()) break;
    if (now >= nextSend) {
      if (::sendto(fd, scoutBytes.data(), scoutBytes.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group) > 0)
        sentAny = true;
      nextSend = now + backoff;
      // The gaps grow 1, 2, 4, 8 seconds and then stay at 8, so sends fall at about 0, 1, 3, 7 and
      // 15 s. With the default timeout of 1000 ms only the first one happens.
      backoff = std::min(backoff * 2, std::chrono::milliseconds(8000));
    }
    const auto wake = std::min(end, nextSend);
    // The cast drops fractions of a millisecond; without the extra 1 the loop would spin on zero
    // waits just before the wake time.
    int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count()) + 1;
    if (config.cancelled) waitMs = std::min(waitMs, 50);
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, waitMs);
    if (rc <= 0) continue;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) continue;
    try {
      auto msg = decodeScouting(ByteView(buf.data(), static_cast<size_t>(n)));
      auto* h = std::get_if<HelloMsg>(&msg);
      if (!h || h->version != kProtocolVersion) continue;
      // Nodes may answer although their role was not asked for. With matcher 0x03, a router (bit
      // 1) and a peer (bit 2) pass, a client (bit 4) does not.
      if (!(roleMask(h->role) & config.matcher)) continue;
      Hello hello;
      hello.zid = h->zid;
      hello.role = h->role;
      // The decoded locators are views into `buf`, which the next datagram overwrites, so they are
      // copied into owned strings.
      for (auto l : h->locators) hello.locators.emplace_back(l);
      hello.source = addressText(from);
      // A throwing callback loses only its own answer; the pass goes on and the socket still gets
      // closed.
      try {
        onHello(hello);
      } catch (...) {
      }
    } catch (const DecodeError&) {
      // not a valid Hello: ignore the datagram
    }
  }
  ::close(fd);
  return sentAny;
}

// State shared between the owner and the answering thread. Everything but `stop` is set before the
// thread starts and only read while it runs, so `stop` alone is atomic.
struct ScoutResponder::Impl {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread thread;
  Bytes hello;
  Role role;
  void run() {
    std::vector<uint8_t> buf(65536);
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      // The 100 ms limit bounds how long a quiet thread takes to notice `stop`, and so how long
      // destruction waits.
      if (::poll(&p, 1, 100) <= 0) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0) continue;
      try {
        auto msg = decodeScouting(ByteView(buf.data(), static_cast<size_t>(n)));
        auto* s = std::get_if<ScoutMsg>(&msg);
        // A router answers matcher 0x03 but stays silent for 0x02, which asks for peers only.
        if (!s || s->version != kProtocolVersion || !(s->matcher & roleMask(role))) continue;
        ::sendto(fd, hello.data(), hello.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
      } catch (const DecodeError&) {
      }
    }
  }
};

// Everything that can be refused is checked before the thread exists, so each failure path only
// has to close the socket, if one was opened, and return null with the reason.
std::unique_ptr<ScoutResponder> ScoutResponder::start(const ScoutResponderConfig& config, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<ScoutResponder> {
    if (error) *error = why;
    return nullptr;
  };
  if (scoutingDisabled()) return fail("scouting is disabled (VARNEL_SCOUTING=off)");
  auto impl = std::make_unique<Impl>();
  impl->role = config.role;
  HelloMsg h;
  h.role = config.role;
  h.zid = config.zid;
  // These are views into `config`, which is enough because the message is encoded before this call
  // returns.
  for (const auto& l : config.locators) h.locators.push_back(l);
  Writer w(impl->hello);
  encodeHello(w, h);

  impl->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (impl->fd < 0) return fail("socket failed");
  // Has to be set before `bind` to take effect; it lets several sockets on one machine share the
  // scouting port.
  int one = 1;
  ::setsockopt(impl->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in bindAddr{};
  bindAddr.sin_family = AF_INET;
  bindAddr.sin_port = htons(config.port);
  bindAddr.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq mreq{};
  if (::inet_pton(AF_INET, config.group.c_str(), &mreq.imr_multiaddr) != 1) {
    ::close(impl->fd);
    return fail("bad group address");
  }
  mreq.imr_interface.s_addr = htonl(INADDR_ANY);
  if (!config.interfaceAddress.empty() && ::inet_pton(AF_INET, config.interfaceAddress.c_str(), &mreq.imr_interface) != 1) {
    ::close(impl->fd);
    return fail("bad interface address");
  }
  if (::bind(impl->fd, reinterpret_cast<sockaddr*>(&bindAddr), sizeof bindAddr) != 0 ||
      ::setsockopt(impl->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
    // The text is built before `close`, which may overwrite `errno`.
    const std::string why = std::string("cannot join scouting group: ") + std::strerror(errno);
    ::close(impl->fd);
    return fail(why);
  }
  // The thread keeps a plain pointer. Moving the `unique_ptr` below does not move the object
  // itself, and the destructor joins the thread before the object is freed.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  std::unique_ptr<ScoutResponder> r(new ScoutResponder());
  r->impl_ = std::move(impl);
  return r;
}

ScoutResponder::~ScoutResponder() {
  if (!impl_) return;
  // The order matters: the socket is closed only after the join, since the thread could otherwise
  // poll a descriptor number that has already been reused elsewhere.
  impl_->stop = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->fd);
}

}  // namespace qz::varnelcore::zenoh

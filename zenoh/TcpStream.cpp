/*
 * Opens TCP connections within a deadline and moves length-prefixed batches over them. connect()
 * resolves the host, tries its addresses in turn against one shared deadline and wraps the first
 * socket that connects. readBatch() collects bytes in one fixed buffer and hands out views into
 * it, while both forms of writeBatch() end in writeRaw(), which loops until the last byte is
 * taken. Connected sockets are blocking again, so poll is what bounds a read. The stream holds no
 * lock: callers keep to one reader and serialise their writers.
 */
#include "zenoh/TcpStream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qz::varnelcore::zenoh {

namespace {
// Must hold at least 65537 bytes, the largest batch with its prefix; the extra room lets one recv
// pick up many batches.
constexpr size_t kReadBuffer = 1024 * 1024;

// Turns off Nagle's algorithm, so that small batches such as keep-alives leave at once.
void tune(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

using Clock = std::chrono::steady_clock;

enum class Wait { Ready, TimedOut, Failed, Cancelled };

// Waits for the events on fd until the deadline; with a cancel check in
// slices of kCancelPoll, so that a cancel ends the wait within one slice.
Wait waitFor(int fd, short events, Clock::time_point deadline, const CancelCheck& cancelled) {
  while (true) {
    // Checked before the deadline, so a cancel wins when both have come.
    if (cancelled && cancelled()) return Wait::Cancelled;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Wait::TimedOut;
    if (cancelled) left = std::min(left, kCancelPoll);
    pollfd p{fd, events, 0};
    // The cast dropped the fraction, so one is added: with 7.6 ms left it polls for 8, not 7. A
    // poll that ends empty goes round and checks both conditions again.
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Wait::Failed;
    // Errors and hang-ups count as ready too; the caller learns the outcome from SO_ERROR or recv.
    if (rc > 0) return Wait::Ready;
  }
}

// Leaves the reason of a failure in errno and the closing of fd to the caller. The socket is
// non-blocking only for the connect; success restores the old flags, because writeRaw() and an
// unbounded readBatch() count on blocking calls.
bool connectOne(int fd, const sockaddr* addr, socklen_t len, Clock::time_point deadline,
                const CancelCheck& cancelled) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, addr, len);
  if (rc != 0 && errno != EINPROGRESS) return false;
  if (rc != 0) {
    switch (waitFor(fd, POLLOUT, deadline, cancelled)) {
      case Wait::Ready: break;
      case Wait::TimedOut: errno = ETIMEDOUT; return false;
      case Wait::Cancelled: errno = ECANCELED; return false;
      case Wait::Failed: return false;
    }
    // Writable only means that the connect has finished; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t el = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) return false;
    if (err != 0) {
      errno = err;  // the caller reports why
      return false;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return true;
}
// getaddrinfo has no time-out of its own: resolve on a helper thread and stop
// waiting at the deadline (the helper then finishes and frees on its own).
struct Resolution {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = EAI_AGAIN;
  // Passes to the waiter once done is set; if abandoned was set first, the helper frees it.
  addrinfo* res = nullptr;
  bool abandoned = false;
};

// Returns getaddrinfo's code; `gaveUp` tells a wait that ran out or was
// cancelled from a resolver's own answer.
int resolveWithin(const std::string& host, const std::string& service, std::chrono::milliseconds timeout, addrinfo** out,
                  bool& gaveUp, const CancelCheck& cancelled) {
  gaveUp = false;
  {
    // A numeric address needs no resolver and no thread.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, out) == 0) return 0;
  }
  auto st = std::make_shared<Resolution>();
  // The helper can outlive this call, so it owns copies of the strings and a share of the state.
  std::thread([st, host, service] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    std::lock_guard lk(st->mu);
    if (st->abandoned) {
      if (rc == 0) ::freeaddrinfo(res);
      return;
    }
    st->rc = rc;
    st->res = res;
    st->done = true;
    st->cv.notify_all();
  }).detach();
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lk(st->mu);
  while (!st->done) {
    const auto slice = cancelled ? std::min(deadline, Clock::now() + kCancelPoll) : deadline;
    // The end of a slice is not yet a time-out: only the real deadline counts.
    const bool timesUp = !st->cv.wait_until(lk, slice, [&] { return st->done; }) && Clock::now() >= deadline;
    if (!st->done && (timesUp || (cancelled && cancelled()))) {
      st->abandoned = true;
      gaveUp = true;
      return EAI_AGAIN;
    }
  }
  *out = st->res;
  return st->rc;
}

}  // namespace

TcpStream::TcpStream(int fd) : fd_(fd), buf_(kReadBuffer) { tune(fd_); }

TcpStream::~TcpStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TcpStream> TcpStream::connect(const std::string& host, uint16_t port,
                                              std::chrono::milliseconds timeout, std::string* error,
                                              OpenFailure* failure, const CancelCheck& cancelled) {
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  const auto deadline = Clock::now() + timeout;
  bool resolveGaveUp = false;
  const int gai = resolveWithin(host, service, timeout, &res, resolveGaveUp, cancelled);
  if (gai != 0) {
    // resolveGaveUp covers both causes, so the check is asked once more; it has to keep returning
    // true after a cancel.
    const bool wasCancelled = resolveGaveUp && cancelled && cancelled();
    if (error)
      *error = wasCancelled    ? "cancelled resolving " + host
               : resolveGaveUp ? "timed out resolving " + host
                               : "cannot resolve " + host + ": " + ::gai_strerror(gai);
    if (failure)
      *failure = wasCancelled ? OpenFailure::Cancelled : resolveGaveUp ? OpenFailure::TimedOut : OpenFailure::HostNotFound;
    return nullptr;
  }
  std::unique_ptr<TcpStream> out;
  // Stands when resolving used up the time and no address was tried.
  int lastError = ETIMEDOUT;
  for (addrinfo* ai = res; ai && !out && lastError != ECANCELED; ai = ai->ai_next) {
    if (Clock::now() >= deadline) break;
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    if (connectOne(fd, ai->ai_addr, ai->ai_addrlen, deadline, cancelled)) {
      out = std::make_unique<TcpStream>(fd);
    } else {
      // Saved before close(), which may change errno.
      lastError = errno;
      ::close(fd);
    }
  }
  ::freeaddrinfo(res);
  if (!out) {
    if (error)
      *error = lastError == ECANCELED ? "cancelled connecting to " + host + ":" + service
                                      : "cannot connect to " + host + ":" + service + " (" + std::strerror(lastError) + ")";
    if (failure) *failure = connectFailureOf(lastError);
    // The clean-up and string building above may have changed errno, which callers read.
    errno = lastError;
  }
  return out;
}

TcpStream::ReadStatus TcpStream::readBatch(ByteView& body, std::chrono::milliseconds timeout,
                                           const CancelCheck& cancelled) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const size_t have = end_ - begin_;
    if (have >= 2) {
      // Little-endian: the bytes 05 01 give 5 + 256 = 261.
      const size_t len = static_cast<size_t>(buf_[begin_] | (buf_[begin_ + 1] << 8));
      if (have >= 2 + len) {
        body = ByteView(buf_.data() + begin_ + 2, len);
        begin_ += 2 + len;
        return ReadStatus::Batch;
      }
    }
    // Make room: a whole batch (at most 65537 bytes) always fits the buffer.
    if (begin_ > 0 && buf_.size() - end_ < 65537) {
      // Needed only once end_ passes 983039, so small batches rarely cost a move. It overwrites
      // what earlier views point to. Room is then left for recv, whose zero-length call would
      // return 0 and read as Closed.
      std::memmove(buf_.data(), buf_.data() + begin_, have);
      begin_ = 0;
      end_ = have;
    }
    if (timeout.count() >= 0) {
      switch (waitFor(fd_, POLLIN, deadline, cancelled)) {
        case Wait::Ready: break;
        case Wait::TimedOut: return ReadStatus::Timeout;
        case Wait::Cancelled: return ReadStatus::Cancelled;
        case Wait::Failed: return ReadStatus::Error;
      }
    }
    const ssize_t n = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, 0);
    if (n == 0) return ReadStatus::Closed;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::Error;
    }
    end_ += static_cast<size_t>(n);
  }
}

bool TcpStream::writeBatch(const iovec* pieces, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
  // The prefix has 16 bits. Refused before anything is written, so the stream stays in step.
  if (total > 65535) return false;
  uint8_t prefix[2] = {static_cast<uint8_t>(total & 0xFF), static_cast<uint8_t>(total >> 8)};
  // A copy, because writeRaw() changes the iovecs as it advances.
  std::vector<iovec> iov(static_cast<size_t>(count) + 1);
  iov[0] = {prefix, 2};
  for (int i = 0; i < count; ++i) iov[static_cast<size_t>(i) + 1] = pieces[i];
  return writeRaw(iov.data(), iov.size());
}

bool TcpStream::writeRaw(iovec* iov, size_t count) {
  size_t idx = 0;
  while (idx < count) {
    msghdr msg{};
    msg.msg_iov = iov + idx;
    msg.msg_iovlen = std::min<size_t>(count - idx, 1024);
    // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE instead of an error.
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t left = static_cast<size_t>(n);
    // A short write is resumed where it stopped: with pieces of 2 and 10 bytes and 5 sent, the
    // first is skipped and the second goes on at offset 3 with 7 left.
    while (idx < count && left >= iov[idx].iov_len) {
      left -= iov[idx].iov_len;
      ++idx;
    }
    if (idx < count) {
      iov[idx].iov_base = static_cast<uint8_t*>(iov[idx].iov_base) + left;
      iov[idx].iov_len -= left;
    }
  }
  return true;
}

bool TcpStream::writeBatch(ByteView body) {
  iovec v{const_cast<uint8_t*>(body.data()), body.size()};
  return writeBatch(&v, 1);
}

// The descriptor stays open until the destructor, so its number cannot be reused under a thread
// still blocked on it.
void TcpStream::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

std::string TcpStream::peerAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  char host[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
  port = ntohs(a->sin6_port);
  // Brackets keep the address's own colons apart from the port, as in [::1]:7447.
  std::string out = "[";
  out += host;
  out += "]:";
  out += std::to_string(port);
  return out;
}

}  // namespace qz::varnelcore::zenoh

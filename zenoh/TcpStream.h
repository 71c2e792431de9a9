#pragma once
// A TCP connection carrying length-prefixed Zenoh batches (u16 little-endian
// length, then the body). Plain POSIX sockets; one reader and any number of
// writers (writers serialise among themselves).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/uio.h>

#include "zenoh/Bytes.h"
#include "zenoh/OpenFailure.h"

namespace qz::varnelcore::zenoh {

// Polled while a connect or a read waits; true gives the wait up. A thread
// that must not wait for a device (a quit) ends a connect this way.
using CancelCheck = std::function<bool()>;
constexpr std::chrono::milliseconds kCancelPoll{20};

class TcpStream {
 public:
  enum class ReadStatus { Batch, Closed, Timeout, Error, Cancelled };

  explicit TcpStream(int fd);
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // Resolves host (IPv4, IPv6 or name) and connects within the time-out. On a
  // failed connect (not a failed resolution) errno tells why (ECONNREFUSED,
  // ETIMEDOUT, EHOSTUNREACH ...); `failure`, when given, gets the kind.
  // `cancelled`, when given, is polled every kCancelPoll while the name is
  // resolved and the connect waits (failure Cancelled, errno ECANCELED).
  static std::unique_ptr<TcpStream> connect(const std::string& host, uint16_t port,
                                            std::chrono::milliseconds timeout, std::string* error,
                                            OpenFailure* failure = nullptr, const CancelCheck& cancelled = {});

  // Reads the next batch body; the view stays valid until the next call.
  // A negative time-out waits forever. `cancelled`, when given, is polled
  // every kCancelPoll while the read waits (a bounded read only).
  ReadStatus readBatch(ByteView& body, std::chrono::milliseconds timeout, const CancelCheck& cancelled = {});
  // Writes the length prefix and the concatenation of the given pieces as one batch.
  bool writeBatch(const iovec* pieces, int count);
  bool writeBatch(ByteView body);
  // Writes the pieces as they are (callers include the length prefixes).
  bool writeRaw(iovec* pieces, size_t count);
  // Wakes a blocked reader or writer; the peer sees end of stream.
  void shutdown();
  int fd() const { return fd_; }
  std::string peerAddress() const;

 private:
  int fd_;
  Bytes buf_;
  size_t begin_ = 0, end_ = 0;
};

}  // namespace qz::varnelcore::zenoh

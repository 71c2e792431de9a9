#pragma once
// One established Zenoh unicast session over a TCP stream, shared by the
// client session and the acceptor: Init/Open handshakes, Frame/Fragment
// sending with sequence numbers, reassembly of fragment trains (bounded),
// keep-alives at a quarter of our lease and the watchdog on the peer's lease.
//
// Threads: a reader thread (decodes batches and calls the message handler)
// and a keep-alive thread. close() may be called from any thread, including
// the handlers; join() waits for both threads unless it runs on one of them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "zenoh/Messages.h"
#include "zenoh/OpenFailure.h"
#include "zenoh/TcpStream.h"

namespace qz::varnelcore::zenoh {

struct HandshakeOptions {
  ZenohId zid;
  Role role = Role::Client;
  uint16_t batchSize = 65535;  // what we accept, prefix included
  uint64_t leaseMs = 10000;
  uint64_t patch = 1;
  std::chrono::milliseconds timeout{3000};
  CancelCheck cancelled;  // polled while the peer's answer is awaited (client side)
};

struct LinkParams {
  ZenohId ownZid, peerZid;
  Role peerRole = Role::Router;
  uint16_t batchSize = 65535;      // negotiated, prefix included
  uint64_t snModulus = 1u << 28;   // sequence numbers wrap here
  uint64_t txInitialSn = 0, rxInitialSn = 0;
  uint64_t ownLeaseMs = 10000, peerLeaseMs = 10000;
  uint64_t patch = 0;
};

// Client side: InitSyn, InitAck, OpenSyn (cookie echoed verbatim), OpenAck.
// A failure's kind goes to `failure`: TimedOut when the peer did not answer
// in time, Rejected when it refused or broke the handshake, Cancelled when
// `o.cancelled` gave the wait up.
std::optional<LinkParams> connectHandshake(TcpStream& s, const HandshakeOptions& o, std::string* error,
                                           OpenFailure* failure = nullptr);
// Acceptor side; answers a bad version or cookie with Close(INVALID).
std::optional<LinkParams> acceptHandshake(TcpStream& s, const HandshakeOptions& o, std::string* error);

uint64_t snModulusForResolution(uint8_t resolution);

class Transport : public std::enable_shared_from_this<Transport> {
 public:
  // Called on the reader thread; the message's views are valid during the call only.
  using MessageHandler = std::function<void(const NetworkMessage&)>;
  // Called once on the reader thread when the session has ended.
  using ClosedHandler = std::function<void(const std::string& why)>;

  static std::shared_ptr<Transport> create(std::unique_ptr<TcpStream> stream, const LinkParams& params,
                                           uint64_t maxMessageSize);
  ~Transport();

  void start(MessageHandler onMessage, ClosedHandler onClosed);
  // Sends one network message on the reliable channel (a Frame, or a Fragment
  // train when it does not fit one batch). False once the session is closed.
  bool send(const NetworkMessage& m);
  // Sends already encoded network messages, packing as many per Frame as fit.
  bool sendEncoded(const std::vector<Bytes>& messages);
  // Ends the session: sends Close(reason) when notifyPeer, then shuts the stream.
  void close(CloseReason reason = CloseReason::Generic, bool notifyPeer = true);
  void join();
  bool isOpen() const { return open_.load(); }
  bool onOwnThread() const;
  const LinkParams& params() const { return params_; }
  std::string peerAddress() const { return stream_->peerAddress(); }

  // Test hooks: write a raw batch body as it is; send only the first
  // fragments of a message; stop sending keep-alives.
  bool sendRawBatch(ByteView body);
  bool sendPartialForTest(const NetworkMessage& m, size_t fragments);
  void pauseKeepAlivesForTest(bool paused) { keepAlivePaused_ = paused; }
  // Fuzzing hook: runs one received batch body through the receive path
  // (sequence numbers, reassembly, decoding) on a transport that was not
  // started; false when the batch would close the session.
  bool processBatchForTest(ByteView body, const MessageHandler& onMessage);

 private:
  Transport(std::unique_ptr<TcpStream> stream, const LinkParams& params, uint64_t maxMessageSize);
  void readerLoop();
  void keepAliveLoop();
  // False on a protocol error (the caller closes the session).
  void handleBatch(ByteView body);
  bool acceptSn(bool reliable, uint64_t sn);
  bool sendLocked(const iovec* pieces, int count);
  bool sendImpl(const NetworkMessage& m, size_t maxFragments);
  bool sendSegmentsLocked(const std::vector<ByteView>& segments, size_t maxFragments);

  struct Reassembly {
    Bytes buffer;
    bool active = false;
    bool discarding = false;
    uint64_t expectedSn = 0;
  };

  std::unique_ptr<TcpStream> stream_;
  LinkParams params_;
  uint64_t maxMessageSize_;
  MessageHandler onMessage_;
  ClosedHandler onClosed_;
  std::atomic<bool> open_{true};
  std::string closeWhy_;

  std::mutex txMutex_;
  uint64_t txSnReliable_ = 0;
  std::atomic<int64_t> lastTxMs_{0};
  std::atomic<bool> keepAlivePaused_{false};

  uint64_t rxLast_[2] = {0, 0};  // [best effort, reliable]
  Reassembly reassembly_[2];

  std::mutex kaMutex_;
  std::condition_variable kaCv_;
  std::thread reader_, keepAlive_;
};

}  // namespace qz::varnelcore::zenoh

#pragma once
// The outgoing queue of one acceptor session and the thread that writes it.
// Publishers only queue, so a peer that stops reading holds up nobody but its
// own writer. Samples are dropped while the queue is at its bound (the
// "drop" congestion control of Zenoh samples); replies and declarations are
// always queued. stalledFor() tells how long samples have been dropped without
// the writer getting anything out, so the owner can close a stuck session.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "zenoh/Transport.h"

namespace qz::varnelcore::zenoh {

class AcceptorOutbox {
 public:
  // Runs on the writer thread; may block on the socket.
  using Action = std::function<void(Transport&)>;

  // blockWhenFull: a sample waits for room instead of being dropped (until the
  // writer gets something out or the outbox stops).
  AcceptorOutbox(std::shared_ptr<Transport> transport, size_t maxQueuedBytes, bool blockWhenFull = false);
  ~AcceptorOutbox();  // stop()
  AcceptorOutbox(const AcceptorOutbox&) = delete;
  AcceptorOutbox& operator=(const AcceptorOutbox&) = delete;

  // A sample of `bytes` bytes: false when dropped (queue full) or stopped.
  // An empty queue takes one sample of any size.
  bool postSample(size_t bytes, Action action);
  // A reply or declaration: queued whatever the bound; false once stopped.
  // onReaderThread: the caller is this session's reader thread, which may
  // write it at once when nothing is queued.
  bool post(size_t bytes, Action action, bool onReaderThread = false);

  // Zero unless samples are being dropped and nothing was written since the first drop.
  std::chrono::milliseconds stalledFor() const;
  uint64_t droppedSamples() const;
  // Waits until everything queued has been written (true) or the time is up.
  bool drain(std::chrono::milliseconds timeout);
  // Ends the writer thread; what is still queued is discarded. Idempotent.
  void stop();

 private:
  struct Item {
    size_t bytes;
    Action action;
  };
  bool enqueue(size_t bytes, Action action, bool droppable);
  void writerLoop();

  std::shared_ptr<Transport> transport_;
  const size_t maxQueuedBytes_;
  const bool blockWhenFull_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  size_t queuedBytes_ = 0;
  bool writing_ = false;
  int blocked_ = 0;   // publishers waiting for room
  int draining_ = 0;  // callers of drain()
  bool stopped_ = false;
  uint64_t dropped_ = 0;
  std::chrono::steady_clock::time_point stalledSince_{};  // epoch = not stalled
  std::once_flag joined_;
  std::thread writer_;
};

}  // namespace qz::varnelcore::zenoh

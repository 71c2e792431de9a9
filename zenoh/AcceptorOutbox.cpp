#include "zenoh/AcceptorOutbox.h"

namespace qz::varnelcore::zenoh {

using Clock = std::chrono::steady_clock;

AcceptorOutbox::AcceptorOutbox(std::shared_ptr<Transport> transport, size_t maxQueuedBytes, bool blockWhenFull)
    : transport_(std::move(transport)),
      maxQueuedBytes_(maxQueuedBytes),
      blockWhenFull_(blockWhenFull),
      writer_([this] { writerLoop(); }) {}

AcceptorOutbox::~AcceptorOutbox() { stop(); }

bool AcceptorOutbox::postSample(size_t bytes, Action action) { return enqueue(bytes, std::move(action), true); }

bool AcceptorOutbox::post(size_t bytes, Action action, bool onReaderThread) {
  // The session's own reader thread serves only this peer, so it may write
  // itself when nothing is queued or being written: a reply then skips the
  // hand-over to the writer. Order is kept: the writer waits meanwhile.
  if (onReaderThread) {
    std::unique_lock lk(mu_);
    if (!stopped_ && queue_.empty() && !writing_) {
      writing_ = true;
      lk.unlock();
      if (transport_->isOpen()) action(*transport_);
      action = nullptr;
      lk.lock();
      writing_ = false;
      stalledSince_ = {};
      if (!queue_.empty() || draining_ > 0) cv_.notify_all();  // else nobody waits for this
      return true;
    }
  }
  return enqueue(bytes, std::move(action), false);
}

bool AcceptorOutbox::enqueue(size_t bytes, Action action, bool droppable) {
  std::unique_lock lk(mu_);
  auto full = [&] { return !queue_.empty() && (bytes > maxQueuedBytes_ || queuedBytes_ > maxQueuedBytes_ - bytes); };
  if (droppable && !stopped_ && full()) {
    if (stalledSince_ == Clock::time_point{}) stalledSince_ = Clock::now();
    // The writer clears the stall mark on progress; a stuck session is closed by the owner.
    // A waiting publisher goes on once half the queue is out, not after every
    // item: one wake-up per half queue instead of one per sample.
    if (blockWhenFull_) {
      ++blocked_;
      cv_.wait(lk, [&] { return stopped_ || queue_.empty() || queuedBytes_ <= maxQueuedBytes_ / 2; });
      --blocked_;
    }
    if (!blockWhenFull_ || stopped_) {
      ++dropped_;
      return false;
    }
  }
  if (stopped_) return false;
  queue_.push_back({bytes, std::move(action)});
  queuedBytes_ += bytes;
  if (queue_.size() == 1) cv_.notify_all();  // the writer sleeps only on an empty queue
  return true;
}

std::chrono::milliseconds AcceptorOutbox::stalledFor() const {
  std::lock_guard lk(mu_);
  if (stalledSince_ == Clock::time_point{}) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stalledSince_);
}

uint64_t AcceptorOutbox::droppedSamples() const {
  std::lock_guard lk(mu_);
  return dropped_;
}

bool AcceptorOutbox::drain(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  ++draining_;
  const bool done = cv_.wait_for(lk, timeout, [&] { return stopped_ || (queue_.empty() && !writing_); }) && queue_.empty();
  --draining_;
  return done;
}

void AcceptorOutbox::stop() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  // A writer blocked on the socket returns once the transport is closed.
  std::call_once(joined_, [this] {
    if (writer_.get_id() == std::this_thread::get_id()) writer_.detach();
    else writer_.join();
  });
}

void AcceptorOutbox::writerLoop() {
  std::unique_lock lk(mu_);
  while (true) {
    cv_.wait(lk, [&] { return stopped_ || (!queue_.empty() && !writing_); });
    if (stopped_) break;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lk.unlock();
    if (transport_->isOpen()) item.action(*transport_);
    item.action = nullptr;  // frees the payload outside the lock
    lk.lock();
    writing_ = false;
    queuedBytes_ -= item.bytes;
    stalledSince_ = {};  // the peer took something: not stuck
    if (queue_.empty() || (blocked_ > 0 && queuedBytes_ <= maxQueuedBytes_ / 2)) cv_.notify_all();
  }
  queue_.clear();
  queuedBytes_ = 0;
}

}  // namespace qz::varnelcore::zenoh

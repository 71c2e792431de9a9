#include "zenoh/AcceptorOutbox.h"

namespace qz::varnelcore::zenoh {

using Clock = std::chrono::steady_clock;

AcceptorOutbox::AcceptorOutbox(std::shared_ptr<Transport> transport, size_t maxQueuedBytes)
    : transport_(std::move(transport)), maxQueuedBytes_(maxQueuedBytes), writer_([this] { writerLoop(); }) {}

AcceptorOutbox::~AcceptorOutbox() { stop(); }

bool AcceptorOutbox::postSample(size_t bytes, Action action) { return enqueue(bytes, std::move(action), true); }

bool AcceptorOutbox::post(size_t bytes, Action action) { return enqueue(bytes, std::move(action), false); }

bool AcceptorOutbox::enqueue(size_t bytes, Action action, bool droppable) {
  std::lock_guard lk(mu_);
  if (stopped_) return false;
  if (droppable && !queue_.empty() && (bytes > maxQueuedBytes_ || queuedBytes_ > maxQueuedBytes_ - bytes)) {
    ++dropped_;
    if (stalledSince_ == Clock::time_point{}) stalledSince_ = Clock::now();
    return false;
  }
  queue_.push_back({bytes, std::move(action)});
  queuedBytes_ += bytes;
  cv_.notify_all();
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
  return cv_.wait_for(lk, timeout, [&] { return stopped_ || (queue_.empty() && !writing_); }) && queue_.empty();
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
    cv_.wait(lk, [&] { return stopped_ || !queue_.empty(); });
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
    cv_.notify_all();
  }
  queue_.clear();
  queuedBytes_ = 0;
}

}  // namespace qz::varnelcore::zenoh

/*
 * Agrees a Zenoh session over a TcpStream and then carries network messages across it. The
 * handshake functions exchange Init and Open messages and return the LinkParams that fix batch
 * size, sequence numbers and leases for a Transport. After start(), a reader thread decodes
 * batches, filters them by sequence number, reassembles fragments and calls onMessage_, while a
 * second thread sends keep-alives when the link is idle. Senders share txMutex_, which also guards
 * the order of txSnReliable_. The first close() clears open_ and shuts the socket down; the reader
 * then wakes and reports the end through onClosed_.
 */
#include "zenoh/Transport.h"

#include <algorithm>
#include <random>

#include "zenoh/Codec.h"

namespace qz::varnelcore::zenoh {

namespace {

using Clock = std::chrono::steady_clock;
// Leaves at least 30 bytes of body per batch, so that a fragment header still has room for data
// behind it.
constexpr uint16_t kMinBatchSize = 32;
constexpr uint64_t kMinLeaseMs = 100;
constexpr uint64_t kMaxLeaseMs = 24ull * 3600 * 1000;

// A steady clock, so changes of the wall clock disturb neither leases nor keep-alives. The values
// only make sense compared with each other.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Two 32-bit draws, because the largest modulus has 63 bits. The moduli used here are powers of
// two, so the remainder favours no value.
uint64_t randomBelow(uint64_t modulus) {
  std::random_device rd;
  const uint64_t v = (static_cast<uint64_t>(rd()) << 32) | rd();
  return v % modulus;
}

// Sends one message as a batch of its own without taking a lock; the handshakes use it before a
// Transport shares the stream.
bool writeMessage(TcpStream& s, const auto& encode) {
  Bytes b;
  Writer w(b);
  encode(w);
  return s.writeBatch(b);
}

// Best effort: the result is ignored because the handshake fails either way.
void refuse(TcpStream& s, CloseReason reason) {
  writeMessage(s, [&](Writer& w) { encodeClose(w, {true, static_cast<uint8_t>(reason)}); });
}

// Reads one batch holding exactly one transport message of the expected kind.
// A read that ran out of time or was cancelled says so in `ended`.
template <class T>
std::optional<T> readHandshake(TcpStream& s, Clock::time_point deadline, std::string* error, const char* what,
                               OpenFailure* ended = nullptr, const CancelCheck& cancelled = {}) {
  auto fail = [&](const std::string& why) -> std::optional<T> {
    if (error) *error = why;
    return std::nullopt;
  };
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  ByteView body;
  // Held at zero or above, because readBatch() takes a negative time-out as waiting forever.
  switch (s.readBatch(body, std::max(left, std::chrono::milliseconds(0)), cancelled)) {
    case TcpStream::ReadStatus::Batch: break;
    case TcpStream::ReadStatus::Timeout:
      if (ended) *ended = OpenFailure::TimedOut;
      return fail(std::string("timed out waiting for ") + what);
    case TcpStream::ReadStatus::Cancelled:
      if (ended) *ended = OpenFailure::Cancelled;
      return fail(std::string("cancelled waiting for ") + what);
    // `ended` stays as the caller set it, so a lost connection is not reported as a time-out.
    default: return fail(std::string("connection closed before ") + what);
  }
  try {
    Reader r(body);
    TransportMessage m = decodeTransport(r);
    // Looked for before the expected type, so that the peer's own reason reaches the error text.
    if (auto* c = std::get_if<CloseMsg>(&m)) return fail("peer refused the session (reason " + std::to_string(c->reason) + ")");
    if (auto* t = std::get_if<T>(&m)) return *t;
    return fail(std::string("expected ") + what);
  } catch (const DecodeError& e) {
    return fail(std::string("malformed ") + what + ": " + e.what());
  }
}

// The size the start of a fragmented message declares for itself (its
// payload length runs past the chunk), or 0 when the start does not tell.
uint64_t declaredSize(ByteView firstChunk) {
  // Decoding is expected to fail here, since the chunk is only the start of a message; what counts
  // is how much the reader still wanted. A result of 0 lets the chunk pass, and the running size
  // check in handleBatch() still applies.
  Reader r(firstChunk);
  try {
    decodeNetwork(r);
  } catch (const DecodeError&) {
    return r.neededSize();
  }
  return 0;
}

// The peer's lease becomes the reader's time-out: an announced 0 turns into 100 ms, and a huge
// value into a day.
uint64_t clampLease(uint64_t ms) { return std::clamp(ms, kMinLeaseMs, kMaxLeaseMs); }

// A writer stuck on a peer that no longer reads must not hold up close().
bool tryLockFor(std::mutex& m, std::chrono::milliseconds limit) {
  // std::mutex has no timed lock, so it is tried every millisecond. After true the caller owns the
  // mutex and must unlock it.
  const auto end = Clock::now() + limit;
  while (!m.try_lock()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

// Only the low two bits count: resolution 2 gives 2^28 = 268435456. Each result is a power of two,
// which lets the rest of the code wrap numbers with the mask modulus - 1.
uint64_t snModulusForResolution(uint8_t resolution) {
  switch (resolution & 0x03) {
    case 0: return 1ull << 7;
    case 1: return 1ull << 14;
    case 2: return 1ull << 28;
    default: return 1ull << 63;
  }
}

namespace {

// Runs InitSyn, InitAck, OpenSyn, OpenAck; both reads share one deadline. `ended` changes only
// when a read times out or is cancelled.
std::optional<LinkParams> connectHandshakeSteps(TcpStream& s, const HandshakeOptions& o, std::string* error,
                                                OpenFailure& ended) {
  const auto deadline = Clock::now() + o.timeout;
  InitMsg syn;
  syn.role = o.role;
  syn.zid = o.zid;
  syn.batchSize = o.batchSize;
  syn.patch = o.patch;
  if (!writeMessage(s, [&](Writer& w) { encodeInit(w, syn); })) {
    if (error) *error = "cannot send InitSyn";
    return std::nullopt;
  }
  auto ack = readHandshake<InitMsg>(s, deadline, error, "InitAck", &ended, o.cancelled);
  if (!ack) return std::nullopt;
  // Syn and Ack decode to the same type, so the flag has to tell them apart.
  if (!ack->ack || ack->version != kProtocolVersion) {
    if (error) *error = "unsupported InitAck (version " + std::to_string(ack->version) + ")";
    return std::nullopt;
  }
  LinkParams p;
  p.ownZid = o.zid;
  p.peerZid = ack->zid;
  p.peerRole = ack->role;
  // The smaller side wins: 65535 here and 2048 there give 2048.
  p.batchSize = std::min(o.batchSize, ack->batchSize);
  p.snModulus = snModulusForResolution(ack->resolution);
  p.patch = std::min(o.patch, ack->patch);
  p.ownLeaseMs = o.leaseMs;
  if (p.batchSize < kMinBatchSize) {
    if (error) *error = "batch size too small";
    return std::nullopt;
  }
  const Bytes cookie(ack->cookie.begin(), ack->cookie.end());  // echoed verbatim
  OpenMsg open;
  open.leaseMs = o.leaseMs;
  // Kept in both places, because the Transport must start counting at the number announced here.
  open.initialSn = p.txInitialSn = randomBelow(p.snModulus);
  open.cookie = cookie;
  if (!writeMessage(s, [&](Writer& w) { encodeOpen(w, open); })) {
    if (error) *error = "cannot send OpenSyn";
    return std::nullopt;
  }
  auto openAck = readHandshake<OpenMsg>(s, deadline, error, "OpenAck", &ended, o.cancelled);
  if (!openAck) return std::nullopt;
  // acceptSn() compares numbers modulo snModulus, so a start outside that range cannot be used.
  if (!openAck->ack || openAck->initialSn >= p.snModulus) {
    if (error) *error = "invalid OpenAck";
    return std::nullopt;
  }
  p.peerLeaseMs = clampLease(openAck->leaseMs);
  p.rxInitialSn = openAck->initialSn;
  return p;
}

}  // namespace

std::optional<LinkParams> connectHandshake(TcpStream& s, const HandshakeOptions& o, std::string* error,
                                           OpenFailure* failure) {
  // The kind is told by what failed, not by the clock: a read's time-out is
  // rounded to whole milliseconds and may end just before the deadline.
  OpenFailure ended = OpenFailure::Rejected;
  // `ended` starts as Rejected, so every failure other than a time-out or a cancel is reported as
  // that, including a send that failed.
  auto link = connectHandshakeSteps(s, o, error, ended);
  if (failure) *failure = link ? OpenFailure::None : ended;
  return link;
}

// The router side of the exchange: it waits for InitSyn, answers, then waits for OpenSyn within
// the same deadline. Messages that arrive but do not fit are answered with Close before giving up.
std::optional<LinkParams> acceptHandshake(TcpStream& s, const HandshakeOptions& o, std::string* error) {
  const auto deadline = Clock::now() + o.timeout;
  auto syn = readHandshake<InitMsg>(s, deadline, error, "InitSyn");
  if (!syn) return std::nullopt;
  if (syn->ack || syn->version != kProtocolVersion) {
    refuse(s, CloseReason::Invalid);
    if (error) *error = "unsupported InitSyn";
    return std::nullopt;
  }
  LinkParams p;
  p.ownZid = o.zid;
  p.peerZid = syn->zid;
  p.peerRole = syn->role;
  p.batchSize = std::min(o.batchSize, syn->batchSize);
  // Both two-bit fields are capped at 2: an offered 0x0B (fields 3 and 2) is answered with 0x0A (2
  // and 2), while lower offers stay as they are.
  const uint8_t fsn = std::min<uint8_t>(syn->resolution & 0x03, 2);
  const uint8_t rid = std::min<uint8_t>((syn->resolution >> 2) & 0x03, 2);
  const uint8_t resolution = static_cast<uint8_t>(fsn | (rid << 2));
  p.snModulus = snModulusForResolution(resolution);
  p.patch = std::min(o.patch, syn->patch);
  p.ownLeaseMs = o.leaseMs;
  if (p.batchSize < kMinBatchSize) {
    refuse(s, CloseReason::Invalid);
    if (error) *error = "batch size too small";
    return std::nullopt;
  }
  // Random per connection; the peer has to return it in OpenSyn, which ties that message to this
  // InitAck.
  Bytes cookie(16);
  std::random_device rd;
  for (auto& b : cookie) b = static_cast<uint8_t>(rd());
  InitMsg ack;
  ack.ack = true;
  ack.role = o.role;
  ack.zid = o.zid;
  ack.resolution = resolution;
  // The agreed minimum is sent back, so the other side's own minimum comes to the same value.
  ack.batchSize = p.batchSize;
  ack.cookie = cookie;
  ack.patch = p.patch;
  if (!writeMessage(s, [&](Writer& w) { encodeInit(w, ack); })) return std::nullopt;
  auto open = readHandshake<OpenMsg>(s, deadline, error, "OpenSyn");
  if (!open) return std::nullopt;
  // This form of std::equal compares the lengths too, so a shortened or empty cookie fails.
  if (open->ack || !std::equal(open->cookie.begin(), open->cookie.end(), cookie.begin(), cookie.end()) ||
      open->initialSn >= p.snModulus) {
    refuse(s, CloseReason::Invalid);
    if (error) *error = "invalid OpenSyn (cookie or initial SN)";
    return std::nullopt;
  }
  p.peerLeaseMs = clampLease(open->leaseMs);
  p.rxInitialSn = open->initialSn;
  OpenMsg openAck;
  openAck.ack = true;
  openAck.leaseMs = o.leaseMs;
  openAck.initialSn = p.txInitialSn = randomBelow(p.snModulus);
  if (!writeMessage(s, [&](Writer& w) { encodeOpen(w, openAck); })) return std::nullopt;
  return p;
}

// ---- Transport ----

std::shared_ptr<Transport> Transport::create(std::unique_ptr<TcpStream> stream, const LinkParams& params,
                                             uint64_t maxMessageSize) {
  // Shared ownership is required: start() calls shared_from_this().
  return std::shared_ptr<Transport>(new Transport(std::move(stream), params, maxMessageSize));
}

Transport::Transport(std::unique_ptr<TcpStream> stream, const LinkParams& params, uint64_t maxMessageSize)
    : stream_(std::move(stream)), params_(params), maxMessageSize_(maxMessageSize) {
  txSnReliable_ = params_.txInitialSn;
  const uint64_t mask = params_.snModulus - 1;
  // One before the peer's first number, so that this number counts as new: a start of 0 with
  // modulus 2^28 stores 268435455, and 0 is then a gap of 1.
  rxLast_[0] = rxLast_[1] = (params_.rxInitialSn + mask) & mask;
  // The handshake has just been traffic, so the idle time starts now.
  lastTxMs_ = nowMs();
}

Transport::~Transport() {
  // Running threads hold references to this object, so the last one may be dropped on a thread of
  // its own; join() then detaches it.
  close(CloseReason::Generic, false);
  join();
}

// Call it once. The handlers are stored before the threads start, because the reader uses them
// without a lock.
void Transport::start(MessageHandler onMessage, ClosedHandler onClosed) {
  onMessage_ = std::move(onMessage);
  onClosed_ = std::move(onClosed);
  auto self = shared_from_this();
  reader_ = std::thread([self] { self->readerLoop(); });
  keepAlive_ = std::thread([self] { self->keepAliveLoop(); });
}

bool Transport::onOwnThread() const {
  const auto id = std::this_thread::get_id();
  return id == reader_.get_id() || id == keepAlive_.get_id();
}

// Can be called again, since a joined or detached thread is no longer joinable. A thread cannot
// join itself, hence the detach.
void Transport::join() {
  for (std::thread* t : {&reader_, &keepAlive_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) t->detach();  // the thread holds its own reference
    else t->join();
  }
}

void Transport::close(CloseReason reason, bool notifyPeer) {
  bool expected = true;
  // Only the first caller gets past this, so the teardown runs once even when both threads and the
  // owner close together.
  if (!open_.compare_exchange_strong(expected, false)) return;
  {
    std::lock_guard lk(kaMutex_);
    // A reason already noted, such as the peer's Close, is kept.
    if (closeWhy_.empty()) closeWhy_ = reason == CloseReason::Generic ? "closed" : "closed (reason " + std::to_string(static_cast<int>(reason)) + ")";
  }
  // Senders check open_ again under txMutex_, so once the lock is held here no message can follow
  // the Close. If a writer stays stuck for 200 ms, the Close is left out.
  if (notifyPeer && tryLockFor(txMutex_, std::chrono::milliseconds(200))) {
    uint8_t body[2] = {static_cast<uint8_t>(mid::kClose | 0x20), static_cast<uint8_t>(reason)};
    stream_->writeBatch(ByteView(body, 2));
    txMutex_.unlock();
  }
  // Must come after the Close has been written. It wakes a reader or writer blocked on the socket.
  stream_->shutdown();
  kaCv_.notify_all();
}

// The caller holds txMutex_. Only a successful write counts as traffic for the keep-alive timer.
bool Transport::sendLocked(const iovec* pieces, int count) {
  if (!stream_->writeBatch(pieces, count)) return false;
  lastTxMs_ = nowMs();
  return true;
}

// Moves neither the sequence number nor lastTxMs_.
bool Transport::sendRawBatch(ByteView body) {
  std::lock_guard lk(txMutex_);
  return open_ && stream_->writeBatch(body);
}

bool Transport::send(const NetworkMessage& m) { return sendImpl(m, SIZE_MAX); }

// Stops after that many fragments and leaves the peer with an unfinished message; one that fits a
// single frame is sent whole.
bool Transport::sendPartialForTest(const NetworkMessage& m, size_t fragments) { return sendImpl(m, fragments); }

// Encodes before taking the lock, so that a large message does not hold up other senders. The
// message's data must stay valid until this returns, because payloads are only referenced.
bool Transport::sendImpl(const NetworkMessage& m, size_t maxFragments) {
  if (!open_) return false;
  // Large payloads are referenced, not copied: the message is `enc` with the
  // external pieces spliced in at their offsets.
  Bytes enc;
  std::vector<ExternalPiece> pieces;
  Writer w(enc, &pieces);
  encodeNetwork(w, m);
  std::vector<ByteView> segments;
  size_t pos = 0;
  // Example: 30 encoded bytes with a 1000-byte piece at offset 20 become the segments 0-20, the
  // piece, and 20-30, 1030 bytes in all.
  for (const auto& p : pieces) {
    if (p.at > pos) segments.emplace_back(enc.data() + pos, p.at - pos);
    segments.push_back(p.data);
    pos = p.at;
  }
  if (enc.size() > pos) segments.emplace_back(enc.data() + pos, enc.size() - pos);

  bool ok;
  {
    std::lock_guard lk(txMutex_);
    // Checked again, because the session may have closed while this waited for the lock.
    if (!open_) return false;
    ok = sendSegmentsLocked(segments, maxFragments);
  }
  // A failed write may have stopped inside a batch, after which the peer can no longer find the
  // next one, so the session ends.
  if (!ok) {
    close(CloseReason::Generic, false);
    return false;
  }
  return true;
}

// The caller holds txMutex_. A message that fits goes out as one frame; otherwise it is cut into
// fragments, each a batch with its own consecutive sequence number.
bool Transport::sendSegmentsLocked(const std::vector<ByteView>& segments, size_t maxFragments) {
  size_t total = 0;
  for (const auto& sg : segments) total += sg.size();
  // The length prefix counts towards the agreed size: 65535 leaves 65533 for the body.
  const size_t maxBody = static_cast<size_t>(params_.batchSize) - 2;
  const uint64_t mask = params_.snModulus - 1;
  // Appends the iovecs of the next `len` bytes of the message.
  size_t segIdx = 0, segOff = 0;
  // segIdx and segOff persist between calls, so each call goes on where the last one stopped.
  // Asking for more than `total` altogether would run past the segments.
  auto appendRange = [&](std::vector<iovec>& iov, size_t len) {
    while (len > 0) {
      const ByteView& sg = segments[segIdx];
      const size_t take = std::min(len, sg.size() - segOff);
      if (take > 0) iov.push_back({const_cast<uint8_t*>(sg.data()) + segOff, take});
      len -= take;
      segOff += take;
      if (segOff == sg.size()) {
        ++segIdx;
        segOff = 0;
      }
    }
  };
  bool ok = true;
  Bytes hdr;
  Writer hw(hdr);
  encodeFrameHeader(hw, true, txSnReliable_);
  if (hdr.size() + total <= maxBody) {
    std::vector<iovec> iov{{hdr.data(), hdr.size()}};
    appendRange(iov, total);
    ok = sendLocked(iov.data(), static_cast<int>(iov.size()));
    txSnReliable_ = (txSnReliable_ + 1) & mask;
    return ok;
  }
  // A fragment train, written many batches per system call.
  constexpr size_t kGroup = 256;
  // Prefix and header of one fragment. The iovecs point into these, so `heads` has its full size
  // from the start and entries are reused only after the group is written.
  struct Head {
    uint8_t bytes[16];
    size_t size;
  };
  std::vector<Head> heads(kGroup);
  std::vector<iovec> iov;
  iov.reserve(kGroup * 4);
  size_t offset = 0, inGroup = 0;
  for (size_t n = 0; ok && offset < total && n < maxFragments; ++n) {
    hdr.clear();
    hdr.resize(2);  // length prefix, filled below
    encodeFragmentHeader(hw, true, true, txSnReliable_, n == 0);
    // Were each header 5 bytes, 200000 bytes with a body of 65533 would go as three chunks of
    // 65528 and one of 3416.
    const size_t chunk = std::min(maxBody - (hdr.size() - 2), total - offset);
    // Whether this is the last fragment depends on the header's length, so M is set while encoding
    // and taken back here. hdr[2] is the first byte after the prefix.
    if (offset + chunk == total) hdr[2] = static_cast<uint8_t>(hdr[2] & ~0x40);  // last: clear M
    const size_t body = hdr.size() - 2 + chunk;
    hdr[0] = static_cast<uint8_t>(body & 0xFF);
    hdr[1] = static_cast<uint8_t>(body >> 8);
    Head& h = heads[inGroup++];
    std::copy(hdr.begin(), hdr.end(), h.bytes);
    h.size = hdr.size();
    iov.push_back({h.bytes, h.size});
    appendRange(iov, chunk);
    txSnReliable_ = (txSnReliable_ + 1) & mask;
    offset += chunk;
    // Written when the group is full, at the end of the message, or at the fragment cap, so that
    // no gathered fragment is left behind.
    if (inGroup == kGroup || offset == total || n + 1 == maxFragments) {
      ok = stream_->writeRaw(iov.data(), iov.size());
      if (ok) lastTxMs_ = nowMs();
      iov.clear();
      inGroup = 0;
    }
  }
  return ok;
}

// Packs messages that are already encoded into shared frames, in their given order, with one
// sequence number per frame.
bool Transport::sendEncoded(const std::vector<Bytes>& messages) {
  if (!open_) return false;
  const size_t maxBody = static_cast<size_t>(params_.batchSize) - 2;
  const uint64_t mask = params_.snModulus - 1;
  bool ok = true;
  {
    std::lock_guard lk(txMutex_);
    if (!open_) return false;
    Bytes batch;
    Writer bw(batch);
    // The number advances only here, so a frame header that is encoded and then thrown away leaves
    // no gap.
    auto flush = [&] {
      if (batch.empty() || !ok) return;
      ok = stream_->writeBatch(batch);
      if (ok) lastTxMs_ = nowMs();
      txSnReliable_ = (txSnReliable_ + 1) & mask;
      batch.clear();
    };
    for (const Bytes& m : messages) {
      // With a body of 65533, messages of 40000 and 30000 bytes do not share a frame: the first is
      // flushed before the second is added.
      if (!batch.empty() && batch.size() + m.size() > maxBody) flush();
      if (batch.empty()) {
        encodeFrameHeader(bw, true, txSnReliable_);
        // Earlier messages were flushed above, so the order holds; the train's first fragment
        // takes the number this header would have used.
        if (batch.size() + m.size() > maxBody) {  // needs its own fragment train
          batch.clear();
          ok = ok && sendSegmentsLocked({ByteView(m)}, SIZE_MAX);
          continue;
        }
      }
      bw.raw(m);
    }
    flush();
  }
  if (!ok) close(CloseReason::Generic, false);
  return ok;
}

// Tells new numbers from old ones across the wrap. With modulus 128 and last 126, number 1 has gap
// 3 and is accepted, while 125 has gap 127, at least 64, and is dropped. Skipped numbers are
// tolerated.
bool Transport::acceptSn(bool reliable, uint64_t sn) {
  if (sn >= params_.snModulus) throw DecodeError("sequence number out of range");
  const uint64_t mask = params_.snModulus - 1;
  uint64_t& last = rxLast_[reliable ? 1 : 0];
  const uint64_t gap = (sn - last) & mask;
  if (gap == 0 || gap >= params_.snModulus / 2) return false;  // duplicate or old
  last = sn;
  return true;
}

void Transport::handleBatch(ByteView body) {
  Reader r(body);
  // open_ is checked for each message, so the rest of a batch is ignored once the session closes.
  while (!r.empty() && open_) {
    TransportMessage tm = decodeTransport(r);
    if (auto* f = std::get_if<FrameMsg>(&tm)) {
      if (!acceptSn(f->reliable, f->sn)) continue;
      for (const auto& m : f->messages) onMessage_(m);
    } else if (auto* g = std::get_if<FragmentMsg>(&tm)) {
      if (!acceptSn(g->reliable, g->sn)) continue;
      // Reliable and other traffic are numbered and reassembled separately, so their fragments may
      // interleave.
      Reassembly& ra = reassembly_[g->reliable ? 1 : 0];
      auto reset = [&ra] {
        ra.buffer.clear();
        ra.active = false;
      };
      if (g->drop) {
        reset();
        ra.discarding = false;
        continue;
      }
      // A new start replaces a message that was never finished.
      if (g->first) {
        reset();
        ra.active = true;
        ra.discarding = false;
      } else if (!ra.active) {
        if (ra.discarding) {
          if (!g->more) ra.discarding = false;
          continue;
        }
        if (params_.patch >= 1) continue;  // the start of this message was lost
        // Below patch 1 a missing first mark proves nothing, so whatever arrives while no message
        // is active is taken as the start.
        ra.active = true;
      } else if (g->sn != ra.expectedSn) {
        reset();
        continue;
      }
      ra.expectedSn = (g->sn + 1) & (params_.snModulus - 1);
      const uint64_t size = static_cast<uint64_t>(ra.buffer.size()) + g->chunk.size();
      // Checked before the bytes are stored. The declared size refuses an oversized message at its
      // first chunk instead of after buffering up to the bound.
      if (size > maxMessageSize_ || (ra.buffer.empty() && g->more && declaredSize(g->chunk) > maxMessageSize_)) {
        reset();
        ra.buffer.shrink_to_fit();
        ra.discarding = g->more;  // skip the rest of this train
        continue;
      }
      // Grown by doubling, but never past the bound.
      if (size > ra.buffer.capacity())
        ra.buffer.reserve(static_cast<size_t>(std::min(std::max<uint64_t>(size, 2 * ra.buffer.capacity()), maxMessageSize_)));
      ra.buffer.insert(ra.buffer.end(), g->chunk.begin(), g->chunk.end());
      if (!g->more) {
        ra.active = false;
        Reader mr(ra.buffer);
        // The message may point into ra.buffer, so the buffer is cleared only after onMessage_ has
        // returned.
        const NetworkMessage m = decodeNetwork(mr);
        onMessage_(m);
        ra.buffer.clear();
        // Memory of up to 16 MiB is kept for the next message; more than that is given back.
        if (ra.buffer.capacity() > (16u << 20)) ra.buffer.shrink_to_fit();
      }
    } else if (auto* c = std::get_if<CloseMsg>(&tm)) {
      {
        std::lock_guard lk(kaMutex_);
        // Set before close(), which fills in a reason only when there is none.
        closeWhy_ = "closed by peer (reason " + std::to_string(c->reason) + ")";
      }
      close(CloseReason::Generic, false);
      return;
    } else if (std::holds_alternative<InitMsg>(tm) || std::holds_alternative<OpenMsg>(tm)) {
      // Caught in readerLoop(), which closes with Invalid.
      throw DecodeError("handshake message on an open session");
    }
    // KeepAlive and OAM: the arrival itself is what counts.
  }
}

// Works without start(), on the caller's thread. False means malformed input or a batch that
// closed the session.
bool Transport::processBatchForTest(ByteView body, const MessageHandler& onMessage) {
  onMessage_ = onMessage;
  try {
    handleBatch(body);
  } catch (const DecodeError&) {
    return false;
  }
  return open_;
}

void Transport::readerLoop() {
  const auto lease = std::chrono::milliseconds(params_.peerLeaseMs);
  std::string why;
  while (open_) {
    ByteView body;
    // The peer's lease bounds the wait for each complete batch, so its keep-alives are enough to
    // hold the session open.
    const auto st = stream_->readBatch(body, lease);
    if (st == TcpStream::ReadStatus::Batch) {
      try {
        handleBatch(body);
      } catch (const DecodeError& e) {
        why = std::string("malformed batch: ") + e.what();
        close(CloseReason::Invalid, true);
      }
    } else if (st == TcpStream::ReadStatus::Timeout) {
      why = "lease expired";
      close(CloseReason::Expired, true);
    } else {
      // When open_ is already false, close() ended the read itself and closeWhy_ holds the real
      // reason.
      if (open_) why = "connection lost";
      close(CloseReason::Generic, false);
    }
  }
  {
    std::lock_guard lk(kaMutex_);
    // A reason found by this loop goes before the general one that close() noted.
    if (why.empty()) why = closeWhy_;
  }
  kaCv_.notify_all();
  // Reached however the loop ended, with no lock held, so the handler may call back into this
  // object.
  if (onClosed_) onClosed_(why);
  // Drop the handlers here: they may own the object that owns us.
  onMessage_ = nullptr;
  onClosed_ = nullptr;
}

void Transport::keepAliveLoop() {
  // An own lease of 10000 ms gives an interval of 2500 and a look every 1250, so an idle link
  // sends after roughly 2500 to 3750 ms, well within the lease.
  const int64_t interval = std::max<int64_t>(static_cast<int64_t>(params_.ownLeaseMs / 4), 10);
  std::unique_lock lk(kaMutex_);
  while (open_) {
    kaCv_.wait_for(lk, std::chrono::milliseconds(interval / 2));
    if (!open_) break;
    if (nowMs() - lastTxMs_ < interval || keepAlivePaused_) continue;
    // Released before writing, because close() and the reader need this mutex and a write can
    // block.
    lk.unlock();
    if (txMutex_.try_lock()) {  // a busy sender is traffic already
      const uint8_t ka = mid::kKeepAlive;
      iovec v{const_cast<uint8_t*>(&ka), 1};
      // Checked under txMutex_, so that no keep-alive follows a Close.
      if (open_) sendLocked(&v, 1);
      txMutex_.unlock();
    }
    lk.lock();
  }
}

}  // namespace qz::varnelcore::zenoh

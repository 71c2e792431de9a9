/*
 * Accepts TCP sessions from Zenoh peers, answers their queries and sends them publications. An
 * accept loop gives each connection a handshake thread, which creates a transport and an outbox
 * for the peer; the transport then calls back with each message, and onMessage routes it to the
 * handlers or into the peer's tables. What this side sends goes mostly through the peer's outbox.
 * One mutex, mu, guards the peer list, each peer's tables and our declarations, and is released
 * before handlers run, threads are joined or messages are queued. stop() unwinds in order: accept
 * loop, handshakes, then sessions.
 */
#include "zenoh/Acceptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zenoh/AcceptorOutbox.h"
#include "zenoh/Codec.h"
#include "zenoh/KeyExpr.h"
#include "zenoh/Transport.h"

namespace qz::varnelcore::zenoh {

namespace {

Bytes encodeMessage(const NetworkMessage& m) {
  Bytes enc;
  Writer w(enc);
  encodeNetwork(w, m);
  return enc;
}

// Queues already encoded messages (replies, declarations): never dropped.
bool postEncoded(AcceptorOutbox& out, std::vector<Bytes> messages, bool onReaderThread = false) {
  // The outbox is told the summed size of the batch, since the closure itself does not show how
  // many bytes it will send.
  size_t bytes = 0;
  for (const Bytes& m : messages) bytes += m.size();
  // Held by shared pointer so that copying the closure does not copy the messages.
  auto shared = std::make_shared<const std::vector<Bytes>>(std::move(messages));
  return out.post(bytes, [shared](Transport& t) { t.sendEncoded(*shared); }, onReaderThread);
}

// An interestId marks the declaration as an answer to that interest; without one it is an
// announcement made on our own account. The key is encoded before the return, so the view need not
// outlive the call.
Bytes encodeDeclaration(std::optional<uint64_t> interestId, DeclKind kind, uint64_t id, std::string_view key) {
  DeclareMsg d;
  d.interestId = interestId;
  d.kind = kind;
  d.id = id;
  d.key.suffix = key;
  return encodeMessage(d);
}

// Buffers for the copies of large publications, reused: fresh memory for
// every image or map block costs page faults; a few warm buffers do not.
class PayloadPool {
 public:
  // Copies the data into the smallest free buffer that can hold it. With 512 KiB and 1 MiB buffers
  // free, a 300 KiB payload takes the 512 KiB one and leaves the larger for larger data. Data
  // under 256 KiB does not search the pool at all.
  Bytes take(ByteView data) {
    Bytes b;
    if (data.size() >= kMinPooled) {
      std::lock_guard lk(mu_);
      auto best = free_.end();
      for (auto it = free_.begin(); it != free_.end(); ++it)
        if (it->capacity() >= data.size() && (best == free_.end() || it->capacity() < best->capacity())) best = it;
      if (best != free_.end()) {
        // Counted before the move, because afterwards the list entry no longer has its capacity.
        freeBytes_ -= best->capacity();
        b = std::move(*best);
        free_.erase(best);
      }
    }
    // assign keeps the capacity of a reused buffer, so it allocates only when none was found.
    b.assign(data.begin(), data.end());
    return b;
  }
  // Keeps a buffer only within both limits, 8 buffers and 16 MiB in total: with 15 MiB held, a
  // returned 2 MiB buffer is left to its owner to free. Capacity is what counts, since that is the
  // memory held.
  void give(Bytes&& b) {
    if (b.capacity() < kMinPooled) return;
    std::lock_guard lk(mu_);
    if (free_.size() >= kMaxBuffers || freeBytes_ + b.capacity() > kMaxBytes) return;
    freeBytes_ += b.capacity();
    free_.push_back(std::move(b));
  }

 private:
  static constexpr size_t kMinPooled = 256 * 1024, kMaxBuffers = 8, kMaxBytes = 16u << 20;
  std::mutex mu_;
  std::vector<Bytes> free_;
  size_t freeBytes_ = 0;
};

// One routed request. While the queryable handlers run on the reader thread,
// their answers are collected and then queued together (usually one batch:
// Responses + ResponseFinal); later answers are queued as they come. The
// mutex keeps the order of everything sent for the request.
struct RequestState {
  // Weak, so that a responder kept long after the session has ended does not keep the peer's queue
  // and transport alive.
  std::weak_ptr<AcceptorOutbox> outbox;
  std::weak_ptr<Transport> transport;
  uint64_t rid = 0;
  // Handlers that have not finished yet. With two handlers it goes 2, 1, 0, and the one that
  // brings it to 0 sends the final.
  std::atomic<int> remaining{0};
  std::mutex mu;
  bool deferring = true;
  std::vector<Bytes> pending;

  // While deferring, true only means that the outbox still exists, since nothing has been queued
  // yet. Encoding happens before the return, so the views in the message may end with the call.
  bool emit(const NetworkMessage& m) {
    std::lock_guard lk(mu);
    if (deferring) {
      pending.push_back(encodeMessage(m));
      return !outbox.expired();
    }
    auto out = outbox.lock();
    return out && postEncoded(*out, {encodeMessage(m)});
  }
  // On the session's reader thread, after the queryable handlers ran.
  void flush() {
    std::lock_guard lk(mu);
    // Switched under the same lock as the post below, so an answer from another thread either
    // joins the batch or is queued after it, not ahead of it.
    deferring = false;
    if (auto out = outbox.lock(); out && !pending.empty()) postEncoded(*out, std::move(pending), true);
    pending.clear();
  }
  void partDone() {
    if (--remaining == 0) emit(ResponseFinalMsg{rid});
  }
};

class ResponderImpl : public QueryResponder {
 public:
  explicit ResponderImpl(std::shared_ptr<RequestState> st) : st_(std::move(st)) {}
  // A handler that just drops its responder still counts as done; without this the peer would get
  // no final reply.
  ~ResponderImpl() override { finish(); }
  bool reply(std::string_view key, ByteView payload, const PutOptions& options) override {
    if (finished_) return false;
    ResponseMsg r;
    r.rid = st_->rid;
    r.key.suffix = key;
    PutBody put;
    put.payload = payload;
    put.encoding = options.encoding;
    if (options.attachment) put.attachment = ByteView(*options.attachment);
    r.body = ReplyBody{std::nullopt, put};
    return st_->emit(r);
  }
  bool replyError(ByteView payload, std::optional<Encoding> encoding) override {
    if (finished_) return false;
    ResponseMsg r;
    r.rid = st_->rid;
    // An error belongs to the request as a whole, so it is sent without a key.
    r.key.hasSuffix = false;
    ErrBody e;
    e.payload = payload;
    e.encoding = encoding;
    r.body = e;
    return st_->emit(r);
  }
  void finish() override {
    // The exchange lets only one caller through, so an explicit finish followed by the destructor
    // lowers the count once. A second decrement would send the final while another handler was
    // still answering.
    if (!finished_.exchange(true)) st_->partDone();
  }
  void closeLinkForTest() override {
    if (auto t = st_->transport.lock()) t->close(CloseReason::Generic, false);
  }

 private:
  std::shared_ptr<RequestState> st_;
  std::atomic<bool> finished_{false};
};

}  // namespace

struct Acceptor::Impl {
  AcceptorConfig config;
  ZenohId zid;
  int listenFd = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  std::unique_ptr<ScoutResponder> scoutResponder;
  std::shared_ptr<PayloadPool> payloads = std::make_shared<PayloadPool>();

  // A peer's standing interest in our future declarations.
  struct Interest {
    uint8_t options = 0;
    std::optional<std::string> restriction;  // none: every key
  };
  struct Peer {
    std::shared_ptr<Transport> transport;
    std::shared_ptr<AcceptorOutbox> outbox;
    std::map<uint64_t, std::string> subs;
    // From the key number a peer declared to the full text it stands for; read by resolve.
    std::unordered_map<uint64_t, std::string> remoteKeys;
    std::map<uint64_t, Interest> interests;
    bool alive = true;
    bool started = false;  // its transport's threads exist
  };
  // One type for both tables: a queryable leaves sampleHandler empty, a subscriber leaves
  // queryHandler empty.
  struct Entry {
    std::string key;
    QueryHandler queryHandler;
    SampleHandler sampleHandler;
  };

  mutable std::mutex mu;
  // Notified when a session starts or ends and when a peer's subscriptions change; the waitFor
  // functions sleep on it.
  mutable std::condition_variable cv;
  std::vector<std::shared_ptr<Peer>> peers;
  struct Handshake {
    std::thread thread;
    // Set by the thread as its last act, so a join after it reads true returns almost at once.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Handshake> handshakes;
  std::map<uint64_t, Entry> queryables, subscribers;
  // Shared by both tables, so a queryable and a subscriber do not get the same number.
  uint64_t nextId = 1;

  // Turns a key from the wire into full text: with number 7 declared as "robot/1", scope 7 and
  // suffix "/pose" give "robot/1/pose". Scope 0 means that the suffix is the whole key. Locks mu
  // itself, so it must not be called with mu held.
  std::optional<std::string> resolve(Peer& p, const WireExpr& k) {
    if (k.scope == 0) return std::string(k.suffix);
    if (!k.senderMapping) return std::nullopt;
    std::lock_guard lk(mu);
    auto it = p.remoteKeys.find(k.scope);
    if (it == p.remoteKeys.end()) return std::nullopt;
    return it->second + std::string(k.suffix);
  }

  // Joins finished handshake threads and ended sessions, so that a long-running
  // acceptor does not accumulate them.
  void prune() {
    std::vector<Handshake> finished;
    std::vector<std::shared_ptr<Peer>> dead;
    std::vector<std::shared_ptr<Transport>> stalled;
    {
      // Under the lock threads and peers are only sorted out; joining and closing wait until it is
      // released, because the handshake threads and the sessions' end callbacks take mu too.
      std::lock_guard lk(mu);
      for (auto it = handshakes.begin(); it != handshakes.end();) {
        if (it->done->load()) {
          finished.push_back(std::move(*it));
          it = handshakes.erase(it);
        } else {
          ++it;
        }
      }
      for (auto it = peers.begin(); it != peers.end();) {
        if (!(*it)->started) {
          ++it;
        } else if (!(*it)->alive) {
          // The copy in dead keeps the Peer alive until its transport has been joined. The
          // transport's callbacks hold a raw pointer to it, so it must not be freed earlier.
          dead.push_back(*it);
          it = peers.erase(it);
        } else {
          if ((*it)->outbox->stalledFor().count() >= static_cast<int64_t>((*it)->transport->params().peerLeaseMs))
            stalled.push_back((*it)->transport);
          ++it;
        }
      }
    }
    for (auto& h : finished) h.thread.join();
    // A peer that has taken nothing for its whole lease while its samples
    // were dropped is as good as gone; its writer is stuck, so no Close.
    for (auto& t : stalled) t->close(CloseReason::Expired, false);
    for (auto& p : dead) {
      p->transport->join();
      p->outbox->stop();
    }
  }

  void acceptLoop() {
    while (!stopping) {
      pollfd pfd{listenFd, POLLIN, 0};
      // The 100 ms limit bounds how long a stop request goes unseen, and lets prune run even when
      // nobody connects.
      const int rc = ::poll(&pfd, 1, 100);
      prune();
      if (rc <= 0) continue;
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The new thread is listed before mu is released, so stop(), which joins this loop first and
      // then takes the list, finds it.
      std::lock_guard lk(mu);
      if (stopping) {
        ::close(fd);
        break;
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      handshakes.push_back({std::thread([this, fd, done] {
                              establish(fd);
                              *done = true;
                            }),
                            done});
    }
  }

  // Runs on a thread of its own, so a peer that is slow to shake hands does not keep others from
  // being accepted. A failed handshake returns with no peer listed.
  void establish(int fd) {
    auto stream = std::make_unique<TcpStream>(fd);
    HandshakeOptions ho;
    ho.zid = zid;
    ho.role = config.role;
    ho.batchSize = config.batchSize;
    ho.leaseMs = config.leaseMs;
    ho.timeout = config.handshakeTimeout;
    auto params = acceptHandshake(*stream, ho, nullptr);
    if (!params) return;
    auto peer = std::make_shared<Peer>();
    peer->transport = Transport::create(std::move(stream), *params, config.maxMessageSize);
    peer->outbox = std::make_shared<AcceptorOutbox>(peer->transport, config.sendQueueBytes, config.blockWhenFull);
    // Listed before it starts, so that everything it serves also finds it
    // (closeSessions, publish); prune() leaves it alone until its threads exist.
    {
      std::lock_guard lk(mu);
      // stop() joins the handshake threads before it copies the peer list, so a peer is either
      // given up here or already started when stop() closes it.
      if (stopping) return;
      peers.push_back(peer);
    }
    // The callbacks get a raw pointer because a shared one would make the peer own its transport
    // and the transport own the peer.
    Peer* raw = peer.get();
    peer->transport->start([this, raw](const NetworkMessage& m) { onMessage(*raw, m); },
                           [this, raw](const std::string&) {
                             std::lock_guard lk(mu);
                             // Only marks the session as ended; prune() joins and removes it
                             // later, from the accept thread.
                             raw->alive = false;
                             raw->subs.clear();
                             cv.notify_all();
                           });
    std::lock_guard lk(mu);
    peer->started = true;
    cv.notify_all();
  }

  void onMessage(Peer& p, const NetworkMessage& m) {
    if (auto* d = std::get_if<DeclareMsg>(&m)) {
      onDeclare(p, *d);
    } else if (auto* push = std::get_if<PushMsg>(&m)) {
      onPush(p, *push);
    } else if (auto* req = std::get_if<RequestMsg>(&m)) {
      onRequest(p, *req);
    } else if (auto* i = std::get_if<InterestMsg>(&m)) {
      onInterest(p, *i);
    }
  }

  static constexpr uint8_t kInterestSubscribers = 0x02, kInterestQueryables = 0x04;

  // Withdrawals count like the declarations they undo: option 0x02 covers both Subscriber and
  // UndeclSubscriber, but not Queryable. A peer that was told of a subscriber thus also hears when
  // it goes.
  static bool interestCovers(const Interest& in, DeclKind kind, std::string_view key) {
    const bool subscriber = kind == DeclKind::Subscriber || kind == DeclKind::UndeclSubscriber;
    if (!(in.options & (subscriber ? kInterestSubscribers : kInterestQueryables))) return false;
    return !in.restriction || keyExprIntersects(*in.restriction, key);
  }

  // Current: our matching subscribers and queryables, marked with the
  // interest id, then the final. Future: remembered until the peer cancels.
  // A publisher that declared interest sends only when it sees a subscriber.
  void onInterest(Peer& p, const InterestMsg& i) {
    Interest in{i.options, std::nullopt};
    if (i.restriction) {
      auto key = resolve(p, *i.restriction);
      if (key) key = canonicalKeyExpr(*key);
      if (!key) {  // unknown scope: nothing of ours can match it
        if (i.mode & 1) postEncoded(*p.outbox, {encodeDeclaration(i.id, DeclKind::Final, 0, {})}, true);
        return;
      }
      in.restriction = *key;
    }
    std::vector<Bytes> out;
    {
      // One lock spans storing the interest and listing what exists. A declaration made at the
      // same moment is therefore either in the list or finds the interest when it is announced. It
      // may be sent twice, but it is not missed.
      std::lock_guard lk(mu);
      if (i.mode == 0) {
        p.interests.erase(i.id);
        return;
      }
      if ((i.mode & 2) && p.interests.size() < 4096) p.interests[i.id] = in;
      if (i.mode & 1) {
        for (auto [table, kind] : {std::pair{&subscribers, DeclKind::Subscriber}, std::pair{&queryables, DeclKind::Queryable}})
          for (auto& [id, e] : *table)
            if (interestCovers(in, kind, e.key)) out.push_back(encodeDeclaration(i.id, kind, id, e.key));
      }
    }
    if (i.mode & 1) {
      out.push_back(encodeDeclaration(i.id, DeclKind::Final, 0, {}));
      postEncoded(*p.outbox, std::move(out), true);
    }
  }

  // Tells every peer with a matching standing interest about a declaration of ours.
  void announce(DeclKind kind, uint64_t id, const std::string& key) {
    std::vector<std::shared_ptr<AcceptorOutbox>> targets;
    {
      std::lock_guard lk(mu);
      for (auto& p : peers) {
        if (!p->alive) continue;
        for (auto& [iid, in] : p->interests) {
          if (interestCovers(in, kind, key)) {
            targets.push_back(p->outbox);
            break;
          }
        }
      }
    }
    for (auto& o : targets) postEncoded(*o, {encodeDeclaration(std::nullopt, kind, id, key)});
  }

  void onDeclare(Peer& p, const DeclareMsg& d) {
    switch (d.kind) {
      case DeclKind::KeyExpr: {
        WireExpr k = d.key;
        k.senderMapping = false;
        auto full = resolve(p, k);
        // Number 0 is refused because resolve reads scope 0 as "no number used", so such an entry
        // could not be looked up.
        if (!full || d.id == 0) return;
        std::lock_guard lk(mu);
        if (p.remoteKeys.size() < 65536) p.remoteKeys[d.id] = *full;
        break;
      }
      case DeclKind::UndeclKeyExpr: {
        std::lock_guard lk(mu);
        p.remoteKeys.erase(d.id);
        break;
      }
      case DeclKind::Subscriber: {
        auto full = resolve(p, d.key);
        if (!full) return;
        // Stored in canonical form for the later matching; a key that has none is ignored. The
        // table is capped, so a peer cannot make it grow without limit.
        auto canon = canonicalKeyExpr(*full);
        if (!canon) return;
        std::lock_guard lk(mu);
        if (p.subs.size() < 65536) p.subs[d.id] = *canon;
        cv.notify_all();
        break;
      }
      case DeclKind::UndeclSubscriber: {
        std::lock_guard lk(mu);
        p.subs.erase(d.id);
        cv.notify_all();
        break;
      }
      default: break;
    }
  }

  void onPush(Peer& p, const PushMsg& push) {
    auto key = resolve(p, push.key);
    if (!key) return;
    // The handlers are copied out so that they run without mu and may themselves declare or
    // undeclare. One consequence is that a handler can still be called once just after it was
    // undeclared.
    std::vector<SampleHandler> targets;
    {
      std::lock_guard lk(mu);
      for (auto& [id, e] : subscribers)
        if (keyExprIntersects(e.key, *key)) targets.push_back(e.sampleHandler);
    }
    Sample s;
    s.key = *key;
    if (auto* put = std::get_if<PutBody>(&push.body)) {
      s.payload = put->payload;
      s.encoding = put->encoding.value_or(Encoding{});
      s.attachment = put->attachment;
    } else {
      s.isDelete = true;
    }
    for (auto& h : targets) {
      try {
        h(s);
      } catch (...) {
      }
    }
  }

  void onRequest(Peer& p, const RequestMsg& req) {
    auto state = std::make_shared<RequestState>();
    state->outbox = p.outbox;
    state->transport = p.transport;
    state->rid = req.rid;
    auto key = resolve(p, req.key);
    std::vector<QueryHandler> targets;
    if (key) {
      std::lock_guard lk(mu);
      for (auto& [id, e] : queryables)
        if (keyExprIntersects(e.key, *key)) targets.push_back(e.queryHandler);
    }
    if (targets.empty()) {
      // With an unresolved key or no matching queryable the peer still gets its final, so its
      // request ends now and not by time-out.
      postEncoded(*p.outbox, {encodeMessage(ResponseFinalMsg{req.rid})}, true);
      return;
    }
    IncomingQuery q;
    q.key = *key;
    if (req.query.parameters) q.parameters = std::string(*req.query.parameters);
    if (req.query.valuePayload) q.payload = Bytes(req.query.valuePayload->begin(), req.query.valuePayload->end());
    if (req.query.attachment) q.attachment = Bytes(req.query.attachment->begin(), req.query.attachment->end());
    q.timeoutMs = req.timeoutMs;
    // Set before the first handler runs. Counting up as they start would let a quick first handler
    // reach 0 and send the final ahead of the others' replies.
    state->remaining = static_cast<int>(targets.size());
    for (auto& h : targets) {
      // The loop's own reference ends with each pass, so a handler that kept none is finished by
      // then. If two handlers both reply at once, the batch is two responses and a final; if one
      // keeps its responder, its replies and the final follow later.
      auto responder = std::make_shared<ResponderImpl>(state);
      try {
        h(q, responder);
      } catch (...) {
        // Needed because a handler may have stored the responder before it threw.
        responder->finish();
      }
    }
    state->flush();
  }

  // The shared pointers keep each peer valid for the caller even if prune() drops it from the list
  // meanwhile.
  std::vector<std::shared_ptr<Peer>> livePeers() const {
    std::lock_guard lk(mu);
    std::vector<std::shared_ptr<Peer>> out;
    for (auto& p : peers)
      if (p->alive) out.push_back(p);
    return out;
  }

  std::vector<std::shared_ptr<Peer>> subscribedPeers(std::string_view key) const {
    std::lock_guard lk(mu);
    std::vector<std::shared_ptr<Peer>> out;
    for (auto& p : peers) {
      if (!p->alive) continue;
      for (auto& [id, k] : p->subs) {
        if (keyExprIntersects(k, key)) {
          out.push_back(p);
          break;
        }
      }
    }
    return out;
  }

  // Lets the writers send what is queued (bounded: a stuck peer does not hold us up).
  static void drain(const std::vector<std::shared_ptr<Peer>>& ps, std::chrono::milliseconds budget) {
    // The budget is shared, not per peer: with 300 ms in all, a first peer that takes 200 ms
    // leaves 100 ms for the rest.
    const auto end = std::chrono::steady_clock::now() + budget;
    for (auto& p : ps) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      p->outbox->drain(left);
    }
  }
};

std::unique_ptr<Acceptor> Acceptor::start(const AcceptorConfig& config, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Acceptor> {
    if (error) *error = why;
    return nullptr;
  };
  auto impl = std::make_shared<Impl>();
  impl->config = config;
  impl->zid = config.zid.value_or(ZenohId::random());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(config.port);
  // Accepts only a dotted address; a host name such as "localhost" is refused, as no lookup is
  // made.
  if (::inet_pton(AF_INET, config.host.c_str(), &addr.sin_addr) != 1) return fail("acceptor needs an IPv4 address");
  impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listenFd < 0) return fail("socket failed");
  int one = 1;
  ::setsockopt(impl->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(impl->listenFd, 16) != 0) {
    ::close(impl->listenFd);
    return fail("cannot listen on " + config.host + ":" + std::to_string(config.port));
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Read back from the socket because config.port may be 0, in which case the system chose the
  // port. locator() uses this value, so it must be set before the scouting part below.
  impl->port = ntohs(addr.sin_port);
  std::unique_ptr<Acceptor> acc(new Acceptor());
  acc->impl_ = impl;
  if (config.scouting) {
    ScoutResponderConfig sc = *config.scouting;
    // Role and id are taken from the acceptor whatever the scouting configuration says, so that
    // what is advertised agrees with what the handshake presents.
    sc.role = config.role;
    sc.zid = impl->zid;
    if (sc.locators.empty()) sc.locators.push_back(acc->locator());
    impl->scoutResponder = ScoutResponder::start(sc, error);
    if (!impl->scoutResponder) {
      // The accept thread does not exist yet; stop() checks for that and then closes the listening
      // socket.
      acc->stop();
      return nullptr;
    }
  }
  Impl* raw = impl.get();
  // The raw pointer stays valid because stop(), which the destructor calls, joins this thread
  // before the Acceptor lets go of impl_.
  impl->acceptThread = std::thread([raw] { raw->acceptLoop(); });
  return acc;
}

Acceptor::~Acceptor() { stop(); }

void Acceptor::stop() {
  if (!impl_) return;
  Impl& i = *impl_;
  // Makes a later call harmless, such as the destructor's after an explicit stop(). The flag also
  // ends the accept loop.
  if (i.stopping.exchange(true)) return;
  // First, because this thread alone adds handshakes; once it is gone the list swapped out below
  // is complete.
  if (i.acceptThread.joinable()) i.acceptThread.join();
  std::vector<Impl::Handshake> hs;
  {
    std::lock_guard lk(i.mu);
    hs.swap(i.handshakes);
  }
  // Joined without mu, which establish() needs to finish. After this no new peer can be added.
  for (auto& h : hs) h.thread.join();
  std::vector<std::shared_ptr<Impl::Peer>> peers;
  {
    std::lock_guard lk(i.mu);
    peers = i.peers;
  }
  // Gives queued messages up to 300 ms to leave before the transports are closed.
  Impl::drain(peers, std::chrono::milliseconds(300));
  for (auto& p : peers) {
    p->transport->close(CloseReason::Generic, true);
    p->transport->join();
    p->outbox->stop();
  }
  i.scoutResponder.reset();
  // Closed only after the accept thread has ended, so that it cannot poll a descriptor number that
  // has since been reused.
  if (i.listenFd >= 0) ::close(i.listenFd);
  i.listenFd = -1;
}

uint16_t Acceptor::port() const { return impl_->port; }
std::string Acceptor::locator() const { return "tcp/" + impl_->config.host + ":" + std::to_string(impl_->port); }
const ZenohId& Acceptor::zid() const { return impl_->zid; }

// The entry is stored before it is announced, so a peer that queries as soon as it hears of it
// finds the handler. A key without a canonical form is used as given.
uint64_t Acceptor::declareQueryable(std::string_view keyExpr, QueryHandler handler) {
  const std::string key = canonicalKeyExpr(keyExpr).value_or(std::string(keyExpr));
  uint64_t id;
  {
    std::lock_guard lk(impl_->mu);
    id = impl_->nextId++;
    impl_->queryables[id] = {key, std::move(handler), {}};
  }
  impl_->announce(DeclKind::Queryable, id, key);
  return id;
}

void Acceptor::undeclareQueryable(uint64_t id) {
  std::string key;
  {
    std::lock_guard lk(impl_->mu);
    auto it = impl_->queryables.find(id);
    if (it == impl_->queryables.end()) return;
    // Copied out before the erase, since the announcement needs the key after the entry is gone.
    // An unknown id returns without telling anyone.
    key = it->second.key;
    impl_->queryables.erase(it);
  }
  impl_->announce(DeclKind::UndeclQueryable, id, key);
}

uint64_t Acceptor::declareSubscriber(std::string_view keyExpr, SampleHandler handler) {
  const std::string key = canonicalKeyExpr(keyExpr).value_or(std::string(keyExpr));
  uint64_t id;
  {
    std::lock_guard lk(impl_->mu);
    id = impl_->nextId++;
    impl_->subscribers[id] = {key, {}, std::move(handler)};
  }
  impl_->announce(DeclKind::Subscriber, id, key);
  return id;
}

void Acceptor::undeclareSubscriber(uint64_t id) {
  std::string key;
  {
    std::lock_guard lk(impl_->mu);
    auto it = impl_->subscribers.find(id);
    if (it == impl_->subscribers.end()) return;
    key = it->second.key;
    impl_->subscribers.erase(it);
  }
  impl_->announce(DeclKind::UndeclSubscriber, id, key);
}

namespace {
// A publication that owns its bytes while it waits in the session queues.
struct QueuedPush {
  // Must stay declared before payload: members are initialised in this order, and payload is taken
  // from the pool.
  std::shared_ptr<PayloadPool> pool;
  std::string key;
  Bytes payload;
  PutOptions options;
  std::string schema;  // options.encoding's schema points here

  QueuedPush(std::shared_ptr<PayloadPool> pl, std::string_view k, ByteView p, const PutOptions& o)
      : pool(std::move(pl)), key(k), payload(pool->take(p)), options(o) {
    if (options.encoding && options.encoding->schema) {
      schema = std::string(*options.encoding->schema);
      // The copied options still view the caller's schema text, which may be gone by the time the
      // message is sent, so the view is moved to our own copy.
      options.encoding->schema = std::string_view(schema);
    }
  }
  // Runs when the last outbox has let go of the publication, and only then can the buffer be
  // reused.
  ~QueuedPush() { pool->give(std::move(payload)); }
  // A copy's schema view would still point into the original's string, and would dangle once that
  // was destroyed.
  QueuedPush(const QueuedPush&) = delete;
  QueuedPush& operator=(const QueuedPush&) = delete;
};

PushMsg makePush(std::string_view key, ByteView payload, const PutOptions& options) {
  PushMsg push;
  push.key.suffix = key;
  PutBody put;
  put.payload = payload;
  put.encoding = options.encoding;
  if (options.attachment) put.attachment = ByteView(*options.attachment);
  push.body = put;
  return push;
}
}  // namespace

// Returns how many outboxes took the sample, not how many peers received it. With no subscribed
// peer nothing is copied. Otherwise one copy serves them all: a 5 MiB image for three peers is
// held once, and freed or pooled after the last send.
size_t Acceptor::publish(std::string_view key, ByteView payload, const PutOptions& options) {
  const auto targets = impl_->subscribedPeers(key);
  if (targets.empty()) return 0;
  auto queued = std::make_shared<const QueuedPush>(impl_->payloads, key, payload, options);
  // Each queue is charged the full size although the bytes are shared: a 4-byte key, 1000 bytes of
  // payload and a 20-byte attachment count as 1024.
  const size_t bytes = key.size() + payload.size() + (options.attachment ? options.attachment->size() : 0);
  size_t n = 0;
  for (auto& p : targets) {
    if (p->outbox->postSample(bytes, [queued](Transport& t) { t.send(makePush(queued->key, queued->payload, queued->options)); }))
      ++n;
  }
  return n;
}

size_t Acceptor::sessionCount() const { return impl_->livePeers().size(); }

// Counts peers, not subscriptions: one peer with two matching subscriptions counts as 1.
size_t Acceptor::subscriberCount(std::string_view keyExpr) const { return impl_->subscribedPeers(keyExpr).size(); }

bool Acceptor::waitForSubscribers(std::string_view keyExpr, size_t count, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lk(impl_->mu);
  while (true) {
    // subscriberCount locks mu itself, so holding it across the call would deadlock.
    lk.unlock();
    const size_t n = subscriberCount(keyExpr);
    lk.lock();
    if (n >= count) return true;
    if (impl_->cv.wait_until(lk, end) == std::cv_status::timeout) {
      lk.unlock();
      // Counted once more after the time-out, so the answer reflects the state at the end and not
      // the one before the wait.
      return subscriberCount(keyExpr) >= count;
    }
  }
}

bool Acceptor::waitForSessions(size_t count, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (sessionCount() < count) {
    // Tested after the count, so a time-out of 0 still succeeds when enough sessions are there
    // already.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::unique_lock lk(impl_->mu);
    // Wakes at least every 10 ms to count again, so it does not depend on catching each
    // notification.
    impl_->cv.wait_for(lk, std::chrono::milliseconds(10));
  }
  return true;
}

// Ends the present sessions but leaves the listener running, so peers can connect again. The
// closed ones are joined later by prune().
void Acceptor::closeSessions(bool notifyPeer) {
  const auto ps = impl_->livePeers();
  if (notifyPeer) Impl::drain(ps, std::chrono::milliseconds(300));  // an orderly close comes after what was queued
  for (auto& p : ps) p->transport->close(CloseReason::Generic, notifyPeer);
}

// The test hooks go through the queues too, so they keep their order with publications.
void Acceptor::sendRawBatchForTest(ByteView body) {
  auto bytes = std::make_shared<const Bytes>(body.begin(), body.end());
  for (auto& p : impl_->livePeers()) p->outbox->post(bytes->size(), [bytes](Transport& t) { t.sendRawBatch(*bytes); });
}

void Acceptor::publishPartialForTest(std::string_view key, ByteView payload, size_t fragments) {
  auto queued = std::make_shared<const QueuedPush>(impl_->payloads, key, payload, PutOptions{});
  // Goes to every live peer, whether or not it has subscribed to the key, unlike publish.
  for (auto& p : impl_->livePeers())
    p->outbox->post(payload.size(), [queued, fragments](Transport& t) {
      t.sendPartialForTest(makePush(queued->key, queued->payload, queued->options), fragments);
    });
}

void Acceptor::pauseKeepAlivesForTest(bool paused) {
  for (auto& p : impl_->livePeers()) p->transport->pauseKeepAlivesForTest(paused);
}

}  // namespace qz::varnelcore::zenoh

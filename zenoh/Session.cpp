#include "zenoh/Session.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "zenoh/KeyExpr.h"
#include "zenoh/Locator.h"
#include "zenoh/Transport.h"

namespace qz::varnelcore::zenoh {

namespace {
using Clock = std::chrono::steady_clock;
// Bound on the bytes of key expressions a peer may declare to us.
constexpr size_t kMaxRemoteKeyBytes = 16u << 20;

std::mutex endStepHookMutex;
std::function<void(Session::EndStep)> endStepHook;  // under endStepHookMutex

void runEndStepHook(Session::EndStep step) {
  std::function<void(Session::EndStep)> hook;
  {
    std::lock_guard lk(endStepHookMutex);
    hook = endStepHook;
  }
  if (hook) hook(step);
}
}  // namespace

struct Session::Core : std::enable_shared_from_this<Session::Core> {
  SessionConfig config;
  ZenohId zid;
  std::string endpoint;
  LinkParams params;
  std::shared_ptr<Transport> transport;

  // Key expressions the peer declared (its ids).
  std::mutex keysMutex;
  std::unordered_map<uint64_t, std::string> remoteKeys;
  size_t remoteKeyBytes = 0;

  struct Sub {
    SubscriberId id = 0;
    std::string key;
    SampleHandler handler;
    bool alive = true;
    int inFlight = 0;
  };
  std::mutex subsMutex;
  std::condition_variable subsCv;
  std::map<SubscriberId, std::shared_ptr<Sub>> subs;
  SubscriberId nextSubId = 1;

  struct PendingGet {
    ReplyHandler onReply;
    DroppedHandler onDropped;
    Clock::time_point deadline;
    int inFlight = 0;
  };
  std::mutex getsMutex;
  std::condition_variable getsCv;      // wakes the timer thread
  std::condition_variable inFlightCv;  // a reply callback finished
  Clock::time_point timerWake = Clock::time_point::max();  // when the timer next looks
  std::map<uint64_t, std::shared_ptr<PendingGet>> gets;
  uint64_t nextRid = 1;
  // The end runs in two steps: `ending` refuses new gets and takes the
  // pending ones; `closed` (what isOpen() reads) follows once their dropped
  // handlers, and those the timer was running, have returned.
  bool ending = false;   // under getsMutex
  bool closed = false;   // under getsMutex
  int timerDropping = 0;  // expired gets whose dropped handler the timer has yet to finish; under getsMutex
  bool stopTimer = false;
  std::string closeWhy;  // under getsMutex; set when the end begins
  std::function<void(const std::string&)> onEnd;  // under getsMutex
  std::thread timer;
  std::thread::id timerId;
  std::mutex closeMutex;  // serialises joining the threads

  ~Core() {
    // Normally joined by close(); when the last owner is the timer itself it ends alone.
    if (timer.joinable()) {
      if (timer.get_id() == std::this_thread::get_id()) timer.detach();
      else timer.join();
    }
  }

  // ---- key resolution ----
  std::optional<std::string> resolve(const WireExpr& k) {
    if (k.scope == 0) return std::string(k.suffix);
    if (!k.senderMapping) return std::nullopt;  // we never declare key expressions ourselves
    std::lock_guard lk(keysMutex);
    auto it = remoteKeys.find(k.scope);
    if (it == remoteKeys.end()) return std::nullopt;
    return it->second + std::string(k.suffix);
  }

  // ---- reader thread ----
  void onMessage(const NetworkMessage& m) {
    if (auto* p = std::get_if<PushMsg>(&m)) onPush(*p);
    else if (auto* r = std::get_if<ResponseMsg>(&m)) onResponse(*r);
    else if (auto* f = std::get_if<ResponseFinalMsg>(&m)) finishGet(f->rid);
    else if (auto* d = std::get_if<DeclareMsg>(&m)) onDeclare(*d);
    else if (auto* q = std::get_if<RequestMsg>(&m)) transport->send(ResponseFinalMsg{q->rid});  // no queryables here
    else if (auto* i = std::get_if<InterestMsg>(&m)) {
      if (i->mode == 1 || i->mode == 3) {  // we declare nothing the peer could be interested in
        DeclareMsg fin;
        fin.interestId = i->id;
        fin.kind = DeclKind::Final;
        transport->send(fin);
      }
    }
  }

  void onDeclare(const DeclareMsg& d) {
    if (d.kind == DeclKind::KeyExpr) {
      if (d.id == 0) return;
      WireExpr k = d.key;
      k.senderMapping = false;  // the scope of a DeclKeyExpr is one of our ids
      auto full = resolve(k);
      if (!full) return;
      std::lock_guard lk(keysMutex);
      auto& slot = remoteKeys[d.id];
      if (remoteKeyBytes - slot.size() + full->size() > kMaxRemoteKeyBytes) return;
      remoteKeyBytes = remoteKeyBytes - slot.size() + full->size();
      slot = std::move(*full);
    } else if (d.kind == DeclKind::UndeclKeyExpr) {
      std::lock_guard lk(keysMutex);
      auto it = remoteKeys.find(d.id);
      if (it != remoteKeys.end()) {
        remoteKeyBytes -= it->second.size();
        remoteKeys.erase(it);
      }
    }
    // Other declarations (subscribers, queryables, tokens, finals) need no action.
  }

  void onPush(const PushMsg& p) {
    auto key = resolve(p.key);
    if (!key) return;
    std::vector<std::shared_ptr<Sub>> targets;
    {
      std::lock_guard lk(subsMutex);
      for (auto& [id, s] : subs) {
        if (s->alive && keyExprIntersects(s->key, *key)) {
          ++s->inFlight;
          targets.push_back(s);
        }
      }
    }
    if (targets.empty()) return;
    Sample smp;
    smp.key = *key;
    if (auto* put = std::get_if<PutBody>(&p.body)) {
      smp.payload = put->payload;
      smp.encoding = put->encoding.value_or(Encoding{});
      smp.attachment = put->attachment;
    } else {
      smp.isDelete = true;
      smp.attachment = std::get<DelBody>(p.body).attachment;
    }
    for (auto& s : targets) {
      bool alive;
      {
        std::lock_guard lk(subsMutex);
        alive = s->alive;
      }
      if (alive) {
        try {
          s->handler(smp);
        } catch (...) {
          // a failing handler only loses its own sample
        }
      }
      std::lock_guard lk(subsMutex);
      --s->inFlight;
    }
    subsCv.notify_all();
  }

  void onResponse(const ResponseMsg& r) {
    std::shared_ptr<PendingGet> g;
    {
      std::lock_guard lk(getsMutex);
      auto it = gets.find(r.rid);
      if (it == gets.end()) return;
      g = it->second;
      ++g->inFlight;
    }
    auto key = resolve(r.key);
    Reply rep;
    rep.key = key ? std::string_view(*key) : std::string_view();
    if (auto* body = std::get_if<ReplyBody>(&r.body)) {
      if (auto* put = std::get_if<PutBody>(&body->data)) {
        rep.payload = put->payload;
        rep.encoding = put->encoding.value_or(Encoding{});
        rep.attachment = put->attachment;
      } else {
        rep.attachment = std::get<DelBody>(body->data).attachment;
      }
    } else {
      const auto& err = std::get<ErrBody>(r.body);
      rep.ok = false;
      rep.payload = err.payload;
      rep.encoding = err.encoding.value_or(Encoding{});
    }
    try {
      g->onReply(rep);
    } catch (...) {
    }
    {
      std::lock_guard lk(getsMutex);
      --g->inFlight;
    }
    inFlightCv.notify_all();
  }

  void finishGet(uint64_t rid) {
    std::shared_ptr<PendingGet> g;
    {
      std::lock_guard lk(getsMutex);
      auto it = gets.find(rid);
      if (it == gets.end()) return;
      g = it->second;
      gets.erase(it);
    }
    callDropped(*g);
  }

  static void callDropped(PendingGet& g) {
    if (!g.onDropped) return;
    try {
      g.onDropped();
    } catch (...) {
    }
  }

  // On the reader thread, once the transport has ended. The session reads as
  // closed only after every pending get was dropped, so an owner that sees
  // isOpen() == false knows that no dropped handler is still to come.
  void onClosed(const std::string& why) {
    std::map<uint64_t, std::shared_ptr<PendingGet>> pending;
    {
      std::lock_guard lk(getsMutex);
      ending = true;
      closeWhy = why.empty() ? "closed" : why;
      pending.swap(gets);
      getsCv.notify_all();
    }
    runEndStepHook(Session::EndStep::BeforeDropping);
    for (auto& [rid, g] : pending) callDropped(*g);
    runEndStepHook(Session::EndStep::AfterDropping);
    std::function<void(const std::string&)> tell;
    std::string reason;
    {
      // The timer never waits for this thread while it drops, so this wait ends.
      std::unique_lock lk(getsMutex);
      inFlightCv.wait(lk, [&] { return timerDropping == 0; });
      closed = true;
      reason = closeWhy;
      tell.swap(onEnd);
    }
    if (tell) {
      try {
        tell(reason);
      } catch (...) {
      }
    }
  }

  // ---- timer thread: get time-outs ----
  void timerLoop() {
    std::unique_lock lk(getsMutex);
    while (!stopTimer) {
      auto next = Clock::time_point::max();
      for (auto& [rid, g] : gets) next = std::min(next, g->deadline);
      timerWake = next;
      if (next == Clock::time_point::max()) getsCv.wait(lk);
      else getsCv.wait_until(lk, next);
      timerWake = Clock::time_point::min();  // busy: new gets need no wake-up
      const auto now = Clock::now();
      std::vector<std::shared_ptr<PendingGet>> expired;
      for (auto it = gets.begin(); it != gets.end();) {
        if (it->second->deadline <= now) {
          expired.push_back(it->second);
          it = gets.erase(it);
        } else {
          ++it;
        }
      }
      timerDropping += static_cast<int>(expired.size());
      for (auto& g : expired) {
        inFlightCv.wait(lk, [&] { return g->inFlight == 0; });  // a reply being delivered finishes first
        lk.unlock();
        callDropped(*g);
        lk.lock();
        --timerDropping;
        inFlightCv.notify_all();  // the session's end may wait for this drop
      }
    }
  }
};

Session::Session(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Session::~Session() { close(); }

std::unique_ptr<Session> Session::open(const SessionConfig& config, std::string* error, OpenFailure* failure) {
  std::string errors;
  OpenFailure worst = config.endpoints.empty() ? OpenFailure::NoEndpoint : OpenFailure::None;
  HandshakeOptions ho;
  ho.zid = config.zid.value_or(ZenohId::random());
  ho.role = Role::Client;
  ho.batchSize = config.batchSize;
  ho.leaseMs = config.leaseMs;
  ho.timeout = config.connectTimeout;
  ho.cancelled = config.cancelled;
  for (const auto& ep : config.endpoints) {
    if (config.cancelled && config.cancelled()) {
      worst = OpenFailure::Cancelled;
      errors += (errors.empty() ? "" : "; ") + std::string("cancelled");
      break;
    }
    std::string why;
    OpenFailure kind = OpenFailure::UnsupportedTransport;
    auto loc = parseLocatorText(ep);
    if (!loc) why = "not a locator";
    else if (loc->protocol != "tcp") why = "unsupported protocol " + loc->protocol;
    std::unique_ptr<TcpStream> stream;
    std::optional<LinkParams> params;
    const auto start = Clock::now();
    if (why.empty()) stream = TcpStream::connect(loc->host, loc->port, config.connectTimeout, &why, &kind, config.cancelled);
    if (stream) {
      ho.timeout = std::max(std::chrono::milliseconds(1), config.connectTimeout -
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
      params = connectHandshake(*stream, ho, &why, &kind);
    }
    if (!params) {
      worst = furthest(worst, kind);
      errors += (errors.empty() ? "" : "; ") + ep + ": " + why;
      if (kind == OpenFailure::Cancelled) break;
      continue;
    }
    auto core = std::make_shared<Core>();
    core->config = config;
    core->zid = ho.zid;
    core->endpoint = ep;
    core->params = *params;
    core->transport = Transport::create(std::move(stream), *params, config.maxMessageSize);
    Core* raw = core.get();
    core->transport->start([core](const NetworkMessage& m) { core->onMessage(m); },
                           [core](const std::string& why) { core->onClosed(why); });
    raw->timer = std::thread([core] { core->timerLoop(); });
    raw->timerId = raw->timer.get_id();
    return std::unique_ptr<Session>(new Session(core));
  }
  if (error) *error = config.endpoints.empty() ? "no endpoint given" : errors;
  if (failure) *failure = worst;
  return nullptr;
}

std::optional<SubscriberId> Session::declareSubscriber(std::string_view keyExpr, SampleHandler handler) {
  auto key = canonicalKeyExpr(keyExpr);
  if (!key || !handler || !isOpen()) return std::nullopt;
  auto sub = std::make_shared<Core::Sub>();
  sub->key = *key;
  sub->handler = std::move(handler);
  {
    std::lock_guard lk(core_->subsMutex);
    sub->id = core_->nextSubId++;
    core_->subs[sub->id] = sub;
  }
  DeclareMsg d;
  d.kind = DeclKind::Subscriber;
  d.id = sub->id;
  d.key.suffix = sub->key;
  if (!core_->transport->send(d)) {
    std::lock_guard lk(core_->subsMutex);
    core_->subs.erase(sub->id);
    return std::nullopt;
  }
  return sub->id;
}

bool Session::undeclareSubscriber(SubscriberId id) {
  std::shared_ptr<Core::Sub> sub;
  {
    std::unique_lock lk(core_->subsMutex);
    auto it = core_->subs.find(id);
    if (it == core_->subs.end()) return false;
    sub = it->second;
    core_->subs.erase(it);
    sub->alive = false;
    // Wait for a callback in progress on the reader thread, unless we are it.
    if (!core_->transport->onOwnThread()) core_->subsCv.wait(lk, [&] { return sub->inFlight == 0; });
  }
  DeclareMsg d;
  d.kind = DeclKind::UndeclSubscriber;
  d.id = id;
  core_->transport->send(d);  // a closed session has nothing to undeclare
  return true;
}

bool Session::get(std::string_view keyExpr, GetOptions options, ReplyHandler onReply, DroppedHandler onDropped) {
  auto key = canonicalKeyExpr(keyExpr);
  if (!key || !onReply) return false;
  auto g = std::make_shared<Core::PendingGet>();
  g->onReply = std::move(onReply);
  g->onDropped = std::move(onDropped);
  // Bounded so that the deadline cannot overflow.
  const auto bounded = [](std::chrono::milliseconds t) {
    return std::clamp(t, std::chrono::milliseconds(0), std::chrono::milliseconds(24LL * 3600 * 1000));
  };
  options.timeout = bounded(options.timeout);
  g->deadline = Clock::now() + bounded(options.pendingFor.value_or(options.timeout));
  uint64_t rid;
  bool wakeTimer;
  {
    std::lock_guard lk(core_->getsMutex);
    if (core_->ending) return false;
    rid = core_->nextRid;
    core_->nextRid = core_->nextRid >= kMaxZ32 ? 1 : core_->nextRid + 1;
    core_->gets[rid] = g;
    wakeTimer = g->deadline < core_->timerWake;
  }
  if (wakeTimer) core_->getsCv.notify_all();  // the timer learns an earlier deadline
  RequestMsg req;
  req.rid = rid;
  req.key.suffix = *key;
  req.timeoutMs = static_cast<uint64_t>(std::max<int64_t>(options.timeout.count(), 0));
  req.target = options.target;
  if (req.target == uint64_t{0}) req.target.reset();
  req.query.consolidation = options.consolidation;
  if (!options.parameters.empty()) req.query.parameters = options.parameters;
  if (options.payload) {
    req.query.valueEncoding = options.payloadEncoding;
    req.query.valuePayload = ByteView(*options.payload);
  }
  if (options.attachment) req.query.attachment = ByteView(*options.attachment);
  if (!core_->transport->send(req)) {
    std::lock_guard lk(core_->getsMutex);
    if (core_->gets.erase(rid) == 1) return false;  // nothing will be called
    // else the session end already took it and calls its dropped handler
  }
  return true;
}

bool Session::put(std::string_view key, ByteView payload, const PutOptions& options) {
  auto k = canonicalKeyExpr(key);
  if (!k) return false;
  PushMsg p;
  p.key.suffix = *k;
  PutBody body;
  body.payload = payload;
  body.encoding = options.encoding;
  if (options.attachment) body.attachment = ByteView(*options.attachment);
  p.body = body;
  return core_->transport->send(p);
}

void Session::close() {
  if (!core_) return;
  auto& t = core_->transport;
  t->close(CloseReason::Generic, true);
  {
    std::lock_guard lk(core_->getsMutex);
    core_->stopTimer = true;
  }
  core_->getsCv.notify_all();
  // From one of our own callbacks: the threads finish by themselves (they own
  // the session state); joining here would wait for ourselves.
  if (t->onOwnThread() || std::this_thread::get_id() == core_->timerId) return;
  std::lock_guard lk(core_->closeMutex);
  t->join();
  if (core_->timer.joinable()) core_->timer.join();
}

bool Session::isOpen() const {
  // False only once the end has been processed: reason set, pending gets dropped.
  std::lock_guard lk(core_->getsMutex);
  return !core_->closed;
}

std::string Session::closeReason() const {
  std::lock_guard lk(core_->getsMutex);
  return core_->closeWhy;
}

void Session::setClosedHandler(std::function<void(const std::string& why)> handler) {
  std::string reason;
  {
    std::lock_guard lk(core_->getsMutex);
    if (!core_->closed) {
      core_->onEnd = std::move(handler);
      return;
    }
    reason = core_->closeWhy;
  }
  if (handler) handler(reason);
}

const ZenohId& Session::zid() const { return core_->zid; }
const ZenohId& Session::peerZid() const { return core_->params.peerZid; }
Role Session::peerRole() const { return core_->params.peerRole; }
const std::string& Session::connectedEndpoint() const { return core_->endpoint; }

bool Session::sendRawBatchForTest(ByteView body) { return core_->transport->sendRawBatch(body); }

void Session::setEndStepHookForTest(std::function<void(EndStep)> hook) {
  std::lock_guard lk(endStepHookMutex);
  endStepHook = std::move(hook);
}

}  // namespace qz::varnelcore::zenoh

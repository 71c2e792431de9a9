#pragma once
// A small router-role Zenoh acceptor: the device side for tests and for the
// simulated device. It accepts client sessions on a TCP address, keeps each
// session's subscriptions, sends Pushes for matching publications, routes
// Requests to its queryables (Responses, then one ResponseFinal) and can
// answer scouts.
//
//   AcceptorConfig cfg;                       // 127.0.0.1, ephemeral port
//   auto acc = Acceptor::start(cfg, &err);
//   acc->locator();                           // "tcp/127.0.0.1:<port>"
//   acc->declareQueryable("query/**", [](const IncomingQuery& q, std::shared_ptr<QueryResponder> r) {
//     r->reply(q.key, payload); r->finish(); });   // finish() also runs when r is released
//   acc->publish("vslam/status", payload);     // to every session subscribed to a matching key

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zenoh/Scouting.h"
#include "zenoh/Session.h"
#include "zenoh/Transport.h"

namespace qz::varnelcore::zenoh {

struct AcceptorConfig {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0 = ephemeral
  uint64_t leaseMs = 10000;
  uint16_t batchSize = 65535;
  uint64_t maxMessageSize = kDefaultMaxMessageSize;  // bound on a reassembled message
  // Per session: samples queued for sending beyond this are dropped; replies
  // are always queued. A session that keeps dropping for its peer's lease
  // without taking anything is closed.
  size_t sendQueueBytes = 8u << 20;
  // publish() waits for room in a full queue instead of dropping the sample
  // (for publishers that must not lose samples: benchmarks, stepped-time
  // tests). A stuck session still ends after its lease, and the wait with it.
  bool blockWhenFull = false;
  std::optional<ZenohId> zid;
  Role role = Role::Router;
  std::chrono::milliseconds handshakeTimeout{10000};
  // When set, answer scouts on this group (the locator list is filled in).
  std::optional<ScoutResponderConfig> scouting;
};

struct IncomingQuery {
  std::string key;
  std::string parameters;
  std::optional<Bytes> payload;
  std::optional<Bytes> attachment;
  std::optional<uint64_t> timeoutMs;
};

// Answers one query for one queryable; usable from any thread.
class QueryResponder {
 public:
  virtual ~QueryResponder() = default;
  virtual bool reply(std::string_view key, ByteView payload, const PutOptions& options = {}) = 0;
  virtual bool replyError(ByteView payload, std::optional<Encoding> encoding = std::nullopt) = 0;
  // Ends this queryable's part; the client gets ResponseFinal once every part ended.
  virtual void finish() = 0;
  // Test hook: closes the asking session's link without a Close message, as
  // a link that resets does.
  virtual void closeLinkForTest() = 0;
};

using QueryHandler = std::function<void(const IncomingQuery&, std::shared_ptr<QueryResponder>)>;

class Acceptor {
 public:
  static std::unique_ptr<Acceptor> start(const AcceptorConfig& config, std::string* error = nullptr);
  ~Acceptor();  // stop()
  void stop();

  uint16_t port() const;
  std::string locator() const;
  const ZenohId& zid() const;

  // Handlers run on the session reader threads.
  uint64_t declareQueryable(std::string_view keyExpr, QueryHandler handler);
  void undeclareQueryable(uint64_t id);
  uint64_t declareSubscriber(std::string_view keyExpr, SampleHandler handler);  // client publications
  void undeclareSubscriber(uint64_t id);

  // Queues the publication once for every session with a matching
  // subscription; never blocks on a socket. Returns the number of sessions it
  // was queued for (a session whose queue is full drops it).
  size_t publish(std::string_view key, ByteView payload, const PutOptions& options = {});

  size_t sessionCount() const;
  // Number of live sessions holding a subscription that intersects keyExpr.
  size_t subscriberCount(std::string_view keyExpr) const;
  bool waitForSubscribers(std::string_view keyExpr, size_t count, std::chrono::milliseconds timeout) const;
  bool waitForSessions(size_t count, std::chrono::milliseconds timeout) const;

  // Test hooks (all sessions): close them (with or without a Close message),
  // write a raw batch, send only the first fragments of a publication, stop keep-alives.
  void closeSessions(bool notifyPeer);
  void sendRawBatchForTest(ByteView body);
  void publishPartialForTest(std::string_view key, ByteView payload, size_t fragments);
  void pauseKeepAlivesForTest(bool paused);

  struct Impl;

 private:
  Acceptor() = default;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qz::varnelcore::zenoh

#pragma once
// Our Zenoh 1.x client session (client mode, TCP), wire-compatible with Rust
// zenoh and zenoh-pico routers and peers (protocol version 0x09).
//
// API summary
//   SessionConfig cfg;                          // endpoints tried in order
//   cfg.endpoints = {"tcp/192.168.11.1:7447", "tcp/[::1]:7447", "tcp/dev.local:7447"};
//   cfg.connectTimeout = 3s;                     // per endpoint, TCP connect + handshake
//   cfg.cancelled = [&] { return quitting.load(); };  // optional: gives the open up
//   std::string err;
//   std::unique_ptr<Session> s = Session::open(cfg, &err);   // nullptr + err on failure
//
//   auto id = s->declareSubscriber("vslam/status", [](const Sample& smp) {
//     /* smp.key, smp.payload (ByteView, valid during the call), smp.attachment */ });
//   // id: std::optional<SubscriberId>; nullopt = invalid key or session closed
//   s->undeclareSubscriber(*id);                 // afterwards no callback of it runs
//
//   GetOptions g;
//   g.attachment = serializeAttachment(AttachmentMap{{"command", {..8 bytes..}}});  // zenoh/Attachment.h
//   g.payload = Bytes{...};                     // optional
//   g.timeout = std::chrono::milliseconds(5000);
//   bool issued = s->get("query/vslam/command_req", std::move(g),
//       [](const Reply& r) { /* r.ok, r.payload (valid during the call), r.key */ },
//       [] { /* dropped: exactly once, after ResponseFinal, time-out or close */ });
//   // issued == false: nothing was sent and neither callback will ever run.
//
//   s->put("vslam/cmd", payload);               // publication (Push/Put)
//   s->close();                                  // joins threads, finalises pending gets
//
//   Other headers: zenoh/Config.h (SessionConfig from Zenoh JSON5 configuration
//   text: mode "client", connect.endpoints), zenoh/Attachment.h (map<string,bytes>
//   attachment format), zenoh/Scouting.h (scout(ScoutConfig, onHello) -> false when
//   VARNEL_SCOUTING=off; Hello {zid, role, locators}), zenoh/Locator.h,
//   zenoh/Acceptor.h (router-role acceptor for tests and the simulated device).
//
// Threads: callbacks run on the session's reader thread (replies and samples)
// or its timer thread (the dropped callback of a get that timed out), never
// while the session holds one of its own locks. get() never blocks: a caller
// that wants a blocking query waits on its own promise until `dropped`. Do not
// wait inside a callback for another reply of the same session (the reader
// thread is the one delivering it). Gets leave the consolidation field out
// (Auto) unless GetOptions::consolidation is set (Rust numbering, 1 = none).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zenoh/Bytes.h"
#include "zenoh/Messages.h"
#include "zenoh/OpenFailure.h"

namespace qz::varnelcore::zenoh {

struct SessionConfig {
  std::vector<std::string> endpoints;                  // locators, tried in order
  std::chrono::milliseconds connectTimeout{3000};      // per endpoint
  uint64_t leaseMs = 10000;                            // announced lease; keep-alive at a quarter
  uint16_t batchSize = 65535;                          // largest batch we accept
  uint64_t maxMessageSize = kDefaultMaxMessageSize;    // bound on a reassembled message
  std::optional<ZenohId> zid;                          // random when absent
  // Polled every 20 ms while an endpoint is resolved, connected and
  // handshaken; true ends the open at once (failure Cancelled).
  std::function<bool()> cancelled;
};

// A received publication; views are valid during the callback only.
struct Sample {
  std::string_view key;
  ByteView payload;
  Encoding encoding;
  std::optional<ByteView> attachment;
  bool isDelete = false;
};

// One reply of a get; ok == false for an error reply (payload = error text/bytes).
struct Reply {
  bool ok = true;
  std::string_view key;
  ByteView payload;
  Encoding encoding;
  std::optional<ByteView> attachment;
};

struct GetOptions {
  std::string parameters;                     // selector parameters (text after '?'), empty = none
  std::optional<Bytes> attachment;            // raw attachment bytes
  std::optional<Bytes> payload;               // query payload
  Encoding payloadEncoding;
  std::chrono::milliseconds timeout{10000};  // what the request carries: how long the peer may take
  // How long the get stays pending on this side; absent: `timeout`. Longer,
  // it still takes the replies of a peer that answers past the time-out it
  // was given (one that honours it ends the query at the time-out).
  std::optional<std::chrono::milliseconds> pendingFor;
  std::optional<uint64_t> consolidation;      // Rust numbering; absent = Auto (field left out)
  std::optional<uint64_t> target;             // 0 best matching (default), 1 all, 2 all complete
};

struct PutOptions {
  std::optional<Encoding> encoding;
  std::optional<Bytes> attachment;
};

using SubscriberId = uint64_t;
using SampleHandler = std::function<void(const Sample&)>;
using ReplyHandler = std::function<void(const Reply&)>;
using DroppedHandler = std::function<void()>;

class Session {
 public:
  // `failure`, when given, gets the reason of the endpoint that got furthest.
  static std::unique_ptr<Session> open(const SessionConfig& config, std::string* error = nullptr,
                                       OpenFailure* failure = nullptr);
  ~Session();  // close()
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::optional<SubscriberId> declareSubscriber(std::string_view keyExpr, SampleHandler handler);
  bool undeclareSubscriber(SubscriberId id);

  bool get(std::string_view keyExpr, GetOptions options, ReplyHandler onReply, DroppedHandler onDropped);
  bool put(std::string_view key, ByteView payload, const PutOptions& options = {});

  // Ends the session (Close sent to the peer), joins the threads and calls the
  // dropped handler of every pending get. Idempotent and thread-safe; callable
  // from a callback (the threads then finish on their own).
  void close();
  // False once the session has ended and its pending gets have been dropped
  // (their dropped handlers have returned). While the end is under way it
  // still reads true, but get() is refused.
  bool isOpen() const;
  // Why the session ended ("lease expired", "closed by peer ...", ...); empty
  // while it runs. Set as the end begins, before the pending gets are dropped,
  // so that code woken by a dropped handler can tell that the end took its get.
  std::string closeReason() const;
  // Tells the owner when the session ends, for whatever reason (peer closed,
  // lease expired, socket error, malformed input, or close()): called once
  // with closeReason(), after the pending gets were dropped, on the reader
  // thread - or at once on the caller's thread when the session has ended
  // already. Replaces an earlier handler; an empty one removes it.
  void setClosedHandler(std::function<void(const std::string& why)> handler);

  const ZenohId& zid() const;
  const ZenohId& peerZid() const;
  Role peerRole() const;
  const std::string& connectedEndpoint() const;

  // Test hook: the underlying transport writes this batch body verbatim.
  bool sendRawBatchForTest(ByteView body);
  // Test hook, process-wide: runs on an ending session's reader thread at each
  // of these steps, outside the session's locks, so that a test can pause the
  // end there. An empty hook removes it.
  enum class EndStep { BeforeDropping, AfterDropping };
  static void setEndStepHookForTest(std::function<void(EndStep)> hook);

  struct Core;

 private:
  explicit Session(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace qz::varnelcore::zenoh

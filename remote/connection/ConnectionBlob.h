#pragma once
// One Zenoh session to one device: the subscriptions declared on it and the
// two typed operations every other part uses for traffic.
//
//   auto blob = ConnectionBlob::create({{"tcp", "127.0.0.1", 7447}});   // null on failure
//   blob->registerSubscriber<RemoteSystemEventMsgPayload>("vslam/status",
//       [](const RemoteMessage<RemoteSystemEventMsgPayload>& m, uint64_t bodySize) { ... });
//   QueryAttachment p; p.setLE<uint32_t>("map_id", 3);
//   bool ok = blob->performQuery<RemoteMessageCombinedDesc>("query/vslam/kf_info", p,
//       [](const RemoteMessage<RemoteMessageCombinedDesc>& m, uint64_t bodySize) { return true; }, 5000);
//
// Callbacks only see messages that passed the acceptance test for T, and run
// on the session's reader thread. The session's configuration is built as
// typed values (client mode, the endpoints in order, no scouting), so the
// number of endpoints is not limited by a text buffer.
#include "remote/connection/QueryAttachment.h"
#include "remote/connection/ServerEndpoint.h"
#include "remote/protocol/MessageAcceptance.h"
#include "remote/protocol/RemoteObjectUnwrapper.h"
#include "zenoh/OpenFailure.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qz::varnelcore::zenoh {
class Session;
}

namespace qz::varnelcore::tools::remote {

using slam::event::remote::RemoteMessage;

// How a query ended, for callers that need more than the accepted flag.
struct QueryOutcome {
    bool accepted = false;  // the last reply was accepted and its callback returned true
    bool sent = false;      // the query left this client
    bool lost = false;      // sent, but it timed out or the session ended before it completed
    bool closed = false;    // the session had ended when the query did (its connection is gone)
    uint64_t replies = 0;   // replies handled (error replies included)
    uint64_t errorReplies = 0;  // of them, the error replies: the peer answered, with an error
};

class ConnectionBlob {
public:
    template <typename T>
    using SampleCallback = std::function<void(const RemoteMessage<T>&, uint64_t bodySize)>;
    template <typename T>
    using ReplyCallback = std::function<bool(const RemoteMessage<T>&, uint64_t bodySize)>;

    // A query never keeps its caller longer than its wait plus this, even
    // when the session never reports the query's end.
    static constexpr std::chrono::milliseconds kQueryGrace{1000};

    // Empty when no endpoint opens; `error` then says why for each endpoint
    // (a transport we do not speak is named: "unsupported protocol udp").
    // connectTimeout bounds each endpoint's TCP connect and handshake;
    // `failure`, when given, gets the reason as a kind. `cancelled`, when
    // given, is polled all the while and gives the open up (kind Cancelled).
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};
    static std::shared_ptr<ConnectionBlob> create(const std::vector<ServerEndpoint>& endpoints,
                                                  std::string* error = nullptr,
                                                  std::chrono::milliseconds connectTimeout = kConnectTimeout,
                                                  zenoh::OpenFailure* failure = nullptr,
                                                  std::function<bool()> cancelled = {});

    // Scouts routers and peers for 1000 ms. False when scouting could not run.
    // `cancelled`, when given, is polled during the pass and ends it early.
    static bool DiscoverServers(DiscoveredServers& out, std::function<bool()> cancelled = {});

    virtual ~ConnectionBlob();
    ConnectionBlob(const ConnectionBlob&) = delete;
    ConnectionBlob& operator=(const ConnectionBlob&) = delete;

    // Throws std::runtime_error("Failed to declare Subscriber") on failure.
    template <typename T>
    bool registerSubscriber(const char* topic, const SampleCallback<T>& callback) {
        return _declare(topic, [callback](const uint8_t* data, uint64_t size) {
            if (!slam::event::remote::acceptMessageAs<T>(data, size)) return;
            const RemoteMessage<T> msg{data, size};
            callback(msg, msg.bodySize());
        });
    }

    // Polled while a query waits; true gives the query up (it ends as lost).
    using CancelCheck = std::function<bool()>;
    // Where the replies of a query go that come after its caller gave up
    // waiting (timed out or cancelled), for `keep` longer and as long as the
    // session lasts: the raw message, or no bytes for an error reply. Runs
    // on the session's reader thread; it must not block.
    struct LateReplies {
        std::chrono::milliseconds keep{0};
        std::function<void(const uint8_t* data, uint64_t size)> onReply;
        explicit operator bool() const { return keep.count() > 0 && onReply; }
    };
    static constexpr std::chrono::milliseconds kCancelPoll{20};

    // Blocks until the query completed, timed out or was given up through
    // `cancelled` (polled every kCancelPoll); true when the last reply was
    // accepted and its callback returned true. No reply gives false.
    // `timeoutMs` is the time-out the query carries to the device and how
    // long the caller waits for it alike; runQuery's `deadline`, when given,
    // is when the caller's wait ends instead (a command's, decided as the
    // command worker took it). A router's error reply "Timeout" (the query
    // ran out of time on the device's side) ends the query as lost: it is no
    // reply of the device.
    template <typename T>
    bool performQuery(const char* keyExpression, const QueryAttachment& parameters, ReplyCallback<T>&& callback,
                      unsigned timeoutMs, const std::vector<uint8_t>* payload = nullptr,
                      const CancelCheck& cancelled = {}) {
        return runQuery<T>(keyExpression, parameters, std::move(callback), timeoutMs, payload, cancelled).accepted;
    }

    template <typename T>
    QueryOutcome runQuery(const char* keyExpression, const QueryAttachment& parameters, ReplyCallback<T>&& callback,
                          unsigned timeoutMs, const std::vector<uint8_t>* payload = nullptr,
                          const CancelCheck& cancelled = {}, const LateReplies& late = {},
                          std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
        return _query(keyExpression, parameters, payload, timeoutMs, deadline,
                      [cb = std::move(callback)](const uint8_t* data, uint64_t size) {
                          if (!slam::event::remote::acceptMessageAs<T>(data, size)) return false;
                          const RemoteMessage<T> msg{data, size};
                          return cb(msg, msg.bodySize());
                      },
                      cancelled, late);
    }

    void unsubscribe(const char* topic);
    void unsubscribeAll();

    // Number of subscriptions held (all topics, or one topic).
    size_t subscriptionCount() const;
    size_t subscriptionCount(const std::string& topic) const;
    bool isOpen() const;
    // The device's own Zenoh id, as it gave it in the handshake: who is at
    // the other end, whatever address reached it.
    std::vector<uint8_t> peerId() const;

    // Called once when the session ends for any reason, with the reason, on
    // a Zenoh thread; at once when it has ended already. Replacing or
    // clearing the handler waits for a call in progress, so it must not be
    // done from inside the handler.
    using EndHandler = std::function<void(const std::string& why)>;
    void setEndHandler(EndHandler handler);
    // Ends the session now: pending queries return at once.
    void close();

private:
    struct Subscription {
        std::string topic;
        uint64_t id;
    };
    using RawHandler = std::function<void(const uint8_t*, uint64_t)>;
    using RawReplyHandler = std::function<bool(const uint8_t*, uint64_t)>;

    explicit ConnectionBlob(std::unique_ptr<zenoh::Session> session);
    bool _declare(const char* topic, RawHandler handler);
    QueryOutcome _query(const char* keyExpression, const QueryAttachment& parameters, const std::vector<uint8_t>* payload,
                        unsigned timeoutMs, std::optional<std::chrono::steady_clock::time_point> deadline,
                        RawReplyHandler onReply, const CancelCheck& cancelled,
                        const LateReplies& late);
    void _undeclare(const std::vector<Subscription>& gone);

    // Shared with the session's closed handler, which may outlive this blob.
    struct EndSink {
        std::mutex lock;
        bool ended = false;
        std::string why;
        EndHandler handler;
    };

    std::unique_ptr<zenoh::Session> _session;
    std::shared_ptr<EndSink> _endSink = std::make_shared<EndSink>();
    // Leaf lock: the list is changed from the session, status and UI threads;
    // subscribers are undeclared after it is released.
    mutable std::mutex _subscriptionLock;
    std::vector<Subscription> _subscriptions;
};

}  // namespace qz::varnelcore::tools::remote

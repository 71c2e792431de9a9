#include "remote/connection/ConnectionBlob.h"

#include "remote/connection/Discovery.h"
#include "zenoh/Attachment.h"
#include "zenoh/Scouting.h"
#include "zenoh/Session.h"

#include <algorithm>
#include <condition_variable>
#include <stdexcept>

namespace qz::varnelcore::tools::remote {

namespace {
// A router ends a query that ran out of its time-out with this error reply,
// then the final: the queryable's silence, not its answer.
bool isRouterTimeout(zenoh::ByteView payload) { return zenoh::asText(payload) == "Timeout"; }
}  // namespace

std::shared_ptr<ConnectionBlob> ConnectionBlob::create(const std::vector<ServerEndpoint>& endpoints, std::string* error,
                                                      std::chrono::milliseconds connectTimeout,
                                                      zenoh::OpenFailure* failure, std::function<bool()> cancelled) {
    zenoh::SessionConfig config;
    config.connectTimeout = connectTimeout;
    config.cancelled = std::move(cancelled);
    for (const auto& e : endpoints) config.endpoints.push_back(e.toText());
    std::string why;
    std::unique_ptr<zenoh::Session> session;
    try {
        session = zenoh::Session::open(config, &why, failure);
    } catch (const std::exception& e) {
        why = std::string("Failed to open session: ") + e.what();
        if (failure) *failure = zenoh::OpenFailure::Rejected;
    }
    if (!session) {
        if (error) *error = why.empty() ? "Failed to open session" : why;
        return nullptr;
    }
    return std::shared_ptr<ConnectionBlob>(new ConnectionBlob(std::move(session)));
}

bool ConnectionBlob::DiscoverServers(DiscoveredServers& out, std::function<bool()> cancelled) {
    out.clear();
    zenoh::ScoutConfig config;
    config.cancelled = std::move(cancelled);
    config.matcher = 0x03;  // routers and peers
    config.timeout = std::chrono::milliseconds(1000);
    std::mutex lock;
    return zenoh::scout(config, [&](const zenoh::Hello& hello) {
        std::lock_guard<std::mutex> guard(lock);
        addHelloToServers(out, serverKeyFromId(hello.zid.bytes.data(), hello.zid.size), hello.locators);
    });
}

ConnectionBlob::ConnectionBlob(std::unique_ptr<zenoh::Session> session) : _session(std::move(session)) {
    _session->setClosedHandler([sink = _endSink](const std::string& why) {
        std::lock_guard<std::mutex> guard(sink->lock);
        sink->ended = true;
        sink->why = why;
        if (sink->handler) sink->handler(why);
    });
}

ConnectionBlob::~ConnectionBlob() {
    setEndHandler(nullptr);  // our own close is nobody's news
    unsubscribeAll();
    _session->close();
}

bool ConnectionBlob::isOpen() const { return _session->isOpen(); }

std::vector<uint8_t> ConnectionBlob::peerId() const {
    const zenoh::ZenohId& id = _session->peerZid();
    return {id.bytes.begin(), id.bytes.begin() + id.size};
}

void ConnectionBlob::setEndHandler(EndHandler handler) {
    std::lock_guard<std::mutex> guard(_endSink->lock);
    _endSink->handler = std::move(handler);
    if (_endSink->ended && _endSink->handler) _endSink->handler(_endSink->why);
}

void ConnectionBlob::close() { _session->close(); }

bool ConnectionBlob::_declare(const char* topic, RawHandler handler) {
    auto id = _session->declareSubscriber(topic, [h = std::move(handler)](const zenoh::Sample& sample) {
        try {
            h(sample.payload.data(), sample.payload.size());
        } catch (...) {
            // A failing callback only loses this sample.
        }
    });
    if (!id) throw std::runtime_error("Failed to declare Subscriber");
    std::lock_guard<std::mutex> guard(_subscriptionLock);
    _subscriptions.push_back({topic, *id});
    return true;
}

void ConnectionBlob::_undeclare(const std::vector<Subscription>& gone) {
    for (const auto& s : gone) _session->undeclareSubscriber(s.id);  // a failure is absorbed; the record is gone
}

void ConnectionBlob::unsubscribe(const char* topic) {
    std::vector<Subscription> gone;
    {
        std::lock_guard<std::mutex> guard(_subscriptionLock);
        std::vector<Subscription> kept;
        for (auto& s : _subscriptions) (s.topic == topic ? gone : kept).push_back(std::move(s));
        _subscriptions = std::move(kept);
    }
    _undeclare(gone);
}

void ConnectionBlob::unsubscribeAll() {
    std::vector<Subscription> gone;
    {
        std::lock_guard<std::mutex> guard(_subscriptionLock);
        gone.swap(_subscriptions);
    }
    _undeclare(gone);
}

size_t ConnectionBlob::subscriptionCount() const {
    std::lock_guard<std::mutex> guard(_subscriptionLock);
    return _subscriptions.size();
}

size_t ConnectionBlob::subscriptionCount(const std::string& topic) const {
    std::lock_guard<std::mutex> guard(_subscriptionLock);
    size_t n = 0;
    for (const auto& s : _subscriptions) n += s.topic == topic ? 1 : 0;
    return n;
}

QueryOutcome ConnectionBlob::_query(const char* keyExpression, const QueryAttachment& parameters,
                                    const std::vector<uint8_t>* payload, unsigned timeoutMs,
                                    std::optional<std::chrono::steady_clock::time_point> until, RawReplyHandler onReply,
                                    const CancelCheck& cancelled, const LateReplies& late) {
    // Shared with the session's threads: replies and the end of the query may
    // come after this call gave up waiting.
    struct State {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        bool late = false;  // the caller gave up: replies go to onLate
        bool flag = false;
        bool timedOut = false;  // a router ended it at its time-out
        uint64_t replies = 0;
        uint64_t errorReplies = 0;
        RawReplyHandler onReply;
        std::function<void(const uint8_t*, uint64_t)> onLate;
    };
    auto state = std::make_shared<State>();
    state->onReply = std::move(onReply);
    if (late) state->onLate = late.onReply;

    zenoh::GetOptions options;
    zenoh::AttachmentMap attachment;
    for (const auto& [name, value] : parameters.params) attachment.emplace(name, value);
    options.attachment = zenoh::serializeAttachment(attachment);
    if (payload) options.payload = *payload;
    // The device is asked for the caller's own wait, which ends at the
    // deadline; the late replies kept past it are this side's alone.
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = until.value_or(now + std::chrono::milliseconds(timeoutMs));
    options.timeout = std::chrono::milliseconds(timeoutMs);
    const auto left = std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    options.pendingFor = left + (late ? late.keep : std::chrono::milliseconds(0));
    // Consolidation stays out of the request (Auto): we merge nothing
    // ourselves, so every reply comes through. The value 1 would mean "none"
    // to Rust peers but "monotonic" to zenoh-pico devices, which drop replies.
    // The session ends the query at the deadline, this side a grace later at
    // the latest; one kept open for late replies is given up at the deadline.
    const auto waitUntil = late ? deadline : deadline + kQueryGrace;

    const bool issued = _session->get(
        keyExpression, std::move(options),
        [state](const zenoh::Reply& reply) {
            // The callback runs under the state lock so that a caller who gives
            // up waits for a callback already running, and none starts afterwards.
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->abandoned || state->finished) return;
            if (!reply.ok && isRouterTimeout(reply.payload)) {
                state->timedOut = true;
                return;
            }
            if (state->late) {
                try {
                    if (reply.ok) state->onLate(reply.payload.data(), reply.payload.size());
                    else state->onLate(nullptr, 0);
                } catch (...) {
                    // A late reply's handler failing loses that reply only.
                }
                return;
            }
            ++state->replies;
            if (!reply.ok) {
                ++state->errorReplies;
                state->flag = false;
                return;
            }
            try {
                state->flag = state->onReply(reply.payload.data(), reply.payload.size());
            } catch (...) {
                state->flag = false;
            }
        },
        [state] {
            std::lock_guard<std::mutex> guard(state->lock);
            state->finished = true;
            state->onLate = nullptr;  // releases what a late handler captured
            state->done.notify_all();
        });
    if (!issued) return {};

    std::unique_lock<std::mutex> guard(state->lock);
    bool finished = false;
    if (!cancelled) {
        finished = state->done.wait_until(guard, waitUntil, [&] { return state->finished; });
    } else {
        // Waited in slices so that the caller can give up early.
        while (!finished && std::chrono::steady_clock::now() < waitUntil) {
            const auto until = std::min(waitUntil, std::chrono::steady_clock::now() + kCancelPoll);
            finished = state->done.wait_until(guard, until, [&] { return state->finished; });
            if (!finished && cancelled()) break;
        }
    }
    QueryOutcome outcome;
    outcome.sent = true;
    outcome.replies = state->replies;
    outcome.errorReplies = state->errorReplies;
    outcome.closed = !_session->closeReason().empty();
    if (!finished) {
        if (state->onLate) state->late = true;
        else state->abandoned = true;
        state->onReply = nullptr;
        outcome.lost = true;
        return outcome;
    }
    state->onReply = nullptr;  // releases what the caller's callback captured
    outcome.accepted = state->flag;
    // The session ends a query at its deadline or when it closes; an earlier,
    // orderly end means the device answered (possibly with nothing). The
    // session names its end before it drops the pending queries (it reads as
    // open until they are all dropped), so its reason is what tells.
    outcome.lost = std::chrono::steady_clock::now() >= deadline || outcome.closed || state->timedOut;
    return outcome;
}

}  // namespace qz::varnelcore::tools::remote

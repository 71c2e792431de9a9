/*
 * Runs the device's request and reply protocol over one TCP connection. Requests get an id and
 * wait in a table under _requestLock; they are written at once when connected, held while the
 * connection is being made, and refused once it has failed. The handler turns transport events
 * into connection calls and cuts received bytes into frames, whose ids lead back to the waiting
 * requests. A request ends by a reply, by its deadline or by connection failure; whichever removes
 * it from the table under the lock calls its handler, after releasing the lock.
 */
#include "norg/transport/TarnwellTcpConnection.h"

#include "norg/core/exceptions/TarnwellErrorCategory.h"
#include "norg/transport/JsonLogHead.h"
#include "norg/core/log/LogSource.h"
#include "norg/core/util/RequestIdSeed.h"
#include "norg/codec/TarnwellTcpResponseJson.h"

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <chrono>

namespace norg::robot_platforms::detail {

namespace {

system::util::LogSource& logSource()
{
    static system::util::LogSource source("norg.robot_platforms.detail.TarnwellTcpConnection");
    return source;
}

// A log-sized head of a payload, without copying all of a large one.
std::string logHead(const char* data, std::size_t size)
{
    if (size <= system::util::kLogPayloadLimit)
        return std::string(data, size);
    std::string head(data, system::util::kLogPayloadLimit);
    head += "... (" + std::to_string(size) + " bytes)";
    return head;
}

// The reply of a parsed frame, its result moved out of the frame rather than
// copied (a reply may carry many megabytes). The frame is checked as always;
// the result goes back into it when the frame is refused or throws.
boost::shared_ptr<TarnwellTcpResponse> responseTakenFrom(Json::Value& frame)
{
    if (!frame.isObject() || !frame.isMember("result") || frame["result"].isNull())
        return system::serialization::json::tcpResponseFromJson(frame);
    Json::Value result(0); // stands in: not null, cheap to copy
    frame["result"].swap(result);
    boost::shared_ptr<TarnwellTcpResponse> response;
    try {
        response = system::serialization::json::tcpResponseFromJson(frame);
    } catch (...) {
        frame["result"].swap(result);
        throw;
    }
    if (response)
        response->result.swap(result);
    else
        frame["result"].swap(result);
    return response;
}

// The reference points into the context's request, or to a shared empty one when it is null, so
// the context must outlive it.
const TarnwellTcpRequest& requestOf(const TarnwellTcpRequestContext& context)
{
    static const TarnwellTcpRequest noRequest;
    return context.request ? *context.request : noRequest;
}

// The device's verdict in a reply's result: 0 for success, else the device
// error code that "codestr" names. Throws when "code" is not a number.
int verdictOf(const Json::Value& result)
{
    // A result that is no object or lacks either member carries no verdict and counts as success.
    if (!result.isObject() || !result.isMember("codestr") || !result.isMember("code"))
        return 0;
    if (result["code"].asUInt() != 0)
        return 0;
    const std::string text = result["codestr"].asString();
    if (text == "done")
        return 0;
    return tarnwell::tarnwellCodeFromResultText(text);
}

boost::shared_ptr<TarnwellTcpConnection> asConnection(const boost::shared_ptr<TarnwellTcpClientBase>& client)
{
    return boost::dynamic_pointer_cast<TarnwellTcpConnection>(client);
}

} // namespace

// ---------------------------------------------------------------------------
// Handler

void TarnwellTcpConnectionHandler::onResolveError(
    const boost::shared_ptr<TarnwellTcpClientBase>& client, const boost::system::error_code& error)
{
    if (auto connection = asConnection(client))
        connection->onConnectFailed(error);
}

void TarnwellTcpConnectionHandler::onConnected(
    const boost::shared_ptr<TarnwellTcpClientBase>& client, const system::util::TcpEndpoint&)
{
    if (auto connection = asConnection(client))
        connection->onTransportConnected();
}

void TarnwellTcpConnectionHandler::onConnectError(
    const boost::shared_ptr<TarnwellTcpClientBase>& client, const boost::system::error_code& error)
{
    if (auto connection = asConnection(client))
        connection->onConnectFailed(error);
}

void TarnwellTcpConnectionHandler::onSendError(
    const boost::shared_ptr<TarnwellTcpClientBase>& client, const boost::system::error_code& error)
{
    if (auto connection = asConnection(client))
        connection->failAllRequests(error);
}

void TarnwellTcpConnectionHandler::onReceiveError(
    const boost::shared_ptr<TarnwellTcpClientBase>& client, const boost::system::error_code& error)
{
    if (auto connection = asConnection(client))
        connection->failAllRequests(error);
}

void TarnwellTcpConnectionHandler::onDisconnected(const boost::shared_ptr<TarnwellTcpClientBase>& client)
{
    if (auto connection = asConnection(client))
        connection->failAllRequests(tarnwell::make_error_code(tarnwell::TarnwellErrc::ConnectionLost));
}

void TarnwellTcpConnectionHandler::onDataReceived(
    const boost::shared_ptr<TarnwellTcpClientBase>& client, const void* data, std::size_t size)
{
    if (size == 0)
        return;
    auto connection = asConnection(client);
    if (!connection)
        return;
    try {
        _receiveBuffer.append(data, size);
    } catch (const std::exception& e) {
        logSource().error("allocate buffer failed:%s", e.what());
        _receiveBuffer.clear();
        // Failing the requests before closing makes this the stored reason; errors that close
        // brings up afterwards cannot replace it.
        connection->failAllRequests(boost::system::errc::make_error_code(boost::system::errc::not_enough_memory));
        connection->close();
        return;
    }
    // Frames come out before the size is checked, so the limit applies to the unfinished remainder
    // alone: several complete replies in one read may exceed it together.
    extractFrames(client);
    if (_receiveBuffer.size() > connection->receiveLimit()) {
        // An unfinished reply past the limit: the peer is not speaking the
        // protocol (or a reply is beyond anything we can hold). Give up on it.
        logSource().error("Receive buffer holds %zu bytes without a complete frame, closing the connection",
            _receiveBuffer.size());
        _receiveBuffer.clear();
        connection->failAllRequests(boost::system::errc::make_error_code(boost::system::errc::message_size));
        connection->close();
    }
}

void TarnwellTcpConnectionHandler::extractFrames(const boost::shared_ptr<TarnwellTcpClientBase>& client)
{
    // The buffer drops its bytes only after the last callback, so an exception leaving this lambda
    // would skip that step and keep handled frames in place.
    _receiveBuffer.extractFrames([&](std::size_t offset, std::size_t length) {
        // One bad frame affects only its own request; the frames after it still count.
        try {
            onResponseFrame(client, offset, length);
        } catch (const std::exception& e) {
            logSource().error("Failed to handle response: %s", e.what());
        }
    });
}

void TarnwellTcpConnectionHandler::onResponseFrame(
    const boost::shared_ptr<TarnwellTcpClientBase>& client, std::size_t offset, std::size_t length)
{
    // This points into the receive buffer, so the buffer must not change until the frame is
    // parsed; the parsed value owns its own copies.
    const char* begin = reinterpret_cast<const char*>(_receiveBuffer.data()) + offset;
    logSource().debug("Received response: %s", logHead(begin, length).c_str());
    Json::Value frame;
    std::string errors;
    // Text that does not parse gives no request id to fail, so the request it answered stays
    // pending until its deadline or a connection failure.
    if (!parseFrameJson(begin, begin + length, frame, &errors)) {
        logSource().warn("Received corrupted response: %s", logHead(begin, length).c_str());
        return;
    }
    if (auto connection = asConnection(client))
        connection->dispatchResponse(std::move(frame));
}

// ---------------------------------------------------------------------------
// Connection

TarnwellTcpConnection::TarnwellTcpConnection() : _nextRequestId(system::util::seedRequestId())
{
    // The connection has no use for send-complete reports; let callers write directly.
    setDirectWrites(true);
}

TarnwellTcpConnection::~TarnwellTcpConnection() = default;

void TarnwellTcpConnection::connect(const std::string& host, int port, ConnectCallback callback)
{
    {
        boost::lock_guard<boost::mutex> guard(_requestLock);
        if (!_connectStarted) {
            // The callback is stored before the transport starts, so that a connect event can find
            // it. Nothing here clears the flag, so a second call is refused even after a failed
            // attempt.
            _connectStarted = true;
            _connectCallback = std::move(callback);
            TarnwellTcpClientBase::connect(host, port);
            return;
        }
    }
    if (callback)
        callback(tarnwell::make_error_code(tarnwell::TarnwellErrc::AlreadyConnected));
}

void TarnwellTcpConnection::sendRequest(boost::shared_ptr<TarnwellTcpRequest> request, ResponseHandler handler)
{
    sendRequestWithDeadline(std::move(request), std::move(handler));
}

void TarnwellTcpConnection::sendRequestWithDeadline(
    boost::shared_ptr<TarnwellTcpRequest> request, ResponseHandler handler)
{
    sendRequestWithDeadline(std::move(request), std::move(handler), kDefaultRequestTimeout);
}

void TarnwellTcpConnection::sendRequestWithDeadline(boost::shared_ptr<TarnwellTcpRequest> request,
    ResponseHandler handler, boost::chrono::steady_clock::duration timeout)
{
    TarnwellTcpRequestContext context;
    context.request = std::move(request);
    context.sentAt = boost::chrono::steady_clock::now();
    // Clamped so that the deadline stays a representable time.
    const boost::chrono::steady_clock::duration longest = boost::chrono::hours(24 * 365);
    // A negative timeout becomes zero, so the request is due at the next expiry pass; a timeout of
    // two years is cut to 365 days.
    context.deadline = context.sentAt + std::clamp(timeout, boost::chrono::steady_clock::duration::zero(), longest);
    context.handler = std::move(handler);
    registerRequest(context);
}

// Takes one of three paths by state: connected writes now, not yet connected holds the id, failed
// calls the handler with the stored failure before returning. In the first two cases the request
// enters the table with its deadline armed.
void TarnwellTcpConnection::registerRequest(const TarnwellTcpRequestContext& context)
{
    boost::system::error_code failure;
    {
        boost::lock_guard<boost::mutex> guard(_requestLock);
        if (_state != Failed) {
            const std::uint32_t id = _nextRequestId++;
            TarnwellTcpRequestContext& stored = _pendingRequests[id];
            stored = context;
            stored.requestId = id;
            if (_state == Connected) {
                // Written under the lock, so frames leave in the order of their ids.
                writeRequestFrame(stored);
                stored.written = true;
            } else {
                // Only the id is held; onTransportConnected looks the request up again, as it may
                // have expired by then.
                _heldRequestIds.push_back(id);
            }
            // Held requests are armed too: the deadline runs from the call, not from the write.
            armExpiry(stored.deadline);
            return;
        }
        failure = _failure;
    }
    completeQuietly(context.handler, failure, requestOf(context), TarnwellTcpResponse());
}

// Must be called with _requestLock held. The text is built once and serves both the log and the
// frame: 60 bytes of text, its line feed included, make a 64-byte frame.
void TarnwellTcpConnection::writeRequestFrame(const TarnwellTcpRequestContext& context)
{
    const TarnwellTcpRequest& request = requestOf(context);
    std::string text = requestJsonText(context.requestId, request.command, request.args);
    logSource().debug("Sending request: %s", logHead(text.data(), text.size()).c_str());
    std::vector<std::uint8_t> frame(text.size() + kFrameTerminatorSize);
    std::copy(text.begin(), text.end(), frame.begin());
    std::copy(kFrameTerminator, kFrameTerminator + kFrameTerminatorSize, frame.begin() + static_cast<std::ptrdiff_t>(text.size()));
    send(std::move(frame));
}

// Must be called with _requestLock held, which guards _armedDeadline. Asks for a wake-up just when
// the new deadline is earlier than the armed one: with one armed 5 seconds ahead, a deadline 8
// seconds ahead changes nothing, and one 2 seconds ahead arms a new wake-up.
void TarnwellTcpConnection::armExpiry(TimePoint deadline)
{
    if (deadline >= _armedDeadline)
        return;
    _armedDeadline = deadline;
    // The transport's clock and the timer's are both the monotonic clock, but
    // of two libraries: hand over the time left, not the time point.
    const auto left = boost::chrono::duration_cast<boost::chrono::nanoseconds>(
        deadline - boost::chrono::steady_clock::now());
    const auto when = std::chrono::steady_clock::now() + std::chrono::nanoseconds(left.count());
    // A weak pointer, so a waiting timer does not keep the connection alive; if it is gone the
    // wake-up does nothing.
    boost::weak_ptr<TcpClientBase> weakSelf = weak_from_this();
    wakeAt(when, [weakSelf] {
        if (auto self = boost::dynamic_pointer_cast<TarnwellTcpConnection>(weakSelf.lock()))
            self->expireDueRequests();
    });
}

// Takes the due requests out under the lock, arms a wake-up for the earliest one left, then
// completes the taken ones unlocked. A pass that comes early finds nothing due and merely arms
// again.
void TarnwellTcpConnection::expireDueRequests()
{
    std::vector<TarnwellTcpRequestContext> expired;
    {
        boost::lock_guard<boost::mutex> guard(_requestLock);
        const TimePoint now = boost::chrono::steady_clock::now();
        TimePoint next = TimePoint::max();
        for (auto it = _pendingRequests.begin(); it != _pendingRequests.end();) {
            if (it->second.deadline <= now) {
                expired.push_back(std::move(it->second));
                it = _pendingRequests.erase(it);
            } else {
                next = std::min(next, it->second.deadline);
                ++it;
            }
        }
        // Reset first, as armExpiry ignores a deadline that is not earlier than the armed one:
        // after a wake-up for second 10, a request due at second 15 would not be armed. With no
        // request left, next is also the maximum and nothing is armed.
        _armedDeadline = TimePoint::max();
        armExpiry(next);
    }
    std::sort(expired.begin(), expired.end(), [](const auto& a, const auto& b) { return a.sentAt < b.sentAt; });
    const TarnwellTcpResponse empty;
    const auto timeout = tarnwell::make_error_code(tarnwell::TarnwellErrc::RequestTimeout);
    for (const TarnwellTcpRequestContext& context : expired) {
        logSource().warn("Request %08x (%s) expired without a reply", context.requestId,
            system::util::clipLogPayload(requestOf(context).command).c_str());
        completeQuietly(context.handler, timeout, requestOf(context), empty);
    }
}

void TarnwellTcpConnection::onTransportConnected()
{
    // Nagle stays on, as the device expects. A socket that refuses the option
    // fails the connection at once: held requests must not wait for their
    // deadlines on a connection that will never carry them.
    try {
        setNoDelay(false);
    } catch (const boost::system::system_error& e) {
        logSource().error("Socket option refused on the new connection: %s", e.what());
        // Reported before close, so the socket error becomes the stored reason for held and later
        // requests.
        onConnectFailed(e.code());
        close();
        return;
    }
    ConnectCallback callback;
    {
        boost::lock_guard<boost::mutex> guard(_requestLock);
        // A connection that already failed, or already connected, must not be revived or reported
        // again.
        if (_state != NotConnected)
            return;
        // Held requests go out in the order they were made, before the connect
        // is reported and before any request made from now on.
        for (const std::uint32_t id : _heldRequestIds) {
            // The id may have outlived its request, which expiry removes from the table without
            // touching this list.
            auto found = _pendingRequests.find(id);
            if (found == _pendingRequests.end() || found->second.written)
                continue;
            writeRequestFrame(found->second);
            found->second.written = true;
        }
        _heldRequestIds.clear();
        _heldRequestIds.shrink_to_fit();
        // Changed under the same lock as the writes above: a request registered meanwhile is
        // either in the held list or sees Connected, so it cannot be stranded between the two.
        _state = Connected;
        callback = _connectCallback;
    }
    if (callback)
        callback(boost::system::error_code());
}

// Reports the failure to the connect callback first and fails the requests second. On a first
// failure the state is still unchanged during the callback, so a request it makes is accepted,
// then failed with the others.
void TarnwellTcpConnection::onConnectFailed(const boost::system::error_code& error)
{
    ConnectCallback callback;
    {
        boost::lock_guard<boost::mutex> guard(_requestLock);
        callback = _connectCallback;
    }
    if (callback) {
        try {
            callback(error);
        } catch (const std::exception& e) {
            logSource().error("Connect callback failed: %s", e.what());
        }
    }
    failAllRequests(error);
}

// Marks the connection failed for good and hands each pending request, written or held, to its
// handler. Later requests are then refused by registerRequest with the same stored reason.
void TarnwellTcpConnection::failAllRequests(const boost::system::error_code& error)
{
    std::vector<TarnwellTcpRequestContext> failed;
    boost::system::error_code reason;
    {
        boost::lock_guard<boost::mutex> guard(_requestLock);
        // The first failure is the connection's: later errors (the aborted
        // operations of the close that followed it) only echo it.
        if (_state != Failed) {
            _state = Failed;
            _failure = error;
        }
        reason = _failure;
        failed.reserve(_pendingRequests.size());
        for (auto& entry : _pendingRequests)
            failed.push_back(std::move(entry.second));
        // The entries have been moved from by now; left in the table, a late reply would find one
        // without its handler.
        _pendingRequests.clear();
        _heldRequestIds.clear();
    }
    // Oldest first, whatever order the table holds them in.
    if (!failed.empty()) {
        std::sort(failed.begin(), failed.end(), [](const auto& a, const auto& b) { return a.sentAt < b.sentAt; });
    }
    const TarnwellTcpResponse empty;
    for (const TarnwellTcpRequestContext& context : failed)
        completeQuietly(context.handler, reason, requestOf(context), empty);
}

// Works on a copy, because the other overload swaps the result out of the frame it is given.
void TarnwellTcpConnection::dispatchResponse(const Json::Value& frame)
{
    dispatchResponse(Json::Value(frame));
}

// Matches a reply to its request by id, removes the request from the table and calls its handler
// with the device's verdict. An illegal or unknown reply is logged and ends no request.
void TarnwellTcpConnection::dispatchResponse(Json::Value&& frame)
{
    boost::shared_ptr<TarnwellTcpResponse> response;
    try {
        response = responseTakenFrom(frame);
    } catch (const std::exception& e) {
        logSource().warn("Received illegal response (%s): %s", e.what(), styledJsonHead(frame).c_str());
        return;
    }
    if (!response) {
        logSource().warn("Received illegal response: %s", styledJsonHead(frame).c_str());
        return;
    }
    TarnwellTcpRequestContext context;
    {
        boost::lock_guard<boost::mutex> guard(_requestLock);
        auto found = _pendingRequests.find(response->request_id);
        // Happens when the request expired first, or when its id was already answered or never
        // used.
        if (found == _pendingRequests.end()) {
            frame["result"].swap(response->result); // the frame as it came, for the log
            logSource().warn("Request context with request id %08x not found, the raw response is: %s",
                response->request_id, styledJsonHead(frame).c_str());
            return;
        }
        context = std::move(found->second);
        _pendingRequests.erase(found);
    }
    if (!context.handler)
        return;
    context.response = response;
    int verdict = 0;
    try {
        verdict = verdictOf(response->result);
    } catch (const std::exception& e) {
        // The request is identified but its verdict is unreadable: fail it
        // rather than leave its caller waiting for a reply that already came.
        logSource().warn("Unreadable result code in response %08x: %s", response->request_id, e.what());
        verdict = static_cast<int>(tarnwell::TarnwellErrc::ParseInvalid);
    }
    // A verdict of 0 makes an error code that tests false, meaning success; with another verdict
    // the handler still gets the full response.
    completeQuietly(context.handler, boost::system::error_code(verdict, tarnwell::tarnwell_error_category()),
        requestOf(context), *response);
}

// Must be called without _requestLock, because a handler may send a request, which takes it.
// Standard exceptions stop here so that the loops over expired or failed requests reach the
// remaining handlers.
void TarnwellTcpConnection::completeQuietly(const ResponseHandler& handler, const boost::system::error_code& error,
    const TarnwellTcpRequest& request, const TarnwellTcpResponse& response)
{
    if (!handler)
        return;
    try {
        handler(error, request, response);
    } catch (const std::exception& e) {
        logSource().error("Response handler failed: %s", e.what());
    }
}

void TarnwellTcpConnection::setNextRequestId(std::uint32_t id)
{
    boost::lock_guard<boost::mutex> guard(_requestLock);
    _nextRequestId = id;
}

std::uint32_t TarnwellTcpConnection::nextRequestId() const
{
    boost::lock_guard<boost::mutex> guard(_requestLock);
    return _nextRequestId;
}

TarnwellTcpConnection::State TarnwellTcpConnection::connectionState() const
{
    boost::lock_guard<boost::mutex> guard(_requestLock);
    return _state;
}

// Counts held requests as well as written ones; the number may be out of date once the lock is
// released.
std::size_t TarnwellTcpConnection::pendingRequestCount() const
{
    boost::lock_guard<boost::mutex> guard(_requestLock);
    return _pendingRequests.size();
}

} // namespace norg::robot_platforms::detail

#pragma once

#include "norg/transport/TarnwellFrame.h"
#include "norg/transport/TarnwellTcpRequestContext.h"
#include "norg/transport/TcpClient.h"

#include <boost/thread/mutex.hpp>
#include <boost/unordered_map.hpp>
#include <json/value.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norg::robot_platforms::detail {

class TarnwellTcpConnectionHandler;

// Largest piece of the receive loop: one read delivers at most this many bytes.
inline constexpr std::size_t kTarnwellReceiveChunk = 1024000;

using TarnwellTcpClientBase = system::util::TcpClient<TarnwellTcpConnectionHandler, kTarnwellReceiveChunk>;

// Network events of the device connection, on its I/O thread: reassembles
// reply frames and forwards everything else to the connection.
class TarnwellTcpConnectionHandler : public TarnwellTcpClientBase::EmptyTcpClientHandler {
public:
    void onResolveError(const boost::shared_ptr<TarnwellTcpClientBase>& client, const boost::system::error_code& error) override;
    void onConnected(const boost::shared_ptr<TarnwellTcpClientBase>& client, const system::util::TcpEndpoint& endpoint) override;
    void onConnectError(const boost::shared_ptr<TarnwellTcpClientBase>& client, const boost::system::error_code& error) override;
    void onSendError(const boost::shared_ptr<TarnwellTcpClientBase>& client, const boost::system::error_code& error) override;
    void onReceiveError(const boost::shared_ptr<TarnwellTcpClientBase>& client, const boost::system::error_code& error) override;
    void onDataReceived(const boost::shared_ptr<TarnwellTcpClientBase>& client, const void* data, std::size_t size) override;
    void onDisconnected(const boost::shared_ptr<TarnwellTcpClientBase>& client) override;

    // Cuts every complete frame out of the receive buffer and dispatches it.
    void extractFrames(const boost::shared_ptr<TarnwellTcpClientBase>& client);
    // Parses the frame at [offset, offset + length) of the receive buffer and dispatches it.
    void onResponseFrame(const boost::shared_ptr<TarnwellTcpClientBase>& client, std::size_t offset, std::size_t length);

private:
    FrameBuffer _receiveBuffer;
};

// The device connection: numbers requests, frames them, holds those made
// before the connection is up, matches replies by request id, turns device
// verdicts into error codes and completes every pending request when the
// connection fails. There is no reconnect: a failed connection stays failed.
//
// No request handler or connect callback ever runs with the request lock held,
// so callbacks may send further requests on the same connection.
class TarnwellTcpConnection : public TarnwellTcpClientBase {
public:
    enum State : int { NotConnected = 0, Connected = 1, Failed = 2 };

    // Bytes of an unfinished reply the connection holds before it gives up on
    // the peer (fails every pending request and closes).
    static constexpr std::size_t kDefaultReceiveLimit = std::size_t{256} << 20;
    // How long a request waits for its reply unless its sender says otherwise.
    static constexpr boost::chrono::seconds kDefaultRequestTimeout{60};

    TarnwellTcpConnection();
    ~TarnwellTcpConnection() override;

    // Starts resolving and connecting; `callback` reports the outcome on the
    // I/O thread. A second call reports "already connected" (device code 2) at
    // once and changes nothing. The caller starts the I/O thread with start().
    void connect(const std::string& host, int port, ConnectCallback callback);

    // Hands a request over; never blocks on the network. The outcome always
    // arrives through `handler`: on the I/O thread, or at once on this thread
    // when the connection has already failed.
    //
    // A request not answered by its deadline (kDefaultRequestTimeout after it
    // was handed over, unless given) is completed on the I/O thread with
    // device code 5 ("request timeout") and leaves the pending table; a reply
    // that comes after that is dropped and logged.
    void sendRequest(boost::shared_ptr<TarnwellTcpRequest> request, ResponseHandler handler);
    void sendRequestWithDeadline(boost::shared_ptr<TarnwellTcpRequest> request, ResponseHandler handler);
    void sendRequestWithDeadline(boost::shared_ptr<TarnwellTcpRequest> request, ResponseHandler handler,
        boost::chrono::steady_clock::duration timeout);
    void registerRequest(const TarnwellTcpRequestContext& context);
    void writeRequestFrame(const TarnwellTcpRequestContext& context);

    // Enters Failed and completes every pending request with `error`.
    void failAllRequests(const boost::system::error_code& error);
    // Matches one parsed reply frame to its request and completes it. The
    // second form takes the reply's result out of the frame (no copy).
    void dispatchResponse(const Json::Value& frame);
    void dispatchResponse(Json::Value&& frame);

    // The id the next request takes (seeded at random at construction).
    void setNextRequestId(std::uint32_t id);
    std::uint32_t nextRequestId() const;

    void setReceiveLimit(std::size_t bytes) { _receiveLimit.store(bytes); }
    std::size_t receiveLimit() const { return _receiveLimit.load(); }

    State connectionState() const;
    // Requests registered and neither answered, expired nor failed.
    std::size_t pendingRequestCount() const;

private:
    using TimePoint = boost::chrono::steady_clock::time_point;
    friend class TarnwellTcpConnectionHandler;
    void onConnectFailed(const boost::system::error_code& error);
    void onTransportConnected();
    // Arms the I/O thread's wake-up for `deadline` when it is the earliest;
    // request lock held.
    void armExpiry(TimePoint deadline);
    // Completes every request past its deadline and arms the next wake-up.
    void expireDueRequests();
    static void completeQuietly(const ResponseHandler& handler, const boost::system::error_code& error,
        const TarnwellTcpRequest& request, const TarnwellTcpResponse& response);

    mutable boost::mutex _requestLock;
    std::uint32_t _nextRequestId = 0;
    boost::unordered_map<std::uint32_t, TarnwellTcpRequestContext> _pendingRequests;
    std::vector<std::uint32_t> _heldRequestIds; // made before the connection was up, in order
    ConnectCallback _connectCallback;
    bool _connectStarted = false;
    State _state = NotConnected;
    boost::system::error_code _failure;
    TimePoint _armedDeadline = TimePoint::max(); // the wake-up set on the I/O thread; max: none
    std::atomic<std::size_t> _receiveLimit{kDefaultReceiveLimit};
};

} // namespace norg::robot_platforms::detail

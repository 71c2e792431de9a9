#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norg::system::util {

// One resolved address of the peer, as text, so that no socket library type
// reaches the headers that the rest of the SDK includes.
struct TcpEndpoint {
    std::string address;
    int port = 0;
};

// The untyped part of the asynchronous TCP client: resolving, connecting, the
// send queue with one write in flight, the receive loop and the I/O thread.
// Events reach the typed client through the protected hooks below, always on
// the I/O thread and with no lock of the client held.
//
// Lifetime: the object must be owned by a boost::shared_ptr. Pending socket
// operations do not keep it alive; releasing the last owner closes the socket
// and ends the I/O thread (joined, or left to finish on its own when the last
// owner goes on the I/O thread itself). The I/O thread also ends by itself
// once the client has nothing left to wait for: after a failed resolve or
// connect, or after its socket was closed.
class TcpClientBase : public boost::enable_shared_from_this<TcpClientBase>, private boost::noncopyable {
public:
    enum State : std::int32_t { Idle = 0, Resolving = 1, Connecting = 2, Connected = 3, Failed = -1 };

    virtual ~TcpClientBase();

    // Starts resolving host and connecting to the first address that accepts.
    // False, with nothing done, unless the client is idle: a client connects
    // once in its life. Throws boost::bad_weak_ptr when not owned by a shared_ptr.
    bool connect(const std::string& host, int port);

    // Creates the I/O thread; does nothing when it already exists.
    void start();

    // Queues bytes; they go out after everything queued before. Empty, or
    // after close or a failed connect: nothing. May be called from any
    // thread, also from inside a callback.
    void send(const std::vector<std::uint8_t>& bytes);
    void send(std::vector<std::uint8_t>&& bytes);

    // Shuts the socket down and closes it; pending operations complete with
    // operation_aborted and no read or write starts afterwards. A connect in
    // progress is not continued with further addresses. The state is left as
    // it is, except that a close before the connect was taken up (from the
    // connect report, or racing it) leaves Failed.
    void close();

    // Lets send() write straight to the connected socket from the caller's
    // thread when no write is in flight (saves a thread hop per message).
    // Such blocks are not followed by onSendComplete; set before connect().
    void setDirectWrites(bool on);

    State state() const;
    bool isIoThread() const;

    // Runs `task` on the I/O thread at `when` (at once when that has passed),
    // replacing a wake-up set before and not yet run. Any thread. Nothing
    // runs once the client is closed or destroyed.
    void wakeAt(std::chrono::steady_clock::time_point when, std::function<void()> task);

    // Sets TCP_NODELAY; I/O thread only (from onConnected). Throws
    // boost::system::system_error ("set_option") when the socket refuses.
    void setNoDelay(bool on);

protected:
    explicit TcpClientBase(std::size_t receiveBufferSize);

    virtual void notifyResolved(const boost::shared_ptr<TcpClientBase>& self, const std::vector<TcpEndpoint>& endpoints) = 0;
    virtual void notifyResolveError(const boost::shared_ptr<TcpClientBase>& self, const boost::system::error_code& error) = 0;
    virtual void notifyConnected(const boost::shared_ptr<TcpClientBase>& self, const TcpEndpoint& endpoint) = 0;
    virtual void notifyConnectError(const boost::shared_ptr<TcpClientBase>& self, const boost::system::error_code& error) = 0;
    virtual void notifySendError(const boost::shared_ptr<TcpClientBase>& self, const boost::system::error_code& error) = 0;
    virtual void notifySendComplete(const boost::shared_ptr<TcpClientBase>& self) = 0;
    virtual void notifyReceiveError(const boost::shared_ptr<TcpClientBase>& self, const boost::system::error_code& error) = 0;
    virtual void notifyDataReceived(const boost::shared_ptr<TcpClientBase>& self, const void* data, std::size_t size) = 0;

private:
    struct Impl;
    std::shared_ptr<Impl> _impl;
};

} // namespace norg::system::util

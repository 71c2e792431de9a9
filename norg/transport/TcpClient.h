/*
 * Joins the untyped socket core to a concrete handler type at compile time. The base raises an
 * event through a protected notify override, which casts the client pointer back to this template
 * and calls the handler that the client owns. The shared pointer passed along keeps the client
 * alive during the callback. The client must already be held by a boost::shared_ptr when connect()
 * or start() is called, since both throw boost::bad_weak_ptr otherwise.
 */
#pragma once

#include "norg/transport/TcpClientBase.h"

#include <boost/pointer_cast.hpp>

#include <cstddef>

namespace norg::system::util {

// Asynchronous TCP client that reports every network event to one handler
// object of type Handler (default-constructible, derived from
// EmptyTcpClientHandler). It knows nothing of message framing. Callbacks run on
// the client's I/O thread with no lock of the client held, so a handler may call
// send() and close() from inside a callback.
template <class Handler, std::size_t BufferSize>
class TcpClient : public TcpClientBase {
public:
    class ITcpClientHandler {
    public:
        virtual ~ITcpClientHandler() = default;
        virtual void onResolved(const boost::shared_ptr<TcpClient>& client, const std::vector<TcpEndpoint>& endpoints) = 0;
        // Also raised with operation_aborted after a close() during the lookup, and with
        // host_not_found for an empty result.
        virtual void onResolveError(const boost::shared_ptr<TcpClient>& client, const boost::system::error_code& error) = 0;
        // Runs before state() turns Connected and before the first read, so socket options can be
        // set here; a close() from here ends the client as Failed.
        virtual void onConnected(const boost::shared_ptr<TcpClient>& client, const TcpEndpoint& endpoint) = 0;
        // Raised once, after the last address fails: with three addresses, the first two failures
        // go unreported.
        virtual void onConnectError(const boost::shared_ptr<TcpClient>& client, const boost::system::error_code& error) = 0;
        // The socket is closed afterwards, which aborts a pending read, so onReceiveError can
        // follow.
        virtual void onSendError(const boost::shared_ptr<TcpClient>& client, const boost::system::error_code& error) = 0;
        // Signals a drained queue, not one send(): queued blocks are merged, and bytes the kernel
        // takes directly raise nothing.
        virtual void onSendComplete(const boost::shared_ptr<TcpClient>& client) = 0;
        // The peer's orderly close arrives here too, as an end-of-file error.
        virtual void onReceiveError(const boost::shared_ptr<TcpClient>& client, const boost::system::error_code& error) = 0;
        // `data` points into the buffer that the next read overwrites, so copy what must outlast
        // the call.
        virtual void onDataReceived(const boost::shared_ptr<TcpClient>& client, const void* data, std::size_t size) = 0;
        // Never raised by the client itself; part of the interface for handlers.
        virtual void onDisconnected(const boost::shared_ptr<TcpClient>& client) = 0;
    };

    class EmptyTcpClientHandler : public ITcpClientHandler {
    public:
        void onResolved(const boost::shared_ptr<TcpClient>&, const std::vector<TcpEndpoint>&) override {}
        void onResolveError(const boost::shared_ptr<TcpClient>&, const boost::system::error_code&) override {}
        void onConnected(const boost::shared_ptr<TcpClient>&, const TcpEndpoint&) override {}
        void onConnectError(const boost::shared_ptr<TcpClient>&, const boost::system::error_code&) override {}
        void onSendError(const boost::shared_ptr<TcpClient>&, const boost::system::error_code&) override {}
        void onSendComplete(const boost::shared_ptr<TcpClient>&) override {}
        void onReceiveError(const boost::shared_ptr<TcpClient>&, const boost::system::error_code&) override {}
        void onDataReceived(const boost::shared_ptr<TcpClient>&, const void*, std::size_t) override {}
        void onDisconnected(const boost::shared_ptr<TcpClient>&) override {}
    };

    TcpClient() : TcpClientBase(BufferSize), _handler(new Handler()) {}
    // Runs before the base destructor joins the I/O thread; events lock the weak owner first,
    // which has expired by now, so none reaches the deleted handler.
    ~TcpClient() override { delete _handler; }

    Handler& handler() { return *_handler; }

protected:
    void notifyResolved(const boost::shared_ptr<TcpClientBase>& self, const std::vector<TcpEndpoint>& endpoints) override
    {
        _handler->onResolved(typed(self), endpoints);
    }
    void notifyResolveError(const boost::shared_ptr<TcpClientBase>& self, const boost::system::error_code& error) override
    {
        _handler->onResolveError(typed(self), error);
    }
    void notifyConnected(const boost::shared_ptr<TcpClientBase>& self, const TcpEndpoint& endpoint) override
    {
        _handler->onConnected(typed(self), endpoint);
    }
    void notifyConnectError(const boost::shared_ptr<TcpClientBase>& self, const boost::system::error_code& error) override
    {
        _handler->onConnectError(typed(self), error);
    }
    void notifySendError(const boost::shared_ptr<TcpClientBase>& self, const boost::system::error_code& error) override
    {
        _handler->onSendError(typed(self), error);
    }
    void notifySendComplete(const boost::shared_ptr<TcpClientBase>& self) override { _handler->onSendComplete(typed(self)); }
    void notifyReceiveError(const boost::shared_ptr<TcpClientBase>& self, const boost::system::error_code& error) override
    {
        _handler->onReceiveError(typed(self), error);
    }
    void notifyDataReceived(const boost::shared_ptr<TcpClientBase>& self, const void* data, std::size_t size) override
    {
        _handler->onDataReceived(typed(self), data, size);
    }

private:
    // The unchecked cast holds because `self` is the very object whose override is running.
    static boost::shared_ptr<TcpClient> typed(const boost::shared_ptr<TcpClientBase>& self)
    {
        return boost::static_pointer_cast<TcpClient>(self);
    }

    // A pointer, because Handler is still incomplete while it derives from this template's nested
    // class.
    Handler* _handler;
};

} // namespace norg::system::util

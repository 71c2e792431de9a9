#include "norg/transport/TcpClientBase.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <thread>

namespace norg::system::util {

namespace asio = boost::asio;
using asio::ip::tcp;

// Everything that touches the socket library. Completion handlers capture a
// raw pointer: they only ever run inside the I/O thread's event loop, and that
// thread holds a shared reference to the Impl for as long as it runs.
//
// The event loop runs while it has work: the work guard holds it only until
// the connect has begun (so that a thread started first waits for it); from
// then on the pending operations keep it running, and once none is left (a
// failed connect, a closed socket) run returns and the I/O thread ends.
struct TcpClientBase::Impl {
    explicit Impl(std::size_t bufferSize)
        : io(1), work(asio::make_work_guard(io)), resolver(io), socket(io), receiveSize(bufferSize),
          receiveBuffer(new std::uint8_t[bufferSize]), wakeTimer(io)
    {
    }

    asio::io_context io; // hint 1: one thread runs the loop (others only post)
    // Released on the I/O thread only: when the connect begins, or by the destructor.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::resolver resolver;
    tcp::socket socket;
    std::vector<tcp::endpoint> endpoints;
    std::size_t endpointIndex = 0;

    boost::weak_ptr<TcpClientBase> owner;
    std::atomic<bool> closeRequested{false};
    std::atomic<std::thread::id> ioThreadId{};

    mutable boost::mutex stateLock;
    State state = Idle;
    boost::thread thread;

    boost::mutex sendLock;
    bool sending = false; // a write is in flight on the I/O thread, or about to be
    // Connected socket that callers may write to directly while no write is in
    // flight (-1: never). Only used and changed under sendLock, so it cannot
    // be closed, and its number reused, under a caller's write.
    int directFd = -1;
    std::atomic<bool> directWrites{false};
    std::vector<std::uint8_t> pending;
    std::vector<std::uint8_t> inFlight;

    bool reading = false;
    const std::size_t receiveSize;
    std::unique_ptr<std::uint8_t[]> receiveBuffer;

    // The one wake-up of wakeAt (I/O thread only).
    asio::steady_timer wakeTimer;

    boost::shared_ptr<TcpClientBase> lockOwner() const
    {
        boost::lock_guard<boost::mutex> guard(stateLock);
        return owner.lock();
    }

    void setState(State s)
    {
        boost::lock_guard<boost::mutex> guard(stateLock);
        state = s;
    }

    static TcpEndpoint describe(const tcp::endpoint& endpoint)
    {
        return TcpEndpoint{endpoint.address().to_string(), endpoint.port()};
    }

    void ioThreadProc()
    {
        ioThreadId.store(std::this_thread::get_id());
        for (;;) {
            try {
                io.run();
                return;
            } catch (const boost::system::system_error&) {
                std::fputs("TCP client IO error in tcp client\n", stdout);
            } catch (const std::exception& e) {
                // A handler must never take the whole program down with it.
                std::fprintf(stdout, "TCP client IO error in tcp client: %s\n", e.what());
            }
        }
    }

    // Ends everything the loop still waits for; a client closed, or failed
    // for good, starts no further operation.
    void closeSocket()
    {
        {
            boost::lock_guard<boost::mutex> guard(sendLock);
            directFd = -1;
        }
        boost::system::error_code ignored;
        wakeTimer.cancel();
        resolver.cancel();
        if (socket.is_open()) {
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }
    }

    void handleResolve(const boost::system::error_code& error, const tcp::resolver::results_type& results)
    {
        auto self = lockOwner();
        if (!error && !closeRequested && !results.empty()) {
            endpoints.clear();
            std::vector<TcpEndpoint> described;
            for (const auto& entry : results) {
                endpoints.push_back(entry.endpoint());
                described.push_back(describe(entry.endpoint()));
            }
            if (self)
                self->notifyResolved(self, described);
            setState(Connecting);
            endpointIndex = 0;
            connectNext();
            return;
        }
        boost::system::error_code reported = error;
        if (!reported)
            reported = closeRequested ? boost::system::error_code(asio::error::operation_aborted)
                                      : boost::system::error_code(asio::error::host_not_found);
        if (self)
            self->notifyResolveError(self, reported);
        setState(Failed);
        giveUp();
    }

    // A failed client keeps no wake-up or socket: the loop runs dry.
    void giveUp()
    {
        closeRequested = true;
        closeSocket();
    }

    void connectNext()
    {
        const tcp::endpoint endpoint = endpoints[endpointIndex];
        boost::system::error_code error;
        if (!socket.is_open())
            socket.open(endpoint.protocol(), error);
        if (error) {
            handleConnect(error);
            return;
        }
        socket.async_connect(endpoint, [this](const boost::system::error_code& e) { handleConnect(e); });
    }

    void handleConnect(boost::system::error_code error)
    {
        if (!error && closeRequested)
            error = asio::error::operation_aborted;
        if (!error) {
            const TcpEndpoint accepted = describe(endpoints[endpointIndex]);
            if (auto self = lockOwner())
                self->notifyConnected(self, accepted);
            if (closeRequested) {
                // Closed from the report (a refused socket option): the
                // connection never became usable and nothing more starts on it.
                setState(Failed);
                return;
            }
            setState(Connected);
            if (directWrites && socket.is_open()) {
                boost::lock_guard<boost::mutex> guard(sendLock);
                directFd = socket.native_handle();
            }
            if (!reading) {
                reading = true;
                startRead();
            }
            return;
        }
        ++endpointIndex;
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        // A close() during the connect ends it here instead of trying the next address.
        if (endpointIndex < endpoints.size() && !closeRequested) {
            connectNext();
            return;
        }
        endpoints.clear();
        endpointIndex = 0;
        if (closeRequested)
            error = asio::error::operation_aborted;
        if (auto self = lockOwner())
            self->notifyConnectError(self, error);
        setState(Failed);
        giveUp();
    }

    // Starts the next write when none is in flight. I/O thread only.
    void flush()
    {
        {
            boost::lock_guard<boost::mutex> guard(sendLock);
            if (sending || pending.empty())
                return;
            sending = true;
        }
        beginWrite();
    }

    // Takes everything pending as the block in flight; `sending` is already set.
    void beginWrite()
    {
        {
            boost::lock_guard<boost::mutex> guard(sendLock);
            inFlight.clear();
            inFlight.swap(pending);
        }
        writeInFlight();
    }

    void writeInFlight()
    {
        if (closeRequested)
            return; // nothing is written after close; the bytes are dropped
        asio::async_write(socket, asio::buffer(inFlight),
            [this](const boost::system::error_code& error, std::size_t) { handleWrite(error); });
    }

    void handleWrite(const boost::system::error_code& error)
    {
        if (error) {
            // The sending flag stays set: later blocks only pile up.
            if (auto self = lockOwner())
                self->notifySendError(self, error);
            closeSocket();
            return;
        }
        bool more = false;
        {
            boost::lock_guard<boost::mutex> guard(sendLock);
            if (!pending.empty()) {
                // The next batch goes out before any completion report.
                inFlight.clear();
                inFlight.swap(pending);
                more = true;
            } else {
                sending = false;
            }
        }
        if (more) {
            writeInFlight();
            return;
        }
        if (auto self = lockOwner())
            self->notifySendComplete(self);
        flush();
    }

    void startRead()
    {
        socket.async_read_some(asio::buffer(receiveBuffer.get(), receiveSize),
            [this](const boost::system::error_code& error, std::size_t n) { handleRead(error, n); });
    }

    void handleRead(const boost::system::error_code& error, std::size_t n)
    {
        if (error) {
            if (auto self = lockOwner())
                self->notifyReceiveError(self, error);
            closeSocket();
            return;
        }
        if (n > 0) {
            if (auto self = lockOwner())
                self->notifyDataReceived(self, receiveBuffer.get(), n);
            else
                return;
        }
        // The report may have closed the client (a reply past the limit): no
        // read on a closed socket, whose error would be reported as news.
        if (closeRequested)
            return;
        startRead();
    }
};

TcpClientBase::TcpClientBase(std::size_t receiveBufferSize) : _impl(std::make_shared<Impl>(receiveBufferSize)) {}

TcpClientBase::~TcpClientBase()
{
    Impl& impl = *_impl;
    impl.closeRequested = true;
    boost::unique_lock<boost::mutex> guard(impl.stateLock);
    if (impl.thread.joinable()) {
        asio::post(impl.io, [p = _impl.get()] {
            p->closeSocket();
            p->work.reset();
        });
        if (isIoThread()) {
            // The last owner went on the I/O thread: let it finish on its own;
            // it keeps the Impl alive until its loop runs dry.
            impl.thread.detach();
        } else {
            guard.unlock();
            impl.thread.join();
        }
    }
}

bool TcpClientBase::connect(const std::string& host, int port)
{
    boost::weak_ptr<TcpClientBase> self = weak_from_this();
    if (self.expired())
        throw boost::bad_weak_ptr();
    {
        boost::lock_guard<boost::mutex> guard(_impl->stateLock);
        if (_impl->state != Idle)
            return false;
        _impl->state = Resolving;
        if (_impl->owner.expired())
            _impl->owner = self;
    }
    char service[32];
    std::snprintf(service, sizeof service, "%d", port);
    Impl* impl = _impl.get();
    asio::post(impl->io, [impl, host, service = std::string(service)] {
        impl->resolver.async_resolve(host, service, tcp::resolver::all_matching,
            [impl](const boost::system::error_code& error, const tcp::resolver::results_type& results) {
                impl->handleResolve(error, results);
            });
        impl->work.reset(); // from now on the pending operations keep the loop running
    });
    return true;
}

void TcpClientBase::start()
{
    boost::weak_ptr<TcpClientBase> self = weak_from_this();
    if (self.expired())
        throw boost::bad_weak_ptr();
    boost::lock_guard<boost::mutex> guard(_impl->stateLock);
    if (_impl->owner.expired())
        _impl->owner = self;
    if (_impl->thread.joinable())
        return;
    std::shared_ptr<Impl> impl = _impl;
    _impl->thread = boost::thread([impl] { impl->ioThreadProc(); });
}

void TcpClientBase::send(const std::vector<std::uint8_t>& bytes)
{
    send(std::vector<std::uint8_t>(bytes));
}

void TcpClientBase::send(std::vector<std::uint8_t>&& bytes)
{
    if (bytes.empty() || _impl->closeRequested)
        return;
    Impl* impl = _impl.get();
    {
        boost::lock_guard<boost::mutex> guard(impl->sendLock);
        if (impl->sending) {
            impl->pending.insert(impl->pending.end(), bytes.begin(), bytes.end());
            return;
        }
        std::size_t written = 0;
        if (impl->directFd >= 0) {
            // Nothing queued ahead: try to hand the bytes to the kernel from
            // this thread and spare the I/O thread a wake-up.
            ssize_t n;
            do {
                n = ::send(impl->directFd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            if (n == static_cast<ssize_t>(bytes.size()))
                return;
            // Full socket buffer, a partial write or an error: the I/O thread
            // writes the rest and reports any error through the handler.
            if (n > 0)
                written = static_cast<std::size_t>(n);
        }
        if (written == 0)
            impl->pending = std::move(bytes);
        else
            impl->pending.assign(bytes.begin() + static_cast<std::ptrdiff_t>(written), bytes.end());
        impl->sending = true;
    }
    asio::post(impl->io, [impl] { impl->beginWrite(); });
}

void TcpClientBase::setDirectWrites(bool on)
{
    _impl->directWrites = on;
}

void TcpClientBase::close()
{
    _impl->closeRequested = true;
    if (isIoThread()) {
        _impl->closeSocket();
        return;
    }
    Impl* impl = _impl.get();
    asio::post(impl->io, [impl] { impl->closeSocket(); });
}

TcpClientBase::State TcpClientBase::state() const
{
    boost::lock_guard<boost::mutex> guard(_impl->stateLock);
    return _impl->state;
}

bool TcpClientBase::isIoThread() const
{
    return _impl->ioThreadId.load() == std::this_thread::get_id();
}

void TcpClientBase::wakeAt(std::chrono::steady_clock::time_point when, std::function<void()> task)
{
    Impl* impl = _impl.get();
    asio::post(impl->io, [impl, when, task = std::move(task)]() mutable {
        // A closed client keeps no timer: the loop must be able to run dry.
        if (impl->closeRequested)
            return;
        impl->wakeTimer.expires_at(when); // cancels the wait set before
        impl->wakeTimer.async_wait([impl, task = std::move(task)](const boost::system::error_code& error) {
            if (!error && !impl->closeRequested)
                task();
        });
    });
}

void TcpClientBase::setNoDelay(bool on)
{
    boost::system::error_code error;
    if (!_impl->socket.is_open())
        error = asio::error::bad_descriptor;
    else
        _impl->socket.set_option(tcp::no_delay(on), error);
    if (error)
        throw boost::system::system_error(error, "set_option");
}

} // namespace norg::system::util

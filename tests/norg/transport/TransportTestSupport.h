/*
 * Helpers for tests that drive a TarnwellTcpConnection against a server on the loopback address. A
 * test gets a connection from connectedTo, or from startConnect when it wants the outcome itself,
 * and builds requests with makeRequest. Completions arrive through the handler that CompletionLog
 * hands out, are stored under its mutex and wake the test blocked in waitFor. The polling helpers
 * cover conditions that nothing signals, such as the end of a thread, and the waits are bounded so
 * a failure cannot hang the run.
 */
#pragma once

#include "norg/transport/TarnwellTcpConnection.h"
#include "tests/support/FakeCommandServer.h"
#include "tests/support/LoopbackPorts.h"

#include <boost/make_shared.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace varnel::testing {

using norg::robot_platforms::detail::TarnwellTcpConnection;
using norg::robot_platforms::detail::TarnwellTcpRequest;
using norg::robot_platforms::detail::TarnwellTcpResponse;

// Polls `f` until it holds or `limit` passes; its last answer.
template <typename F>
bool eventually(F&& f, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more try after the deadline, so a zero limit still evaluates the condition once and a
    // late success during the last sleep counts.
    return f();
}

// One completed request as a handler saw it.
struct Completion {
    boost::system::error_code error;
    std::string command;
    std::uint32_t responseId = 0;
    Json::Value result;
};

// Thread-safe collector of request completions.
class CompletionLog {
public:
    norg::robot_platforms::detail::ResponseHandler handler()
    {
        // The handler keeps a bare pointer to this log, so the log must outlive whatever may still
        // call it.
        return [this](const boost::system::error_code& error, const TarnwellTcpRequest& request,
                   const TarnwellTcpResponse& response) {
            std::lock_guard<std::mutex> guard(_lock);
            _items.push_back({error, request.command, response.request_id, response.result});
            _changed.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> guard(_lock);
        // The predicate is checked before sleeping, so completions that came before the call count
        // too.
        return _changed.wait_for(guard, timeout, [&] { return _items.size() >= count; });
    }
    std::vector<Completion> items()
    {
        std::lock_guard<std::mutex> guard(_lock);
        // The copy is made under the lock, so the caller can read it while handlers go on
        // appending.
        return _items;
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<Completion> _items;
};

// The calling thread's kernel id: a handler records it to name the I/O thread.
inline pid_t currentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Whether the thread `tid` of this process has ended, waiting at most `timeout`.
inline bool threadEnds(pid_t tid, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const std::filesystem::path task = "/proc/self/task/" + std::to_string(tid);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Linux keeps one directory here for each live thread of the process, and it goes away when
    // the thread ends.
    while (std::filesystem::exists(task)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline boost::shared_ptr<TarnwellTcpRequest> makeRequest(const std::string& command, Json::Value args = Json::Value())
{
    return boost::make_shared<TarnwellTcpRequest>(command, std::move(args));
}

// Starts connecting to 127.0.0.1:port; the future gives the connect outcome.
inline std::future<boost::system::error_code> startConnect(
    const boost::shared_ptr<TarnwellTcpConnection>& connection, int port)
{
    // Shared because a promise cannot be copied, while a lambda holding a pointer to it can. It
    // also keeps the promise alive after this function returns.
    auto promise = std::make_shared<std::promise<boost::system::error_code>>();
    auto outcome = promise->get_future();
    connection->connect("127.0.0.1", port, [promise](const boost::system::error_code& error) { promise->set_value(error); });
    connection->start();
    return outcome;
}

// Null when the connect fails or takes over five seconds, so check the result before use.
inline boost::shared_ptr<TarnwellTcpConnection> connectedTo(const FakeCommandServer& server)
{
    auto connection = boost::make_shared<TarnwellTcpConnection>();
    auto outcome = startConnect(connection, server.port());
    // The time-out test comes first because get() would block on an outcome that is not ready.
    if (outcome.wait_for(std::chrono::seconds(5)) != std::future_status::ready || outcome.get())
        return {};
    return connection;
}

} // namespace varnel::testing

/*
 * Gives the end-to-end command tests a client connected over loopback to a fake server, and a
 * locked record of what each command's callback reported. SetUp makes the connection. A test then
 * passes a recorder as its callback, waits on the same key, and only after that reads the server's
 * last request or the recorded errors.
 */
#pragma once

#include "tests/norg/command/CommandTestSupport.h"
#include "tests/support/FakeCommandServer.h"
#include "tests/support/LoopbackPorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace command_test {

using varnel::testing::FakeCommandServer;
using namespace std::chrono_literals;

// Completions of command callbacks, counted per key.
class Outcomes {
public:
    Done recorder(int key)
    {
        // The callback keeps a pointer to this object, so the object must still exist whenever the
        // command completes.
        return [this, key](const boost::system::error_code& error) {
            std::lock_guard<std::mutex> guard(_lock);
            _errors[key].push_back(error);
            _changed.notify_all();
        };
    }
    bool waitFor(int key, std::size_t count = 1, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> guard(_lock);
        // Indexing creates an empty list for a key that has no completion yet, so waiting may
        // start before the callback runs.
        return _changed.wait_for(guard, timeout, [&] { return _errors[key].size() >= count; });
    }
    std::vector<boost::system::error_code> of(int key)
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _errors[key];
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::map<int, std::vector<boost::system::error_code>> _errors;
};

using varnel::testing::closedLoopbackPort;

// Connects `client` to 127.0.0.1:port; the connect outcome.
inline boost::system::error_code connectClient(TarnwellTcpClient& client, int port)
{
    // The callback shares ownership of the promise, so one that arrives after the five-second wait
    // has given up still has a promise to set.
    auto promise = std::make_shared<std::promise<boost::system::error_code>>();
    auto outcome = promise->get_future();
    client.connect("127.0.0.1", port, [promise](const boost::system::error_code& error) { promise->set_value(error); });
    if (outcome.wait_for(5s) != std::future_status::ready)
        return boost::system::errc::make_error_code(boost::system::errc::timed_out);
    return outcome.get();
}

// A client connected to a fake command server.
class CommandClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(connectClient(client, server.port())); }

    // The last request the server recorded.
    FakeCommandServer::Request lastRequest()
    {
        const auto requests = server.requests();
        return requests.empty() ? FakeCommandServer::Request{} : requests.back();
    }

    FakeCommandServer server;
    TarnwellTcpClient client;
    Outcomes outcomes;
};

} // namespace command_test

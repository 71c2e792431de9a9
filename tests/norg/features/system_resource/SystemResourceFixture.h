#pragma once

#include "norg/command/TarnwellTcpClient.h"
#include "norg/robot_platforms/detail/TarnwellSystemResourceImpl.h"
#include "tests/support/FakeCommandServer.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace system_resource_test {

using norg::robot_platforms::detail::SystemResourceTiming;
using norg::robot_platforms::detail::TarnwellSystemResourceImpl;
using norg::robot_platforms::detail::TarnwellTcpClient;
using varnel::testing::FakeCommandServer;
using namespace std::chrono_literals;

inline Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        ADD_FAILURE() << "bad JSON in the test: " << text;
    return value;
}

// Connects to the fake server under `host` (a name of this machine's loopback
// address); true on success.
inline bool connectTo(TarnwellTcpClient& client, const std::string& host, int port)
{
    auto promise = std::make_shared<std::promise<bool>>();
    auto outcome = promise->get_future();
    client.connect(host, port, [promise](const boost::system::error_code& error) { promise->set_value(!error); });
    return outcome.wait_for(5s) == std::future_status::ready && outcome.get();
}

// A feature over a client connected to a fake command server. On 127.0.0.1
// the clock thread sees the local host and ends without a request, so the
// server records only what the test's operations send.
class SystemResourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(connectTo(*client, "127.0.0.1", server.port()));
        feature = boost::make_shared<TarnwellSystemResourceImpl>(client, timing());
    }

    virtual SystemResourceTiming timing()
    {
        SystemResourceTiming t;
        t.requestWaitMs = 5000;
        return t;
    }

    FakeCommandServer::Request lastRequest() const
    {
        const auto requests = server.requests();
        return requests.empty() ? FakeCommandServer::Request{} : requests.back();
    }

    FakeCommandServer server;
    boost::shared_ptr<TarnwellTcpClient> client = boost::make_shared<TarnwellTcpClient>();
    boost::shared_ptr<TarnwellSystemResourceImpl> feature;
};

} // namespace system_resource_test

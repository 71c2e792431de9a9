/*
 * Checks a feature call from the caller to the device and back: a real client connected to a fake
 * command server runs a FeatureClient member function, and the tests look at the recorded request
 * and at the value or exception the caller gets. A responder is installed before the call, because
 * it decides whether the server answers, refuses, stays silent or delays. The last test runs two
 * threads over one client to show that replies are matched to their requests.
 */
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/features/detail/FeatureCall.h"
#include "tests/norg/command/e2e/CommandClientFixture.h"

#include <boost/make_shared.hpp>

#include <set>
#include <thread>

namespace {

using namespace command_test;
using norg::features::detail::callFeature;
using norg::features::detail::callFeatureWithin;
using norg::features::detail::FeatureClient;

Json::Value statusReply(int code)
{
    Json::Value result;
    result["code"] = code;
    return result;
}

class FeatureCallTest : public ::testing::Test {
protected:
    // A true result from connectClient means the connection failed; the fatal assertion then keeps
    // the test body from running.
    void SetUp() override { ASSERT_FALSE(connectClient(*client, server.port())); }

    FakeCommandServer server;
    // Declared after the server, so it is destroyed first, while the server still exists.
    boost::shared_ptr<TarnwellTcpClient> client = boost::make_shared<TarnwellTcpClient>();
    boost::shared_ptr<FeatureClient> feature = client;
};

TEST_F(FeatureCallTest, SendsTheCommandWithItsArgumentsAndReturnsTheDecodedResult)
{
    server.setResponder([](const FakeCommandServer::Request&) { return FakeCommandServer::Reply::withResult(statusReply(4)); });
    EXPECT_EQ(callFeature<ActionStatus>(feature, &FeatureClient::actionStatus, 77u), ActionStatus{4});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, "actionstatus");
    EXPECT_EQ(requests[0].args["id"].asUInt(), 77u);
}

TEST_F(FeatureCallTest, MissingReplyEndsInTheTimeOutExceptionOfTheResultType)
{
    // The server never answers below, so the calls can end only when their waits run out.
    const ScopedFeatureWaits shortWaits(200, 300);
    server.setResponder([](const FakeCommandServer::Request&) { return FakeCommandServer::Reply::ignore(); });
    EXPECT_THROW(callFeature<ActionStatus>(feature, &FeatureClient::actionStatus, 1u), np::RequestTimeOutException);
    // With no result to wait for, the same silence shows up as a connection time-out instead of a
    // request time-out.
    EXPECT_THROW(callFeatureWithin<void>(200, feature, &FeatureClient::cancelAction, 1u),
        np::ConnectionTimeOutException);
}

TEST_F(FeatureCallTest, DeviceErrorReachesTheCallerAsItsException)
{
    server.setResponder(
        [](const FakeCommandServer::Request&) { return FakeCommandServer::Reply::deviceError("unsupported"); });
    EXPECT_THROW(callFeatureWithin<void>(5000, feature, &FeatureClient::cancelAction, 1u), norg::system::detail::ExceptionBase);
}

// Two threads share one feature client; replies come back in a shuffled order
// and each call still gets its own.
TEST_F(FeatureCallTest, ConcurrentCallsEachGetTheirOwnReply)
{
    server.setResponder([](const FakeCommandServer::Request& request) {
        const auto id = request.args["id"].asUInt();
        // The delay is derived from the id, in microseconds: id 1 gives 7919 % 3000 = 1919 and id
        // 2 gives 15838 % 3000 = 838, so a later request can be answered first.
        return FakeCommandServer::Reply::withResult(statusReply(static_cast<int>(id % 6)), std::chrono::microseconds((id * 7919) % 3000));
    });
    std::atomic<int> wrong{0};
    // One worker takes the even ids and the other the odd ones, so no id is asked twice and 50
    // calls each make the 100 requests expected below.
    auto worker = [&](unsigned first) {
        for (unsigned id = first; id < 100; id += 2) {
            if (callFeature<ActionStatus>(feature, &FeatureClient::actionStatus, id) != ActionStatus(id % 6))
                ++wrong;
        }
    };
    std::thread a(worker, 0u), b(worker, 1u);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server.requests().size(), 100u);
}

} // namespace

// Requests that reach their deadline, replies that come too late, a
// connection whose socket refuses its option, and log lines of hostile frames.
#include "tests/norg/core/LogCapture.h"
#include "tests/norg/transport/TransportTestSupport.h"

#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/core/exceptions/TarnwellErrorCategory.h"
#include "norg/core/exceptions/TarnwellErrorHandler.h"
#include "norg/transport/AsyncSynchronizer.h"
#include "norg/transport/JsonLogHead.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace varnel::testing;
using namespace std::chrono_literals;
namespace tarnwell = norg::robot_platforms::tarnwell;
using norg::robot_platforms::detail::styledJsonHead;
using Reply = FakeCommandServer::Reply;
using norg::robot_platforms::detail::TarnwellErrorHandler;
using JsonSync = norg::system::util::AsyncSynchronizer<Json::Value, TarnwellErrorHandler>;

namespace {

const boost::system::error_code kRequestTimeout = tarnwell::make_error_code(tarnwell::TarnwellErrc::RequestTimeout);

// Looks only at records captured so far, so callers poll it when the line is written by another
// thread.
bool logged(norg::test::ScopedCapture& capture, const std::string& text)
{
    for (const auto& record : capture.records()) {
        if (record.message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

TEST(RequestExpiry, BlockingCallsThatTimeOutLeaveNoPendingEntry)
{
    FakeCommandServer server;
    // The server never answers, so a request can complete only through its deadline.
    server.setResponder([](const FakeCommandServer::Request&) { return Reply::ignore(); });
    auto connection = connectedTo(server);
    ASSERT_TRUE(connection);
    // The handlers increment these by reference and may run after invoke has thrown, so the test
    // must see all completions before it returns.
    std::atomic<int> timedOut{0}, otherOutcome{0};
    constexpr int kCalls = 2000;
    for (int i = 0; i < kCalls; ++i) {
        // Two limits of 1 ms race here: the caller's own wait and the request's deadline in the
        // connection. Whichever ends first, the caller sees the same exception, because the
        // deadline's error maps to it too.
        EXPECT_THROW(JsonSync::invoke(
                         [&](JsonSync::Callback callback) {
                             connection->sendRequestWithDeadline(makeRequest("silent"),
                                 [&, callback](const boost::system::error_code& e, const TarnwellTcpRequest&,
                                     const TarnwellTcpResponse& r) {
                                     ++(e == kRequestTimeout ? timedOut : otherOutcome);
                                     callback(e, r.result);
                                 },
                                 boost::chrono::milliseconds(1));
                         },
                         1),
            norg::robot_platforms::RequestTimeOutException);
    }
    // The exception alone does not show that the entry is gone; the connection removes it at the
    // deadline, possibly after the caller has left, so the count is polled.
    EXPECT_TRUE(eventually([&] { return connection->pendingRequestCount() == 0; }))
        << connection->pendingRequestCount() << " entries left";
    // This is polled separately because a handler can still be running when its entry is already
    // gone.
    EXPECT_TRUE(eventually([&] { return timedOut.load() == kCalls; })) << timedOut.load();
    EXPECT_EQ(otherOutcome.load(), 0);
    EXPECT_EQ(connection->connectionState(), TarnwellTcpConnection::Connected);
}

TEST(RequestExpiry, ExpiredRequestCompletesOnceAndItsLateReplyIsDroppedAndLogged)
{
    norg::test::ScopedCapture capture;
    FakeCommandServer server;
    server.setResponder([](const FakeCommandServer::Request&) { return Reply::hold(); });
    auto connection = connectedTo(server);
    ASSERT_TRUE(connection);
    CompletionLog log;
    // The short one expires; the long one, sent later and still waiting,
    // must keep its own (later) deadline and its reply.
    connection->sendRequestWithDeadline(makeRequest("long"), log.handler(), boost::chrono::seconds(30));
    connection->sendRequestWithDeadline(makeRequest("short"), log.handler(), boost::chrono::milliseconds(30));
    connection->sendRequest(makeRequest("default"), log.handler());
    // All three requests must have reached the server before the held ids are read, or the indexes
    // used below would not exist.
    ASSERT_TRUE(server.waitForRequests(3, 5s));
    ASSERT_TRUE(log.waitFor(1));
    auto items = log.items();
    EXPECT_EQ(items[0].command, "short");
    EXPECT_EQ(items[0].error, kRequestTimeout);
    // No response belongs to an expired request, so its response id stays 0.
    EXPECT_EQ(items[0].responseId, 0u);
    EXPECT_EQ(connection->pendingRequestCount(), 2u);
    EXPECT_TRUE(eventually([&] { return logged(capture, "expired without a reply"); }));

    const auto held = server.heldRequestIds();
    // Ids are held in the order sent, so index 1 is "short". Once the replies to "long" and
    // "default" have completed, the late one ahead of them has been dealt with, which is why the
    // "not found" line needs no polling.
    server.releaseHeld({held[1], held[0], held[2]}); // the late reply to "short" first
    ASSERT_TRUE(log.waitFor(3, std::chrono::seconds(30)));
    items = log.items();
    // Three completions for three requests show that the late reply did not call the handler of
    // "short" a second time.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].command, "long");
    EXPECT_FALSE(items[1].error);
    EXPECT_EQ(items[2].command, "default");
    EXPECT_FALSE(items[2].error);
    EXPECT_EQ(connection->pendingRequestCount(), 0u);
    EXPECT_TRUE(logged(capture, "not found"));
}

TEST(RequestExpiry, RefusedSocketOptionFailsHeldRequestsAtOnce)
{
    // A connection that reports "connected" while its socket is not open:
    // setting the option fails as it does on a socket that refuses it.
    auto connection = boost::make_shared<TarnwellTcpConnection>();
    std::vector<boost::system::error_code> reports;
    // The connection is never started, so no real attempt is made and the only report comes from
    // the direct onConnected call below.
    connection->connect("127.0.0.1", closedLoopbackPort(),
        [&](const boost::system::error_code& e) { reports.push_back(e); });
    CompletionLog log;
    connection->sendRequest(makeRequest("held 1"), log.handler());
    connection->sendRequest(makeRequest("held 2"), log.handler());
    // Requests sent before the connection is up are held and already count as pending.
    EXPECT_EQ(connection->pendingRequestCount(), 2u);

    EXPECT_NO_THROW(connection->handler().onConnected(connection, norg::system::util::TcpEndpoint{"127.0.0.1", 1}));
    // The log is read without waiting because the handlers must have run inside onConnected, on
    // this thread.
    const auto items = log.items();
    ASSERT_EQ(items.size(), 2u); // at once, not at the deadline
    for (const auto& item : items)
        EXPECT_EQ(item.error, boost::asio::error::bad_descriptor) << item.command;
    // The connect callback is told once, with the same error as the held requests.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], boost::asio::error::bad_descriptor);
    EXPECT_EQ(connection->connectionState(), TarnwellTcpConnection::Failed);
    EXPECT_EQ(connection->pendingRequestCount(), 0u);
}

TEST(RequestExpiry, LogHeadOfAFrameIsTheStyledTextCutAtTheLimit)
{
    Json::Value nested(Json::objectValue);
    nested["list"].append(1);
    nested["list"].append("two");
    nested["inner"]["x"] = 1.5;
    Json::Value big(Json::objectValue);
    big["request_id"] = 12345;
    big["result"] = std::string(5000, 'z');
    Json::Value manyMembers(Json::objectValue);
    for (int i = 0; i < 400; ++i)
        manyMembers["member" + std::to_string(i)] = i;
    struct Case {
        const char* name;
        Json::Value value;
    };
    // The cases cover text below the limit as well as a cut inside one long string and a cut among
    // many small members.
    const Case cases[] = {{"null", Json::Value()}, {"number", Json::Value(7)}, {"nested", nested},
        {"one long string", big}, {"many members", manyMembers}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = c.value.toStyledString();
        const std::string head = styledJsonHead(c.value);
        // Text exactly as long as the limit is kept whole and gets no cut marker.
        if (whole.size() <= norg::system::util::kLogPayloadLimit) {
            EXPECT_EQ(head, whole);
        } else {
            EXPECT_EQ(head, whole.substr(0, norg::system::util::kLogPayloadLimit) + "... (cut)");
        }
    }
    // The marker is added after the limit, so a limit of 10 gives 10 characters of text plus 9 of
    // marker, 19 in all.
    EXPECT_EQ(styledJsonHead(big, 10), big.toStyledString().substr(0, 10) + "... (cut)");
}

TEST(RequestExpiry, UnmatchedHugeReplyIsLoggedOnlyAsAHead)
{
    norg::test::ScopedCapture capture;
    FakeCommandServer server;
    auto connection = connectedTo(server);
    ASSERT_TRUE(connection);
    Json::Value result(Json::objectValue);
    // Shifting 2 left by 20 gives 2097152 characters, far more than a log line may carry.
    result["blob"] = std::string(std::size_t{2} << 20, 'q');
    server.sendToClient(FakeCommandServer::replyFrame(77, result));
    // No request was sent, so id 77 matches nothing; the log prints it as eight hex digits, and 77
    // is 4d.
    ASSERT_TRUE(eventually([&] { return logged(capture, "request id 0000004d not found"); }));
    for (const auto& record : capture.records()) {
        if (record.message.find("not found") != std::string::npos) {
            // Twice the limit leaves room for the words around the cut payload while still ruling
            // out the full blob.
            EXPECT_LT(record.message.size(), 2 * norg::system::util::kLogPayloadLimit);
            EXPECT_NE(record.message.find("\"blob\" : \"qqqq"), std::string::npos) << record.message;
        }
    }
    // An unmatched reply is dropped without ending the connection.
    EXPECT_EQ(connection->connectionState(), TarnwellTcpConnection::Connected);
}

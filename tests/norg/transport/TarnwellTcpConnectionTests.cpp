/*
 * Runs a TarnwellTcpConnection against a FakeCommandServer on loopback and checks what reaches the
 * handlers of its requests. A request gets an id when it is sent, the server's responder answers
 * it, holds the reply for the test to release, or ignores it, and the handler records the outcome
 * in a CompletionLog. Handlers usually run on the connection's I/O thread, so tests wait on the
 * log before reading it. Once a connection has failed, handlers run inside sendRequest on the
 * calling thread instead, and the tests then read results without waiting. Where a test calls
 * connect itself on a fresh connection, start must follow to run the attempt.
 */
#include "tests/norg/transport/TransportTestSupport.h"

#include "norg/core/exceptions/TarnwellErrorCategory.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace varnel::testing;
using namespace std::chrono_literals;
namespace tarnwell = norg::robot_platforms::tarnwell;
using Reply = FakeCommandServer::Reply;

namespace {

// Error codes compare by value and category, so an expected number has to carry the device
// category to match.
boost::system::error_code deviceCode(int code)
{
    return boost::system::error_code(code, tarnwell::tarnwell_error_category());
}

} // namespace

TEST(TarnwellTcpConnection, FirstIdIsAMultipleOf65536AndIdsCountUp)
{
    // Twenty fresh connections, because a single starting id could fit the rule by chance. The
    // upper bound 2147418112 is 32767 * 65536.
    for (int i = 0; i < 20; ++i) {
        auto connection = boost::make_shared<TarnwellTcpConnection>();
        const std::uint32_t first = connection->nextRequestId();
        EXPECT_EQ(first % 65536, 0u);
        EXPECT_LE(first, 2147418112u);
    }
    FakeCommandServer server;
    auto connection = connectedTo(server);
    ASSERT_TRUE(connection);
    // Two steps below the wrap, so three requests cross it: 4294967294, 4294967295, then 0.
    connection->setNextRequestId(4294967294u);
    CompletionLog log;
    for (int i = 0; i < 3; ++i)
        connection->sendRequest(makeRequest("getpose"), log.handler());
    ASSERT_TRUE(log.waitFor(3));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].requestId, 4294967294u);
    EXPECT_EQ(requests[1].requestId, 4294967295u);
    EXPECT_EQ(requests[2].requestId, 0u);
    // The line feed that the encoder puts before the terminator is still part of what the server
    // cuts out as one request.
    EXPECT_EQ(requests[2].raw, "{\"args\":null,\"command\":\"getpose\",\"request_id\":0}\n");
}

TEST(TarnwellTcpConnection, RequestsMadeBeforeConnectGoOutInOrderBeforeTheConnectReport)
{
    FakeCommandServer server;
    auto connection = boost::make_shared<TarnwellTcpConnection>();
    connection->setNextRequestId(4294967290u); // the held ids wrap, too
    CompletionLog log;
    for (int i = 0; i < 12; ++i) {
        Json::Value args(Json::objectValue);
        args["n"] = i;
        connection->sendRequest(makeRequest("held", args), log.handler());
    }
    std::promise<void> connected;
    connection->connect("127.0.0.1", server.port(), [&](const boost::system::error_code& error) {
        EXPECT_FALSE(error);
        // Everything held is already queued, so this one must come after all of it.
        connection->sendRequest(makeRequest("after connect"), log.handler());
        connected.set_value();
    });
    connection->start();
    // The bounded wait turns a lost connect report into a failure instead of a hang.
    ASSERT_EQ(connected.get_future().wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(log.waitFor(13));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 13u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(requests[i].args["n"].asInt(), i);
        // Unsigned addition wraps just as the ids do: i = 5 gives 4294967295 and i = 6 gives 0.
        EXPECT_EQ(requests[i].requestId, 4294967290u + static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(requests[12].command, "after connect");
    for (const Completion& c : log.items())
        EXPECT_FALSE(c.error);
}

TEST(TarnwellTcpConnection, RepliesOutOfOrderSplitOrGluedReachTheirHandlersOnce)
{
    struct Case {
        const char* name;
        // Passed to the server as its piece size; the rows with 0 are the ones whose replies are
        // not split.
        std::size_t chunk;
        bool glue;
        bool reverse;
    };
    for (const Case& c : {Case{"reversed", 0, false, true}, Case{"glued", 0, true, true},
             Case{"one byte pieces", 1, false, false}, Case{"glued in 3-byte pieces", 3, true, true}}) {
        FakeCommandServer server;
        server.setResponder([](const FakeCommandServer::Request& request) {
            Json::Value result(Json::objectValue);
            // The result repeats the request's own n, so a reply handed to the wrong handler would
            // show. The replies are held so that the test can choose their order.
            result["echo"] = request.args["n"];
            return Reply::hold(result);
        });
        server.setChunking(c.chunk, c.chunk ? 50us : 0us);
        auto connection = connectedTo(server);
        ASSERT_TRUE(connection) << c.name;
        CompletionLog log;
        for (int i = 0; i < 5; ++i) {
            Json::Value args(Json::objectValue);
            args["n"] = i;
            connection->sendRequest(makeRequest("echo", args), log.handler());
        }
        ASSERT_TRUE(server.waitForRequests(5, 5s));
        auto ids = server.heldRequestIds();
        // Five requests received need not mean five replies held yet, so this polls until the ids
        // are complete; releasing fewer would leave handlers waiting.
        while (ids.size() < 5) {
            std::this_thread::sleep_for(1ms);
            ids = server.heldRequestIds();
        }
        if (c.reverse)
            std::reverse(ids.begin(), ids.end());
        server.releaseHeld(ids, c.glue);
        ASSERT_TRUE(log.waitFor(5)) << c.name;
        std::this_thread::sleep_for(20ms); // a duplicate would show up by now
        const auto items = log.items();
        ASSERT_EQ(items.size(), 5u) << c.name;
        const auto requests = server.requests();
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_FALSE(items[i].error) << c.name;
            EXPECT_EQ(items[i].responseId, ids[i]) << c.name; // completion order = reply order
            // Completions follow the reply order, not the sending order, so the request is looked
            // up by id. In the reversed case items[0] answers the last request sent, the one with
            // n = 4.
            const auto sent = std::find_if(requests.begin(), requests.end(),
                [&](const auto& r) { return r.requestId == items[i].responseId; });
            ASSERT_NE(sent, requests.end());
            EXPECT_EQ(items[i].result["echo"], sent->args["n"]) << c.name;
        }
        EXPECT_EQ(connection->pendingRequestCount(), 0u);
    }
}

TEST(TarnwellTcpConnection, DeviceVerdictsBecomeDeviceErrorCodes)
{
    struct Case {
        // JSON text of the reply's result. It is also used as the command, so a completion can be
        // matched to its row.
        const char* result;
        int code;
    };
    // A verdict is taken from an object that has both members and a code of 0, with false counting
    // as 0. A known codestr then gives its number, "done" gives success, and another text gives
    // -1; case matters, as "Operation_Fail" shows. A code of 1, a missing member or a result that
    // is no object means no device error.
    const std::vector<Case> cases = {
        {R"({"code":0,"codestr":"done"})", 0},
        {R"({"code":0,"codestr":"operation_fail"})", 12},
        {R"({"code":0,"codestr":"unauthorized"})", 4},
        {R"({"code":0,"codestr":"path_find_fail"})", 6},
        {R"({"code":0,"codestr":"unsupported_command"})", 7},
        {R"({"code":0,"codestr":"invalid_arguments"})", 10},
        {R"({"code":0,"codestr":"out_of_resource"})", 11},
        {R"({"code":0,"codestr":"invalid_data"})", 13},
        {R"({"code":0,"codestr":"Operation_Fail"})", -1},
        {R"({"code":0,"codestr":"something new"})", -1},
        {R"({"code":false,"codestr":"operation_fail"})", 12},
        {R"({"code":1,"codestr":"operation_fail"})", 0},
        {R"({"code":0})", 0},
        {R"({"codestr":"operation_fail"})", 0},
        {R"([0,"operation_fail"])", 0},
        {R"("operation_fail")", 0},
        {R"(42)", 0},
        // An unreadable code fails this request as unparsable instead of leaving it hanging.
        {R"({"code":"zero","codestr":"operation_fail"})", 9},
        {R"({"code":-3,"codestr":"operation_fail"})", 9},
    };
    FakeCommandServer server;
    server.setResponder([](const FakeCommandServer::Request& request) {
        // The wanted result travels inside the request as text and comes back parsed, so one
        // responder serves the whole table.
        const std::string text = request.args["result"].asString();
        Json::Value result;
        norg::robot_platforms::detail::parseFrameJson(text.data(), text.data() + text.size(), result);
        return Reply::withResult(result);
    });
    auto connection = connectedTo(server);
    ASSERT_TRUE(connection);
    CompletionLog log;
    for (const Case& c : cases) {
        Json::Value args(Json::objectValue);
        args["result"] = c.result;
        connection->sendRequest(makeRequest(c.result, args), log.handler());
    }
    ASSERT_TRUE(log.waitFor(cases.size()));
    const auto items = log.items();
    // Rows and completions share an index because the replies come back in sending order; the
    // command check below would reveal a shift.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(items[i].command, cases[i].result);
        EXPECT_EQ(items[i].error.value(), cases[i].code) << cases[i].result;
        // A default error_code belongs to the system category, so the category is compared for
        // failures alone.
        if (cases[i].code != 0) {
            EXPECT_EQ(&items[i].error.category(), &tarnwell::tarnwell_error_category());
        }
        EXPECT_NE(items[i].responseId, 0u); // the handler gets the reply in every case
    }
}

TEST(TarnwellTcpConnection, BadFramesAreDroppedAndLaterRepliesInTheSameReadStillArrive)
{
    FakeCommandServer server;
    // Both requests stay unanswered, which lets the test write the reply bytes itself.
    server.setResponder([](const FakeCommandServer::Request&) { return Reply::hold(); });
    auto connection = connectedTo(server);
    ASSERT_TRUE(connection);
    CompletionLog log;
    connection->sendRequest(makeRequest("a"), log.handler());
    connection->sendRequest(makeRequest("b"), log.handler());
    ASSERT_TRUE(server.waitForRequests(2, 5s));
    const auto requests = server.requests();
    // This reply goes last in the write, so its arrival shows that none of the bad frames before
    // it stopped the extraction or closed the connection.
    const std::string good = FakeCommandServer::replyFrame(requests[1].requestId, Json::Value(7));
    // One write: garbage, an empty frame, a JSON array, an id of no request,
    // an id that is no number, a reply without result, a reply that answers b.
    server.sendToClient(std::string("not json\r\n\r\n") + "\r\n\r\n" + "[1,2,3]\r\n\r\n"
        + FakeCommandServer::replyFrame(12345, Json::Value(1)) + "{\"request_id\":\"x\",\"result\":1}\r\n\r\n"
        + "{\"request_id\":" + std::to_string(requests[0].requestId) + "}\r\n\r\n" + good);
    ASSERT_TRUE(log.waitFor(1));
    auto items = log.items();
    EXPECT_EQ(items[0].command, "b");
    EXPECT_EQ(items[0].result.asInt(), 7);
    // The reply without a result did carry a's id, yet it must not complete a or remove it from
    // the pending requests.
    EXPECT_EQ(connection->pendingRequestCount(), 1u); // a is still waiting for its reply
    // A second reply to b is not found; a's real reply still completes a.
    server.sendToClient(good + FakeCommandServer::replyFrame(requests[0].requestId, Json::Value(1)));
    ASSERT_TRUE(log.waitFor(2));
    items = log.items();
    EXPECT_EQ(items[1].command, "a");
    // Leaves time for the repeated reply to b to appear as a third completion, if it wrongly
    // reached a handler.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log.items().size(), 2u);
}

TEST(TarnwellTcpConnection, ConnectionEndFailsEveryPendingRequestAndLaterOnesAtOnce)
{
    struct Case {
        const char* name;
        bool reset;
    };
    for (const Case& c : {Case{"orderly close", false}, Case{"reset", true}}) {
        FakeCommandServer server;
        server.setResponder([](const FakeCommandServer::Request& request) {
            return request.command == "end" ? Reply::ignore() : Reply::hold();
        });
        auto connection = connectedTo(server);
        ASSERT_TRUE(connection);
        CompletionLog log;
        for (int i = 0; i < 3; ++i)
            connection->sendRequest(makeRequest("pending"), log.handler());
        ASSERT_TRUE(server.waitForRequests(3, 5s));
        // Neither ending answers the three held requests. The peer's orderly close is read as end
        // of file and a reset as connection_reset, and the handlers must get that same code.
        if (c.reset)
            server.resetClient();
        else
            server.closeClient();
        ASSERT_TRUE(log.waitFor(3)) << c.name;
        const auto expected = c.reset ? boost::system::error_code(boost::asio::error::connection_reset)
                                      : boost::system::error_code(boost::asio::error::eof);
        for (const Completion& item : log.items()) {
            EXPECT_EQ(item.error, expected) << c.name << ": " << item.error.message();
            // With no reply received the handler still gets a response object, and the zero id and
            // null result show that it is empty.
            EXPECT_EQ(item.responseId, 0u);
            EXPECT_TRUE(item.result.isNull());
        }
        // Read without polling, so the state has to be Failed before the last pending handler has
        // recorded its completion.
        EXPECT_EQ(connection->connectionState(), TarnwellTcpConnection::Failed);
        // Later requests complete at once, on this thread, with the same error.
        boost::system::error_code immediate;
        // A plain bool is enough, since the handler runs within sendRequest on this thread.
        bool ran = false;
        connection->sendRequest(makeRequest("late"),
            [&](const boost::system::error_code& error, const TarnwellTcpRequest&, const TarnwellTcpResponse&) {
                immediate = error;
                ran = true;
            });
        EXPECT_TRUE(ran);
        EXPECT_EQ(immediate, expected);
        // Still three: the late request was never written to the server.
        EXPECT_EQ(server.requestCount(), 3u);
    }
}

TEST(TarnwellTcpConnection, RefusedConnectReportsTheErrorAndFailsHeldRequests)
{
    auto connection = boost::make_shared<TarnwellTcpConnection>();
    CompletionLog log;
    // Sent before any connect, so it has no socket yet and waits inside the connection.
    connection->sendRequest(makeRequest("held"), log.handler());
    auto outcome = startConnect(connection, closedLoopbackPort());
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
    const auto error = outcome.get();
    EXPECT_EQ(error, boost::system::error_code(boost::asio::error::connection_refused));
    // A separate wait, so the test does not depend on whether the connect report or the held
    // request's completion comes first.
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.items()[0].error, error);
}

TEST(TarnwellTcpConnection, SecondConnectReportsAlreadyConnectedAndChangesNothing)
{
    FakeCommandServer server;
    auto connection = connectedTo(server);
    ASSERT_TRUE(connection);
    boost::system::error_code second;
    // The report must arrive during the call itself, because second is checked on the next line
    // without a wait.
    connection->connect("127.0.0.1", server.port(), [&](const boost::system::error_code& e) { second = e; });
    EXPECT_EQ(second, deviceCode(2));
    EXPECT_EQ(connection->connectionState(), TarnwellTcpConnection::Connected);
    CompletionLog log;
    connection->sendRequest(makeRequest("still fine"), log.handler());
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_FALSE(log.items()[0].error);
    // One accepted connection in total shows that the rejected call opened no socket of its own.
    EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(TarnwellTcpConnection, HandlersMaySendFurtherRequestsOnTheSameConnection)
{
    FakeCommandServer server;
    auto connection = connectedTo(server);
    ASSERT_TRUE(connection);
    CompletionLog log;
    auto second = log.handler();
    // This outer handler records nothing, so the first entry in the log belongs to the request it
    // sends.
    connection->sendRequest(makeRequest("first"),
        [&](const boost::system::error_code&, const TarnwellTcpRequest&, const TarnwellTcpResponse&) {
            connection->sendRequest(makeRequest("second"), second);
        });
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.items()[0].command, "second");

    // Also from the completion of a request made on a failed connection.
    server.closeClient();
    // Whether x goes out before the close is noticed or fails at once, the closed peer can't
    // answer it. Its completion therefore means that the connection has failed, and "outer" below
    // completes inside its own sendRequest.
    connection->sendRequest(makeRequest("x"), log.handler());
    ASSERT_TRUE(log.waitFor(2));
    // Both handlers run nested on this thread: inner completes within outer's handler, which runs
    // within outer's sendRequest. Holding a non-recursive lock while calling a handler would
    // deadlock here.
    bool nested = false;
    connection->sendRequest(makeRequest("outer"),
        [&](const boost::system::error_code&, const TarnwellTcpRequest&, const TarnwellTcpResponse&) {
            connection->sendRequest(makeRequest("inner"),
                [&](const boost::system::error_code&, const TarnwellTcpRequest&, const TarnwellTcpResponse&) {
                    nested = true;
                });
        });
    EXPECT_TRUE(nested);
}

TEST(TarnwellTcpConnection, UnfinishedReplyBeyondTheLimitFailsPendingRequestsAndCloses)
{
    FakeCommandServer server;
    server.setResponder([](const FakeCommandServer::Request&) { return Reply::hold(); });
    auto connection = connectedTo(server);
    ASSERT_TRUE(connection);
    // 65536 bytes, small enough that the test can pass it quickly.
    connection->setReceiveLimit(64 * 1024);
    CompletionLog log;
    std::atomic<pid_t> ioThread{0};
    // Wraps the log's handler to note the thread it runs on. The id is stored before the record is
    // made, so once waitFor(1) returns, ioThread is set.
    connection->sendRequest(makeRequest("big"), [&, record = log.handler()](const boost::system::error_code& e,
                                                    const TarnwellTcpRequest& rq, const TarnwellTcpResponse& rs) {
        ioThread = currentThreadId();
        record(e, rq, rs);
    });
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    // Complete frames far past the limit are fine; only an unfinished one counts.
    std::string many;
    // Each frame holds more than 100 bytes, so 2000 of them exceed 200000 bytes, about three times
    // the limit, though none comes near it alone. They answer no pending request and are dropped.
    for (int i = 0; i < 2000; ++i)
        many += FakeCommandServer::replyFrame(999999, Json::Value(std::string(100, 'x')));
    server.sendToClient(many);
    // Time for the frames to be read; had their total been counted against the limit, the state
    // would no longer be Connected.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(connection->connectionState(), TarnwellTcpConnection::Connected);
    // 204800 bytes with no terminator, so they can't be cut into a frame and pile up in the
    // receive buffer.
    server.sendToClient(std::string(200 * 1024, 'y'));
    ASSERT_TRUE(log.waitFor(1));
    const auto tooLarge = boost::system::errc::make_error_code(boost::system::errc::message_size);
    EXPECT_EQ(log.items()[0].error, tooLarge);
    EXPECT_EQ(connection->connectionState(), TarnwellTcpConnection::Failed);

    // Once the closed connection has nothing left to do its I/O thread ends;
    // a later request still learns why the connection failed.
    EXPECT_TRUE(threadEnds(ioThread));
    connection->sendRequest(makeRequest("later"), log.handler());
    // No waitFor here: on a failed connection the handler has already run when sendRequest
    // returns.
    ASSERT_EQ(log.items().size(), 2u);
    EXPECT_EQ(log.items()[1].error, tooLarge);
}

TEST(TarnwellTcpConnection, IoThreadEndsWhenARefusedConnectLeavesNothingToWaitFor)
{
    // A request held before the connect arms the expiry wake-up; the refused
    // connect fails it and leaves the loop nothing to wait for, so the I/O
    // thread ends while the connection is still owned.
    auto connection = boost::make_shared<TarnwellTcpConnection>();
    // Carries the I/O thread's id out of the connect report, the one callback here that is sure to
    // run on that thread.
    std::promise<pid_t> reported;
    connection->connect("127.0.0.1", closedLoopbackPort(),
        [&](const boost::system::error_code&) { reported.set_value(currentThreadId()); });
    CompletionLog log;
    // Placed between connect and start, so the request is queued while the attempt has not begun
    // to run.
    connection->sendRequest(makeRequest("held"), log.handler());
    connection->start();
    auto ioThread = reported.get_future();
    ASSERT_EQ(ioThread.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(threadEnds(ioThread.get()));
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.items()[0].error, boost::asio::error::connection_refused);
    connection->sendRequest(makeRequest("later"), log.handler());
    ASSERT_EQ(log.items().size(), 2u);
    EXPECT_EQ(log.items()[1].error, boost::asio::error::connection_refused);
}

TEST(TarnwellTcpConnection, ReleasingTheConnectionWithRequestsPendingIsPromptAndCallsNoHandler)
{
    FakeCommandServer server;
    // Nothing is ever answered, so the requests are still pending when the connection is released.
    server.setResponder([](const FakeCommandServer::Request&) { return Reply::ignore(); });
    auto connection = connectedTo(server);
    ASSERT_TRUE(connection);
    std::atomic<int> called{0};
    for (int i = 0; i < 100; ++i) {
        connection->sendRequest(makeRequest("never answered"),
            [&](const boost::system::error_code&, const TarnwellTcpRequest&, const TarnwellTcpResponse&) { ++called; });
    }
    // Makes sure the requests have left the client, so the release is tested with replies
    // outstanding and not just with unsent data.
    ASSERT_TRUE(server.waitForRequests(100, 5s));
    const auto start = std::chrono::steady_clock::now();
    connection.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // wide for a loaded machine; the requests never end
    // The handlers hold called by reference, so one that ran after the test had ended would write
    // to a variable that no longer exists.
    EXPECT_EQ(called.load(), 0);
}

TEST(TarnwellTcpConnection, LastOwnerReleasedByAHandlerOnTheIoThreadEndsCleanly)
{
    FakeCommandServer server;
    // A shared pointer to the owning pointer: the test and the handler see the same inner pointer,
    // so a reset in the handler drops the test's ownership as well. Copying the inner pointer into
    // the handler would keep the connection alive.
    auto owner = std::make_shared<boost::shared_ptr<TarnwellTcpConnection>>(connectedTo(server));
    ASSERT_TRUE(*owner);
    // Watches the connection without owning it, so it can tell when the object is gone.
    boost::weak_ptr<TarnwellTcpConnection> watch = *owner;
    std::promise<void> released;
    (*owner)->sendRequest(makeRequest("bye"),
        [owner, &released](const boost::system::error_code&, const TarnwellTcpRequest&, const TarnwellTcpResponse&) {
            owner->reset(); // the connection now ends on its own I/O thread
            released.set_value();
        });
    ASSERT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
    // The promise is set while the handler is still running, and the I/O thread may then still
    // hold a reference, so the end of the object is polled for up to 500 tries of 1 ms.
    for (int i = 0; i < 500 && !watch.expired(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(watch.expired());
}

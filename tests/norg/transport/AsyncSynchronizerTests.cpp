/*
 * Exercises the adapter that turns a callback-style request into a blocking call: invoke hands the
 * request a callback, waits up to the given milliseconds, then returns the delivered value or
 * throws the exception matching the error. The simpler tests complete the callback inline or from
 * a detached thread, while the later ones go through a real loopback connection to a scripted
 * server. In both cases a completion can arrive after the caller has given up, so callbacks are
 * copied and must stay callable after invoke has thrown.
 */
#include "norg/transport/AsyncSynchronizer.h"
#include "tests/norg/transport/TransportTestSupport.h"

#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/core/exceptions/TarnwellErrorHandler.h"

#include <gtest/gtest.h>

#include <random>

using namespace varnel::testing;
using namespace std::chrono_literals;
namespace rp = norg::robot_platforms;
using rp::detail::TarnwellErrorHandler;
using norg::system::util::AsyncSynchronizer;
using Reply = FakeCommandServer::Reply;

namespace {

using IntSync = AsyncSynchronizer<int, TarnwellErrorHandler>;
using VoidSync = AsyncSynchronizer<void, TarnwellErrorHandler>;
using JsonSync = AsyncSynchronizer<Json::Value, TarnwellErrorHandler>;

// A request that completes from another thread after `delay`.
template <class Sync, class... Value>
typename Sync::Request laterRequest(std::chrono::milliseconds delay, boost::system::error_code error, Value... value)
{
    // Everything is captured by value because the detached thread may still be sleeping after
    // invoke has timed out and the caller's locals are gone.
    return [=](typename Sync::Callback callback) {
        std::thread([=] {
            std::this_thread::sleep_for(delay);
            callback(error, value...);
        }).detach();
    };
}

// A blocking command over the connection: sends `command` and returns the reply's result.
Json::Value call(const boost::shared_ptr<TarnwellTcpConnection>& connection, const std::string& command,
    Json::Value args, int timeoutMs)
{
    return JsonSync::invoke(
        [&](JsonSync::Callback callback) {
            // The reply handler keeps its own copy of the callback, since the reply may come after
            // invoke has thrown. It passes the error and the result together and leaves the choice
            // between them to the synchronizer.
            connection->sendRequest(makeRequest(command, args),
                [callback](const boost::system::error_code& error, const TarnwellTcpRequest&,
                    const TarnwellTcpResponse& response) { callback(error, response.result); });
        },
        timeoutMs);
}

// Yields the message only for the expected exception type. Another exception or none becomes a
// descriptive text, so a mismatch shows up in the failed comparison instead of aborting the test.
template <class Exception, class F>
std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.message();
    } catch (const std::exception& e) {
        return std::string("wrong exception: ") + e.what();
    }
    return "no exception";
}

} // namespace

TEST(AsyncSynchronizer, ReturnsTheDeliveredValueOrThrowsTheDeliveredError)
{
    EXPECT_EQ(IntSync::invoke(laterRequest<IntSync>(5ms, {}, 42), 2000), 42);
    // A delivered 0 must come back as a real value and not be mistaken for nothing having arrived.
    EXPECT_EQ(IntSync::invoke(laterRequest<IntSync>(5ms, {}, 0), 2000), 0);
    EXPECT_NO_THROW(VoidSync::invoke(laterRequest<VoidSync>(5ms, {}), 2000));
    EXPECT_EQ(messageOf<rp::OperationFailException>([] {
        // The 7 travels with an error; the error wins and the value is dropped.
        IntSync::invoke(laterRequest<IntSync>(1ms, rp::tarnwell::make_error_code(rp::tarnwell::TarnwellErrc::OperationFail), 7), 2000);
    }),
        "operation fail");
}

TEST(AsyncSynchronizer, TimeOutsRaiseRequestTimeoutOrForVoidConnectionTimeout)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(messageOf<rp::RequestTimeOutException>([] { IntSync::invoke(laterRequest<IntSync>(2000ms, {}, 1), 150); }),
        "request timeout");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 150ms);
    // The request completes only after 2000 ms, so returning before 1500 ms shows that the caller
    // left on its own 150 ms limit.
    EXPECT_LT(waited, 1500ms);
    // The void form reports running out of time as a connection time-out, where the int form
    // reports a request time-out.
    EXPECT_EQ(messageOf<rp::ConnectionTimeOutException>([] { VoidSync::invoke(laterRequest<VoidSync>(2000ms, {}), 100); }),
        "connection timeout");
    // Zero or negative: only a completion made inside the request counts.
    EXPECT_THROW(IntSync::invoke([](IntSync::Callback) {}, 0), rp::RequestTimeOutException);
    EXPECT_THROW(IntSync::invoke([](IntSync::Callback) {}, -5), rp::RequestTimeOutException);
    EXPECT_EQ(IntSync::invoke([](IntSync::Callback cb) { cb({}, 9); }, 0), 9);
}

TEST(AsyncSynchronizer, FirstCompletionWinsAndAnEmptyRequestSendsNothing)
{
    // The result stays 1: the later error must not raise an exception, and the later 3 must not
    // replace the value.
    EXPECT_EQ(IntSync::invoke(
                  [](IntSync::Callback cb) {
                      cb({}, 1);
                      cb(rp::tarnwell::make_error_code(rp::tarnwell::TarnwellErrc::InvalidData), 2);
                      cb({}, 3);
                  },
                  1000),
        1);
    // Calling an empty boost::function throws bad_function_call, which invoke passes on to the
    // caller unchanged.
    EXPECT_THROW(IntSync::invoke(IntSync::Request(), 1000), boost::bad_function_call);
}

TEST(AsyncSynchronizer, ReplyAfterTheTimeOutIsHarmless)
{
    FakeCommandServer server;
    server.setResponder([](const FakeCommandServer::Request& request) {
        if (request.command == "slow")
            return Reply::withResult(Json::Value("late"), 250ms);
        return Reply::withResult(Json::Value("quick"));
    });
    auto connection = connectedTo(server);
    ASSERT_TRUE(connection);
    // The caller gives up at about 100 ms and the sleep below adds 250 ms, so "fast" goes out at
    // about 350 ms, after the slow reply became due at 250 ms.
    EXPECT_THROW(call(connection, "slow", Json::Value(), 100), rp::RequestTimeOutException);
    // The late reply lands in the abandoned synchronizer; the connection goes on.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(call(connection, "fast", Json::Value(), 2000).asString(), "quick");
    // The late reply may land after the quick one on a loaded machine; it still clears its entry.
    EXPECT_TRUE(eventually([&] { return connection->pendingRequestCount() == 0; }))
        << connection->pendingRequestCount() << " entries left";
}

TEST(AsyncSynchronizer, LostConnectionWakesTheCallerAtOnceWithTheMatchingException)
{
    struct Case {
        const char* name;
        bool reset;
        bool lost; // ConnectionLostException, else ConnectionFailException
    };
    for (const Case& c : {Case{"reset", true, true}, Case{"end of file", false, false}}) {
        FakeCommandServer server;
        // A reset and an orderly close reach the client as different socket errors, which is why
        // the two cases expect different exception types.
        server.setResponder([&](const FakeCommandServer::Request&) { return c.reset ? Reply::reset() : Reply::close(); });
        auto connection = connectedTo(server);
        ASSERT_TRUE(connection);
        const auto start = std::chrono::steady_clock::now();
        if (c.lost) {
            EXPECT_EQ(messageOf<rp::ConnectionLostException>([&] { call(connection, "x", Json::Value(), 5000); }),
                "connection lost");
        } else {
            // Searching with rfind from position 0 is a prefix test; the rest of the message is
            // left unchecked.
            EXPECT_EQ(messageOf<rp::ConnectionFailException>([&] { call(connection, "x", Json::Value(), 5000); })
                          .rfind("Unknown error code:", 0),
                0u);
        }
        // Two seconds against a 5000 ms wait shows that the loss of the connection woke the
        // caller.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
        // Later calls fail at once on the caller's thread.
        EXPECT_ANY_THROW(call(connection, "y", Json::Value(), 5000));
    }
}

TEST(AsyncSynchronizer, RefusedConnectThroughTheAdapter)
{
    auto connection = boost::make_shared<TarnwellTcpConnection>();
    const int port = closedLoopbackPort();
    // The refusal arrives through the callback as an error, so the exception is a connection
    // failure and not the connection time-out that the void form throws once 2000 ms have passed.
    EXPECT_EQ(messageOf<rp::ConnectionFailException>([&] {
        VoidSync::invoke(
            [&](VoidSync::Callback callback) {
                connection->connect("127.0.0.1", port, callback);
                connection->start();
            },
            2000);
    }).rfind("Unknown error code:", 0),
        0u);
}

TEST(AsyncSynchronizer, ManyThreadsManyCallsWithRepliesInRandomOrder)
{
    FakeCommandServer server;
    // The random generator changes state on each draw and is not thread-safe, so the responder
    // takes this lock before using it.
    std::mutex randomLock;
    std::mt19937 random(12345);
    server.setResponder([&](const FakeCommandServer::Request& request) {
        std::lock_guard<std::mutex> guard(randomLock);
        // Delays between 0 and 2000 microseconds let replies overtake each other, so a reply has
        // to find its own request and not simply the oldest one waiting.
        const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random));
        Json::Value result(Json::objectValue);
        result["echo"] = request.args;
        return Reply::withResult(result, delay);
    });
    auto connection = connectedTo(server);
    ASSERT_TRUE(connection);
    constexpr int kThreads = 8;
    constexpr int kCalls = 500;
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                Json::Value args(Json::objectValue);
                args["t"] = t;
                args["i"] = i;
                try {
                    // The pair of thread and call index is unique, so a reply delivered to the
                    // wrong caller, say t 3, i 10 instead of t 4, i 10, counts as wrong.
                    if (call(connection, "echo", args, 10000)["echo"] != args)
                        ++wrong;
                } catch (const std::exception&) {
                    // An exception leaving a thread's function would terminate the process, so
                    // failures are counted here and checked after the joins.
                    ++failed;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    // 8 threads with 500 calls make 4000 requests; a different count would mean a call was lost or
    // sent twice.
    EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(kThreads * kCalls));
    EXPECT_EQ(connection->pendingRequestCount(), 0u);
}

#include "tests/norg/features/system_resource/SystemResourceFixture.h"

#include <atomic>
#include <limits>
#include <thread>

namespace {

using namespace system_resource_test;
using Clock = std::chrono::steady_clock;

// Polls `condition` for up to five seconds.
template <class Condition>
bool eventually(Condition condition)
{
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

// The device's answer to the n-th (0-based) time request.
using DeviceReplies = std::function<FakeCommandServer::Reply(std::size_t)>;

FakeCommandServer::Reply timeText(const char* text) { return FakeCommandServer::Reply::withResult(Json::Value(text)); }

// A device behind "localhost" (the feature treats the literal 127.0.0.1 as
// the device being this machine), with an injected local clock and short
// waits.
class ClockOffset : public ::testing::Test {
protected:
    void TearDown() override { feature.reset(); }

    SystemResourceTiming timing(std::function<std::int64_t()> clock, std::chrono::milliseconds period,
        std::chrono::milliseconds retry)
    {
        SystemResourceTiming t;
        t.localClockNs = std::move(clock);
        t.syncPeriod = period;
        t.syncRetry = retry;
        t.hostPoll = 2ms;
        t.syncQueryWaitMs = 3000;
        return t;
    }

    void answer(DeviceReplies replies)
    {
        server.setResponder([this, replies](const FakeCommandServer::Request& request) {
            if (request.command != "heartbeat" || request.args["operation"] != "synctime")
                return FakeCommandServer::Reply::deviceError("invalid_arguments");
            return replies(_answered++);
        });
    }

    void start(SystemResourceTiming t, const std::string& host = "localhost")
    {
        ASSERT_TRUE(connectTo(*client, host, server.port()));
        feature = boost::make_shared<TarnwellSystemResourceImpl>(client, std::move(t));
    }

    std::int64_t offset() { return feature->toDeviceTime(0); }

    FakeCommandServer server;
    boost::shared_ptr<TarnwellTcpClient> client = boost::make_shared<TarnwellTcpClient>();
    boost::shared_ptr<TarnwellSystemResourceImpl> feature;
    std::atomic<std::size_t> _answered{0};
};

// A clock that reads `first` at the start of each measurement and `second` at its end.
std::function<std::int64_t()> startEndClock(std::int64_t first, std::int64_t second)
{
    auto calls = std::make_shared<std::atomic<int>>(0);
    return [calls, first, second] { return (calls->fetch_add(1) % 2) ? second : first; };
}

TEST_F(ClockOffset, OffsetIsTheMeanOfBothStampsAgainstTheNearerLocalTime)
{
    struct Case {
        const char* name;
        const char* t1;
        const char* t2;
        std::int64_t start, end, offset;
    };
    const Case cases[] = {
        {"mean", "1000", "3000", 0, 2000, 1000},
        {"odd negative sum truncates toward zero", "0", "-3", 0, 0, -1},
        {"plus sign", "+42", "+42", 0, 0, 42},
        {"minus sign", "-42", "-42", 0, 0, -42},
        {"sum beyond 64 bits", "9223372036854775807", "9223372036854775807", 0, 0, 9223372036854775807},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCommandServer device;
        auto tcp = boost::make_shared<TarnwellTcpClient>();
        const char* t1 = c.t1;
        const char* t2 = c.t2;
        std::atomic<int> n{0};
        device.setResponder([&](const FakeCommandServer::Request&) { return timeText(n++ % 2 ? t2 : t1); });
        ASSERT_TRUE(connectTo(*tcp, "localhost", device.port()));
        TarnwellSystemResourceImpl sut(tcp, timing(startEndClock(c.start, c.end), 60s, 60s));
        EXPECT_TRUE(eventually([&] { return device.requestCount() >= 2 && sut.toDeviceTime(0) == c.offset; }))
            << sut.toDeviceTime(0);
        EXPECT_EQ(device.requestCount(), 2u);
    }
}

// A failed or null reading keeps the last good offset instead of dropping to 0.
TEST_F(ClockOffset, FailedReadingsKeepTheLastGoodOffset)
{
    struct Case {
        const char* name;
        FakeCommandServer::Reply bad;
    };
    const Case cases[] = {
        {"empty text", timeText("")},
        {"blank inside", timeText("4 2")},
        {"hexadecimal", timeText("0x10")},
        {"lone sign", timeText("-")},
        {"beyond 64 bits", timeText("18446744073709551616")},
        {"no reply", FakeCommandServer::Reply::ignore()},
        {"number", FakeCommandServer::Reply::withResult(Json::Value(5))},
        {"device error", FakeCommandServer::Reply::deviceError("operation_fail")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCommandServer device;
        auto tcp = boost::make_shared<TarnwellTcpClient>();
        std::atomic<int> n{0};
        const FakeCommandServer::Reply bad = c.bad;
        device.setResponder([&](const FakeCommandServer::Request&) { return n++ < 2 ? timeText("1000") : bad; });
        ASSERT_TRUE(connectTo(*tcp, "localhost", device.port()));
        SystemResourceTiming t = timing([] { return std::int64_t{0}; }, 1ms, 1ms);
        t.syncQueryWaitMs = 100;
        TarnwellSystemResourceImpl sut(tcp, t);
        // Two good stamps, then at least two failed measurements (one request each).
        ASSERT_TRUE(eventually([&] { return device.requestCount() >= 5; }));
        EXPECT_EQ(sut.toDeviceTime(0), 1000);
    }
}

// After a failure the next attempt comes after the short retry wait, not the period.
TEST_F(ClockOffset, FailedFirstReadingIsRetriedSoon)
{
    answer([](std::size_t n) { return n == 0 ? timeText("x") : timeText("500"); });
    start(timing([] { return std::int64_t{0}; }, 60s, 5ms));
    EXPECT_TRUE(eventually([&] { return offset() == 500; }));
    EXPECT_EQ(server.requestCount(), 3u);
}

// The feature exists before the client connects; it measures once the client has a host.
TEST_F(ClockOffset, FirstMeasurementWaitsForTheConnection)
{
    answer([](std::size_t) { return timeText("250"); });
    feature = boost::make_shared<TarnwellSystemResourceImpl>(client, timing([] { return std::int64_t{0}; }, 60s, 60s));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(offset(), 0);
    ASSERT_TRUE(connectTo(*client, "localhost", server.port()));
    EXPECT_TRUE(eventually([&] { return offset() == 250; }));
}

TEST_F(ClockOffset, LocalHostNeedsNoMeasurementAndStopsCleanly)
{
    answer([](std::size_t) { return timeText("250"); });
    start(timing([] { return std::int64_t{777}; }, 1ms, 1ms), "127.0.0.1");
    ASSERT_TRUE(eventually([&] { return !feature->isClockSyncRunning(); }));
    EXPECT_EQ(feature->getDeviceTime(), 777);
    EXPECT_EQ(server.requestCount(), 0u);
    // The loop ended by itself; stopping must still join its thread.
    EXPECT_TRUE(feature->shutdown());
    feature.reset();
}

TEST_F(ClockOffset, ShutdownWakesTheWaitAtOnce)
{
    answer([](std::size_t) { return timeText("100"); });
    start(timing([] { return std::int64_t{0}; }, 60s, 60s));
    ASSERT_TRUE(eventually([&] { return offset() == 100; }));
    const auto before = Clock::now();
    EXPECT_TRUE(feature->shutdown());
    EXPECT_LT(Clock::now() - before, 5s); // the wait it ends lasts a minute
    EXPECT_TRUE(feature->shutdown());
    EXPECT_EQ(offset(), 100);
    // Local times convert with the offset, modulo 2^64.
    EXPECT_EQ(feature->toDeviceTime(std::numeric_limits<std::uint64_t>::max()), 99);
}

// Destroying the feature while its thread waits for a connection that never comes.
TEST_F(ClockOffset, DestroyedBeforeAnyConnection)
{
    feature = boost::make_shared<TarnwellSystemResourceImpl>(client, timing([] { return std::int64_t{0}; }, 60s, 60s));
    std::this_thread::sleep_for(10ms);
    feature.reset();
    EXPECT_EQ(server.requestCount(), 0u);
}

} // namespace

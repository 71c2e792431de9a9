/*
 * Follows a log message from the call through filtering, formatting and the bounded queue to the
 * sinks, which a worker thread writes to. Most tests build their own manager so that filters and
 * counts stay isolated; the source tests must use the process-wide one, because that is where a
 * LogSource writes. Delivery is asynchronous, so a test flushes, or destroys the manager, before
 * it reads what a sink received. The last test covers logging during process exit.
 */
#include "LogCapture.h"

#include "norg/core/log/LogManager.h"
#include "norg/core/log/LogSource.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <thread>
#include <regex>

using namespace norg::system::util;
using norg::test::CaptureSink;
using norg::test::ScopedCapture;

namespace {

// Declared separately because GCC does not accept an attribute in this position on a definition.
// It makes the compiler check the arguments from the fifth on against the format, which is the
// fourth.
void logTo(LogManager& manager, const char* source, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void logTo(LogManager& manager, const char* source, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    manager.logv(source, level, format, args);
    va_end(args);
}

} // namespace

TEST(LogManager, PatternsMatchWholeDottedComponents)
{
    // A pattern matches the name itself or a name that continues with a dot, so "norg.system"
    // covers "norg.system.io.FileStream" but not "norg.systems", and never the shorter "norg". One
    // matching pattern is enough; an empty list matches nothing.
    struct Case {
        const char* name;
        std::vector<std::string> patterns;
        bool matches;
    } cases[] = {
        {"norg.system", {"norg.system"}, true},
        {"norg.system.io.FileStream", {"norg.system"}, true},
        {"norg.systems", {"norg.system"}, false},
        {"norg.robot_platforms.detail.TarnwellTcpConnection", {"norg.robot_platforms"}, true},
        {"norg.robot_platforms.detail.TarnwellTcpConnection", {"norg.robot"}, false},
        {"norg", {"norg.system"}, false},
        {"norg.system", {}, false},
        {"mrpt.slam.X", {"norg", "mrpt"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogManager::matchesPattern(c.name, c.patterns), c.matches) << c.name;
}

TEST(LogManager, WithoutSinksEverythingIsFilteredAndNothingQueued)
{
    LogManager manager;
    EXPECT_TRUE(manager.isFiltered("a.b", LogError));
    logTo(manager, "a.b", LogError, "%s", "dropped");
    manager.flush(); // returns at once: nothing was queued
    // The sink joins after the message was logged, so an empty result shows that the message was
    // discarded, not held back for later sinks.
    auto sink = boost::make_shared<CaptureSink>();
    manager.addSink(sink);
    manager.flush();
    EXPECT_TRUE(sink->records().empty());
}

TEST(LogManager, FiltersByLevelExclusionAndAlwaysLogged)
{
    LogManager manager; // manager minimum level 1 (info)
    LogFilter sinkFilter;
    // The sink would accept debug, but the manager's own level still drops the first message.
    // Always-logged names override both that level and the exclusion: "noisy.important" passes at
    // debug although "noisy" is excluded, and so does its child. Five calls therefore leave three
    // records.
    sinkFilter.minLevel = LogDebug;
    sinkFilter.excluded = {"noisy"};
    sinkFilter.alwaysLogged = {"noisy.important"};
    auto sink = boost::make_shared<CaptureSink>(sinkFilter);
    manager.addSink(sink);

    logTo(manager, "app", LogDebug, "below the manager's level");
    logTo(manager, "app", LogInfo, "info %d", 1);
    logTo(manager, "noisy.chatter", LogError, "excluded");
    logTo(manager, "noisy.important", LogDebug, "always %s", "logged");
    logTo(manager, "noisy.important.sub", LogWarn, "always below");
    manager.flush();

    const auto records = sink->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "info 1");
    EXPECT_EQ(records[0].source, "app");
    EXPECT_EQ(records[0].level, LogInfo);
    EXPECT_FALSE(records[0].flag);
    EXPECT_EQ(records[1].message, "always logged");
    EXPECT_EQ(records[1].level, LogDebug);
    EXPECT_EQ(records[2].source, "noisy.important.sub");
}

TEST(LogManager, ManagerExclusionAndSinkLevelsCombine)
{
    LogManager manager;
    LogFilter managerFilter;
    // The manager's exclusion applies before any sink is considered, so the first message reaches
    // neither. The info message reaches only the unrestricted sink and the error reaches both,
    // giving counts of 2 and 1.
    managerFilter.excluded = {"secret"};
    manager.setFilter(managerFilter);
    LogFilter warnOnly;
    warnOnly.minLevel = LogWarn;
    auto warnSink = boost::make_shared<CaptureSink>(warnOnly);
    auto allSink = boost::make_shared<CaptureSink>();
    manager.addSink(warnSink);
    manager.addSink(allSink);

    logTo(manager, "secret.thing", LogError, "never");
    logTo(manager, "app", LogInfo, "info");
    logTo(manager, "app", LogError, "error");
    manager.flush();

    ASSERT_EQ(allSink->records().size(), 2u);
    ASSERT_EQ(warnSink->records().size(), 1u);
    EXPECT_EQ(warnSink->records()[0].message, "error");
}

TEST(LogManager, LongMessagesAreCutAt65535Characters)
{
    LogManager manager;
    auto sink = boost::make_shared<CaptureSink>();
    manager.addSink(sink);
    // 70000 characters lose their last 4465, with no mark of the cut. The second message sits
    // exactly on the limit and must stay whole.
    const std::string big(70000, 'x');
    logTo(manager, "app", LogInfo, "%s", big.c_str());
    const std::string exact(65535, 'y');
    logTo(manager, "app", LogInfo, "%s", exact.c_str());
    manager.flush();
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, big.substr(0, 65535));
    EXPECT_EQ(records[1].message, exact);
}

TEST(LogManager, RecordsCarryTimestampAndSharedNullAttachment)
{
    LogManager manager;
    auto sink = boost::make_shared<CaptureSink>();
    manager.addSink(sink);
    logTo(manager, "app", LogWarn, "one");
    logTo(manager, "app", LogWarn, "two");
    manager.flush();
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 2u);
    // ISO form with milliseconds and no time zone suffix.
    EXPECT_TRUE(std::regex_match(records[0].timestamp,
        std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})")))
        << records[0].timestamp;
    ASSERT_TRUE(records[0].attachment);
    // Both records point to the same attachment object, so logging without one still gives readers
    // a non-null pointer.
    EXPECT_EQ(records[0].attachment, records[1].attachment);
}

TEST(LogManager, QueuedRecordsReachSinksBeforeTheWorkerEnds)
{
    auto sink = boost::make_shared<CaptureSink>();
    {
        // The inner scope destroys the manager without a flush, so its destructor has to deliver
        // everything still queued. The test's own pointer keeps the sink alive afterwards.
        LogManager manager;
        manager.addSink(sink);
        for (int i = 0; i < 2000; ++i)
            logTo(manager, "app", LogInfo, "record %d", i);
    }
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 2000u);
    EXPECT_EQ(records.back().message, "record 1999");
}

TEST(LogManager, AFullQueueMakesProducersWaitAndLosesNothing)
{
    // The sink holds the worker on the first record; the queue then fills.
    struct GateSink : CaptureSink {
        void write(const boost::shared_ptr<const LogData>& record) override
        {
            std::unique_lock<std::mutex> lock(gateLock);
            // The predicate covers spurious wake-ups and also a gate opened before the worker gets
            // here; once open, later records pass without waiting.
            gate.wait(lock, [&] { return open; });
            lock.unlock();
            CaptureSink::write(record);
        }
        std::mutex gateLock;
        std::condition_variable gate;
        bool open = false;
    };
    // 100 more than the queue holds, so the producer is sure to block while the gate is shut.
    constexpr std::size_t kTotal = LogManager::kQueueCapacity + 100;
    LogManager manager;
    auto sink = boost::make_shared<GateSink>();
    manager.addSink(sink);
    std::atomic<std::size_t> returned{0};
    std::thread producer([&] {
        for (std::size_t i = 0; i < kTotal; ++i) {
            logTo(manager, "app", LogInfo, "%zu", i);
            returned.fetch_add(1);
        }
    });
    // One record in the sink plus a full queue; the next call must wait.
    const std::size_t stalled = LogManager::kQueueCapacity + 1;
    // With capacity N, N + 1 calls can return: the worker holds one record at the gate and N wait
    // in the queue. This waits up to 5 s for that state.
    for (int i = 0; i < 1000 && returned.load() < stalled; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Gives a producer that failed to block time to run past the limit; without the pause the
    // equality check could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), stalled);
    {
        // The flag changes under the lock, so the worker cannot check it, miss the notification
        // and then sleep for good.
        std::lock_guard<std::mutex> guard(sink->gateLock);
        sink->open = true;
    }
    sink->gate.notify_all();
    // Join first: a flush before the producer has finished would not cover its last records.
    producer.join();
    manager.flush();
    const auto records = sink->records();
    ASSERT_EQ(records.size(), kTotal);
    EXPECT_EQ(records.front().message, "0");
    EXPECT_EQ(records.back().message, std::to_string(kTotal - 1));
}

TEST(LogManager, ManyThreadsLogWithoutLoss)
{
    LogManager manager;
    auto sink = boost::make_shared<CaptureSink>();
    manager.addSink(sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&manager, t] {
            for (int i = 0; i < 500; ++i)
                logTo(manager, "app", LogInfo, "%d:%d", t, i);
        });
    }
    for (auto& t : threads)
        t.join();
    manager.flush();
    // 4 threads * 500 messages. Order across threads is not defined, so only the count is checked.
    EXPECT_EQ(sink->records().size(), 2000u);
}

TEST(LogManager, SinksThatLogDoNotFeedThemselves)
{
    // A sink that logs from the worker thread: its records are dropped rather
    // than queued behind (or looping through) itself.
    struct EchoSink : CaptureSink {
        using CaptureSink::CaptureSink;
        void write(const boost::shared_ptr<const LogData>& record) override
        {
            CaptureSink::write(record);
            // Static, so the source is built on the first write and reused by later ones.
            static LogSource echo("test.echo");
            echo.error("echo of %s", record->message.c_str());
        }
    };
    LogFilter filter;
    // Listing "test.echo" as always logged means no filter can account for its missing records;
    // only the drop on the worker thread can.
    filter.alwaysLogged = {"test.echo", "test.app"};
    auto sink = boost::make_shared<EchoSink>(filter);
    const auto manager = LogManager::instance();
    manager->addSink(sink);
    LogSource("test.app").error("once");
    manager->flush();
    // The manager outlives this test, so the sink must be removed or it would go on echoing in
    // later ones.
    manager->removeSink(sink);
    ASSERT_EQ(sink->records().size(), 1u);
    EXPECT_EQ(sink->records()[0].message, "once");
}

TEST(LogSource, WritesThroughTheProcessManagerAtItsLevels)
{
    // The filter is built by a lambda called on the spot. Listing the source as always logged is
    // what lets its debug message past the process manager's level.
    ScopedCapture capture([] {
        LogFilter f;
        f.minLevel = LogDebug;
        f.alwaysLogged = {"test.source"};
        return f;
    }());
    LogSource source("test.source");
    EXPECT_EQ(source.name(), "test.source");
    source.debug("raw area position(%f, %f), new area position(%f, %f)", 1.0, 2.0, 3.0, 4.0);
    source.info("Slide window is too small! Please enlarge mapping area in config file!, %d", 7);
    source.warn("w");
    source.error("e");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].level, LogDebug);
    EXPECT_EQ(records[0].message, "raw area position(1.000000, 2.000000), new area position(3.000000, 4.000000)");
    EXPECT_EQ(records[1].level, LogInfo);
    EXPECT_EQ(records[1].message, "Slide window is too small! Please enlarge mapping area in config file!, 7");
    EXPECT_EQ(records[2].level, LogWarn);
    EXPECT_EQ(records[3].level, LogError);
    EXPECT_EQ(records[3].source, "test.source");
}

TEST(LogSource, PayloadsAreClippedForLogs)
{
    EXPECT_EQ(clipLogPayload("short"), "short");
    // A payload exactly at the limit is returned unchanged; clipping starts one byte above it.
    const std::string exact(kLogPayloadLimit, 'a');
    EXPECT_EQ(clipLogPayload(exact), exact);
    // The payload is the limit plus 22 bytes, and the password lies wholly in that tail. The
    // clipped text keeps the leading bytes and states the full original size.
    const std::string payload = std::string(kLogPayloadLimit, 'b') + "{\"password\":\"hunter2\"}";
    const std::string clipped = clipLogPayload(payload);
    EXPECT_EQ(clipped.find("hunter2"), std::string::npos);
    EXPECT_EQ(clipped.substr(0, kLogPayloadLimit), payload.substr(0, kLogPayloadLimit));
    EXPECT_NE(clipped.find(std::to_string(payload.size()) + " bytes"), std::string::npos);
}

namespace {
norg::system::util::LogSource& exitSource()
{
    // Function-local statics are destroyed in reverse order of construction, so the moment of the
    // first call decides how long this source lives.
    static norg::system::util::LogSource source("exit.test");
    return source;
}
struct LogsDuringExit {
    ~LogsDuringExit() { exitSource().error("after shutdown %d", 1); }
};
} // namespace

TEST(LogSourceDeathTest, LoggingAfterTheManagerIsGoneIsHarmless)
{
    // The threadsafe style runs the test in a freshly started process. There no earlier test has
    // created the manager, which the construction order below depends on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The source is built first, then the late object, then the manager, so at exit the manager
    // goes first and the late destructor logs through a source that still exists. std::exit does
    // not unwind the stack, so the capture is never removed. A crash during that late call would
    // change the exit code from 0.
    EXPECT_EXIT(
        {
            exitSource();
            static LogsDuringExit late; // built before the manager, so destroyed after it
            ScopedCapture capture;      // makes sure records would flow
            exitSource().error("creates the manager");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

#pragma once

#include "norg/core/log/LogRecord.h"

#include <boost/circular_buffer.hpp>
#include <boost/shared_ptr.hpp>

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

namespace norg::system::util {

// Process-wide log dispatcher: filters by source name and level, formats,
// time-stamps and queues records (bounded queue), and hands them to the
// registered sinks on its own worker thread. With no sink every message is
// filtered before it is formatted.
class LogManager {
public:
    static constexpr std::size_t kQueueCapacity = 65534;
    static constexpr std::size_t kMaxMessageLength = 65535;

    LogManager();
    ~LogManager();
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    // The process-wide manager, created on first use. Empty once the program
    // has begun to shut down: logging then does nothing.
    static boost::shared_ptr<LogManager> instance();

    // Entry point of every LogSource.
    static void log(const char* source, int level, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));

    // Logs through this manager (tests use private managers).
    void logv(const char* source, int level, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));

    void addSink(const boost::shared_ptr<LogSink>& sink);
    void removeSink(const boost::shared_ptr<LogSink>& sink);
    void setFilter(const LogFilter& filter);
    LogFilter filter() const;

    // Blocks until every record queued so far has been handed to the sinks.
    void flush();

    static bool matchesPattern(const std::string& name, const std::vector<std::string>& patterns);
    bool isAlwaysLogged(const std::string& name) const;
    bool isFiltered(const std::string& name, int level) const;

private:
    void enqueue(const std::string& name, int level, const char* text, std::size_t length);
    void workerProc();
    bool isAlwaysLoggedLocked(const std::string& name) const;
    bool isFilteredLocked(const std::string& name, int level) const;

    mutable std::mutex _filterLock;
    std::list<boost::shared_ptr<LogSink>> _sinks;
    LogFilter _filter;

    std::mutex _queueLock;
    std::condition_variable _queueSignal;
    std::condition_variable _drainedSignal;
    boost::circular_buffer<boost::shared_ptr<const LogData>> _queue;
    std::uint64_t _enqueued = 0;
    std::uint64_t _delivered = 0;
    bool _stop = false;
    std::thread _worker;
};

// Local time now as "%04d-%02d-%02dT%02d:%02d:%02d.%03d".
std::string formatLogTimestamp();

} // namespace norg::system::util

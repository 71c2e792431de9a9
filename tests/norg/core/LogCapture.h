/*
 * Collects log records in memory for tests. The sink copies each record under a lock, because the
 * manager can write from its worker thread while a test reads. The scope object adds the sink to
 * the shared manager and removes it again on exit, so later tests do not feed it.
 */
#pragma once

#include "norg/core/log/LogManager.h"

#include <boost/make_shared.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace norg::test {

// Sink that keeps every record it gets.
class CaptureSink : public norg::system::util::LogSink {
public:
    using LogSink::LogSink;

    void write(const boost::shared_ptr<const norg::system::util::LogData>& record) override
    {
        std::lock_guard<std::mutex> guard(_lock);
        _records.push_back(*record);
    }

    std::vector<norg::system::util::LogData> records() const
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _records;
    }

private:
    mutable std::mutex _lock;
    std::vector<norg::system::util::LogData> _records;
};

// Registers a capture sink with the process-wide manager for one scope.
class ScopedCapture {
public:
    explicit ScopedCapture(norg::system::util::LogFilter filter = {})
        : _manager(norg::system::util::LogManager::instance()),
          _sink(boost::make_shared<CaptureSink>(std::move(filter)))
    {
        _manager->addSink(_sink);
    }
    ~ScopedCapture() { _manager->removeSink(_sink); }

    std::vector<norg::system::util::LogData> records()
    {
        // Logging only queues a record; without the flush, recent ones could be missing from the
        // copy.
        _manager->flush();
        return _sink->records();
    }

private:
    boost::shared_ptr<norg::system::util::LogManager> _manager;
    boost::shared_ptr<CaptureSink> _sink;
};

} // namespace norg::test

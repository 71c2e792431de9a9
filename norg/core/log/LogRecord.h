#pragma once

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace norg::system::util {

enum LogLevel : int { LogDebug = 0, LogInfo = 1, LogWarn = 2, LogError = 3 };

// One log record; immutable once built and shared between the queue and the sinks.
struct LogData {
    std::string source;
    int level = LogInfo;
    std::string timestamp; // local time, "YYYY-MM-DDTHH:MM:SS.mmm"
    bool flag = false;
    boost::shared_ptr<Json::Value> attachment; // the process-wide null value
    std::string message;                       // at most 65535 characters
};

// Filter settings of the manager and of each sink. A name pattern is a full
// source name or a dotted prefix ("norg.system" covers "norg.system.io.X").
struct LogFilter {
    int minLevel = LogInfo;
    std::vector<std::string> excluded;
    std::vector<std::string> alwaysLogged;
};

// Receives records on the log manager's worker thread, one at a time.
class LogSink {
public:
    explicit LogSink(LogFilter filter = {}) : _filter(std::move(filter)) {}
    virtual ~LogSink() = default;
    virtual void write(const boost::shared_ptr<const LogData>& record) = 0;

    const LogFilter& filter() const { return _filter; }

private:
    LogFilter _filter;
};

} // namespace norg::system::util

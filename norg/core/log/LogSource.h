#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdarg>
#include <mutex>
#include <string>

namespace norg::system::util {

// A named log source, as a rule a static of the module that logs. Messages
// are printf-style; they go to the process-wide LogManager, which drops them
// unless a sink wants them. Logging never fails toward the caller, also not
// during or after program exit.
class LogSource {
public:
    explicit LogSource(const std::string& name);
    ~LogSource();

    LogSource(const LogSource&) = delete;
    LogSource& operator=(const LogSource&) = delete;

    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vlog(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

    std::string name() const;

private:
    mutable std::mutex _lock;
    boost::shared_ptr<std::string> _name;
};

// Longest piece of a request or reply payload that goes into a log line;
// payloads may carry credentials in command arguments, so logs only get a head.
inline constexpr std::size_t kLogPayloadLimit = 1024;

// The first `limit` bytes of `payload`, with a note of the full size when cut.
std::string clipLogPayload(const std::string& payload, std::size_t limit = kLogPayloadLimit);

} // namespace norg::system::util

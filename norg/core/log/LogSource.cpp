/*
 * Gives a module a named front end to the log: each level method packs its variable arguments and
 * calls vlog(), which passes them with the source's name to LogManager::log(). A separate helper
 * shortens payloads before they are logged.
 */
#include "norg/core/log/LogSource.h"

#include "norg/core/log/LogManager.h"

#include <boost/make_shared.hpp>

namespace norg::system::util {

LogSource::LogSource(const std::string& name) : _name(boost::make_shared<std::string>(name)) {}

LogSource::~LogSource() = default;

std::string LogSource::name() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return *_name;
}

void LogSource::vlog(int level, const char* format, va_list args)
{
    boost::shared_ptr<std::string> name;
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Copies only the pointer under the lock; the copy keeps the string, and so c_str(), valid
        // during the call, and the lock is not held while logging.
        name = _name;
    }
    LogManager::log(name->c_str(), level, format, args);
}

#define NORG_LOG_LEVEL_FN(fn, level)                                                               \
    void LogSource::fn(const char* format, ...)                                                    \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        vlog(level, format, args);                                                                 \
        va_end(args);                                                                              \
    }
NORG_LOG_LEVEL_FN(debug, LogDebug)
NORG_LOG_LEVEL_FN(info, LogInfo)
NORG_LOG_LEVEL_FN(warn, LogWarn)
NORG_LOG_LEVEL_FN(error, LogError)
#undef NORG_LOG_LEVEL_FN

std::string clipLogPayload(const std::string& payload, std::size_t limit)
{
    // With a limit of 1024, a payload of 3000 bytes becomes its first 1024 bytes plus "... (3000
    // bytes)", so the result may exceed the limit.
    if (payload.size() <= limit)
        return payload;
    std::string clipped = payload.substr(0, limit);
    clipped += "... (";
    clipped += std::to_string(payload.size());
    clipped += " bytes)";
    return clipped;
}

} // namespace norg::system::util

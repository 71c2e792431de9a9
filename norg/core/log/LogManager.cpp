/*
 * Takes printf-style messages from any thread, drops those the filters reject, and queues the
 * others as finished records that one worker thread passes to the sinks. log() finds the singleton
 * and calls logv(), which filters, formats and calls enqueue(); workerProc() takes records from
 * the front and asks each sink's own filter again. _queueLock guards the queue, its counters and
 * the stop flag, _filterLock the sink list and the manager's filter; the two are not held
 * together. Sinks are written to with neither held.
 */
#include "norg/core/log/LogManager.h"

#include <json/value.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace norg::system::util {
namespace {

// The singleton lives behind plain globals whose destructors do nothing, so
// that static log sources of other modules may log at any point of start-up
// or exit. Once the exit-time reaper has run, the singleton is gone for good
// and logging is a no-op.
std::mutex g_instanceLock;
// Guarded by g_instanceLock, as is g_shutDown. Null means either not created yet or already taken
// by the reaper; g_shutDown tells the two apart.
boost::shared_ptr<LogManager>* g_instance = nullptr;
bool g_shutDown = false;

// Set on every manager's worker thread. A sink that logs would feed its own
// queue (and could end up holding the last reference to its manager), so
// records logged from inside a sink are dropped.
thread_local bool t_isLogWorker = false;

struct InstanceReaper {
    ~InstanceReaper()
    {
        boost::shared_ptr<LogManager>* held = nullptr;
        {
            std::lock_guard<std::mutex> guard(g_instanceLock);
            // Taken under the lock but deleted outside it: the delete may wait for the sinks, and
            // a thread calling instance() meanwhile gets an empty pointer at once.
            held = g_instance;
            g_instance = nullptr;
            g_shutDown = true;
        }
        // Drops only the singleton's own reference; if a caller still holds another, the drain
        // happens when that one is released.
        delete held; // drains the queue and joins the worker
    }
};

// Allocated once and never freed, so records may refer to it even while static destructors run.
const boost::shared_ptr<Json::Value>& sharedNullAttachment()
{
    static const auto* value = new boost::shared_ptr<Json::Value>(boost::make_shared<Json::Value>());
    return *value;
}

} // namespace

LogManager::LogManager() : _queue(kQueueCapacity)
{
    sharedNullAttachment();
    // Started in the body, when the queue, locks and flags that workerProc() uses are all
    // initialised.
    _worker = std::thread([this] { workerProc(); });
}

LogManager::~LogManager()
{
    {
        std::lock_guard<std::mutex> guard(_queueLock);
        // Set under the lock, so the worker cannot test _stop, miss the notification and then wait
        // for ever.
        _stop = true;
    }
    _queueSignal.notify_all();
    if (_worker.joinable()) {
        // A sink that logs can end up releasing the last reference on the
        // worker itself; a thread cannot join itself.
        if (_worker.get_id() == std::this_thread::get_id())
            _worker.detach();
        else
            _worker.join();
    }
}

boost::shared_ptr<LogManager> LogManager::instance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_shutDown)
        return {};
    if (!g_instance) {
        // Statics die in reverse order of construction, so those completed after this one can
        // still log from their destructors.
        static InstanceReaper reaper;
        g_instance = new boost::shared_ptr<LogManager>(boost::make_shared<LogManager>());
    }
    return *g_instance;
}

void LogManager::log(const char* source, int level, const char* format, va_list args)
{
    if (t_isLogWorker)
        return;
    try {
        // This copy keeps the manager alive until logv() returns, even if the reaper runs
        // meanwhile.
        const boost::shared_ptr<LogManager> manager = instance();
        if (manager)
            manager->logv(source, level, format, args);
    } catch (...) {
        // Logging never fails toward the caller.
    }
}

void LogManager::logv(const char* source, int level, const char* format, va_list args)
{
    if (t_isLogWorker)
        return;
    const std::string name(source ? source : "");
    // An always-logged name passes whatever its level and exclusions.
    if (!isAlwaysLogged(name) && isFiltered(name, level))
        return;
    if (!format)
        format = "";

    // Most messages are short: try a small buffer first, then the full one.
    char small[512];
    // vsnprintf uses up its va_list, and a long message is formatted twice, so each pass gets a
    // fresh copy.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0)
        return;
    // The count excludes the terminator: 511 characters fit in the small buffer, 512 need the
    // second pass.
    if (static_cast<std::size_t>(needed) < sizeof small) {
        enqueue(name, level, small, static_cast<std::size_t>(needed));
        return;
    }
    // A message of 70000 characters is cut to 65535; the extra byte of the buffer holds the
    // terminator.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(needed), kMaxMessageLength);
    std::vector<char> big(length + 1);
    va_copy(copy, args);
    std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    enqueue(name, level, big.data(), length);
}

void LogManager::enqueue(const std::string& name, int level, const char* text, std::size_t length)
{
    // Tested again so that a filter changed during formatting still takes effect.
    if (!isAlwaysLogged(name) && isFiltered(name, level))
        return;

    auto record = boost::make_shared<LogData>();
    record->source = name;
    record->level = level;
    // Taken on the calling thread, so it tells when the message was logged, not when a sink got
    // it.
    record->timestamp = formatLogTimestamp();
    record->flag = false;
    record->attachment = sharedNullAttachment();
    record->message.assign(text, length);

    std::unique_lock<std::mutex> lock(_queueLock);
    // A full circular_buffer overwrites its oldest element, which would lose a record and leave
    // flush() waiting for a count never reached. The lock is released while yielding so that the
    // worker can free a slot.
    while (_queue.full()) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    _queue.push_back(boost::shared_ptr<const LogData>(std::move(record)));
    ++_enqueued;
    lock.unlock();
    _queueSignal.notify_one();
}

void LogManager::workerProc()
{
    t_isLogWorker = true;
    std::unique_lock<std::mutex> lock(_queueLock);
    for (;;) {
        // The queue is looked at before _stop, so records queued before the stop are still
        // delivered.
        if (!_queue.empty()) {
            boost::shared_ptr<const LogData> record = _queue.front();
            _queue.pop_front();
            lock.unlock();

            std::list<boost::shared_ptr<LogSink>> sinks;
            {
                std::lock_guard<std::mutex> guard(_filterLock);
                // Iterating over a copy lets write() add or remove sinks without a deadlock. A
                // sink removed meanwhile stays alive and may still get this record.
                sinks = _sinks;
            }
            for (const auto& sink : sinks) {
                const LogFilter& f = sink->filter();
                // Only the sink's own filter counts here: a name always logged by the manager
                // alone is queued, yet skipped by a sink whose minLevel is above the record's.
                const bool wanted = matchesPattern(record->source, f.alwaysLogged) ||
                    (record->level >= f.minLevel && !matchesPattern(record->source, f.excluded));
                if (!wanted)
                    continue;
                try {
                    sink->write(record);
                } catch (...) {
                    // A failing sink must not end the worker.
                }
            }

            lock.lock();
            // Counted after the sinks have run, so flush() waits for delivery and not just for
            // removal from the queue.
            ++_delivered;
            _drainedSignal.notify_all();
            continue;
        }
        if (_stop)
            return;
        _queueSignal.wait(lock);
    }
}

void LogManager::flush()
{
    std::unique_lock<std::mutex> lock(_queueLock);
    // The worker would wait for its own progress, so a flush from inside a sink returns at once.
    if (std::this_thread::get_id() == _worker.get_id())
        return;
    // Later records do not extend the wait: with 10 queued and 7 delivered it ends at 10, even if
    // others are added.
    const std::uint64_t target = _enqueued;
    _drainedSignal.wait(lock, [&] { return _delivered >= target; });
}

void LogManager::addSink(const boost::shared_ptr<LogSink>& sink)
{
    if (!sink)
        return;
    std::lock_guard<std::mutex> guard(_filterLock);
    // A sink added twice gets each record twice; removeSink() takes out both entries.
    _sinks.push_back(sink);
}

void LogManager::removeSink(const boost::shared_ptr<LogSink>& sink)
{
    std::lock_guard<std::mutex> guard(_filterLock);
    _sinks.remove(sink);
}

void LogManager::setFilter(const LogFilter& filter)
{
    std::lock_guard<std::mutex> guard(_filterLock);
    _filter = filter;
}

LogFilter LogManager::filter() const
{
    std::lock_guard<std::mutex> guard(_filterLock);
    return _filter;
}

bool LogManager::matchesPattern(const std::string& name, const std::vector<std::string>& patterns)
{
    for (const std::string& p : patterns) {
        if (p.size() > name.size())
            continue;
        if (name.compare(0, p.size(), p) != 0)
            continue;
        // The prefix must end at a dot or at the end of the name: "norg.system" matches
        // "norg.system.io" but not "norg.systemic".
        if (name.size() == p.size() || name[p.size()] == '.')
            return true;
    }
    return false;
}

bool LogManager::isAlwaysLogged(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(_filterLock);
    return isAlwaysLoggedLocked(name);
}

bool LogManager::isFiltered(const std::string& name, int level) const
{
    std::lock_guard<std::mutex> guard(_filterLock);
    return isFilteredLocked(name, level);
}

// The caller must hold _filterLock, which is not recursive; the same goes for isFilteredLocked().
bool LogManager::isAlwaysLoggedLocked(const std::string& name) const
{
    if (matchesPattern(name, _filter.alwaysLogged))
        return true;
    for (const auto& sink : _sinks) {
        if (matchesPattern(name, sink->filter().alwaysLogged))
            return true;
    }
    return false;
}

bool LogManager::isFilteredLocked(const std::string& name, int level) const
{
    // The manager's filter can veto for everyone; after that a single willing sink is enough to
    // let the record through.
    if (level < _filter.minLevel || matchesPattern(name, _filter.excluded))
        return true;
    for (const auto& sink : _sinks) {
        const LogFilter& f = sink->filter();
        if (f.minLevel <= level && !matchesPattern(name, f.excluded))
            return false;
    }
    return true;
}

std::string formatLogTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // localtime_r fills our own struct; localtime would share one buffer between logging threads.
    localtime_r(&seconds, &local);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return buffer;
}

} // namespace norg::system::util

#pragma once
// The controller's discovery thread: pause, scout, publish the result, again.
// A pass takes the pause plus the scouting time (1000 ms + 1000 ms), so the
// generation grows about every 2 s while scouting works. stop() wakes the
// pause at once, and a scan that polls stopRequested() ends its pass early.
#include "remote/connection/ServerEndpoint.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qz::varnelcore::tools::remote {

class DiscoveryLoop {
public:
    // Fills the map; false when scouting could not run (the last result stays).
    using Scan = std::function<bool(DiscoveredServers&)>;

    explicit DiscoveryLoop(Scan scan, std::chrono::milliseconds pause = std::chrono::milliseconds(1000));
    ~DiscoveryLoop();
    DiscoveryLoop(const DiscoveryLoop&) = delete;
    DiscoveryLoop& operator=(const DiscoveryLoop&) = delete;

    void start();
    // Asks the thread to end without waiting for it.
    void requestStop();
    // Asks and waits.
    void stop();
    bool isRunning() const { return _thread.joinable(); }
    // True once a stop was asked; a scan in progress polls it to end early.
    bool stopRequested() const { return _stopFlag.load(std::memory_order_acquire); }

    // Copies the last result; returns the number of successful passes.
    uint64_t get(DiscoveredServers& out) const;

private:
    void _run();

    Scan _scan;
    const std::chrono::milliseconds _pause;
    std::thread _thread;
    std::mutex _wakeLock;
    std::condition_variable _wake;
    bool _stop = false;  // guarded by _wakeLock
    std::atomic<bool> _stopFlag{false};  // the same, readable without the lock
    mutable std::mutex _lock;  // guards the map and the generation
    DiscoveredServers _servers;
    uint64_t _generation = 0;
};

}  // namespace qz::varnelcore::tools::remote

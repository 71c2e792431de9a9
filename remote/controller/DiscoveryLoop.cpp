/*
 * Runs the scan over and over on one background thread and keeps its latest good result for
 * callers to copy. The pause and the published result have separate locks, and neither is held
 * while scanning, so get() and requestStop() don't wait for a scan.
 */
#include "remote/controller/DiscoveryLoop.h"

#include "remote/controller/ThreadName.h"

namespace qz::varnelcore::tools::remote {

DiscoveryLoop::DiscoveryLoop(Scan scan, std::chrono::milliseconds pause) : _scan(std::move(scan)), _pause(pause) {}

DiscoveryLoop::~DiscoveryLoop() { stop(); }

void DiscoveryLoop::start() {
    // Still true after requestStop() alone: only stop(), which joins, makes a restart possible.
    if (_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(_wakeLock);
        _stop = false;
        _stopFlag = false;
    }
    _thread = std::thread([this] { _run(); });
}

void DiscoveryLoop::requestStop() {
    {
        // Without this lock the notify could fall between the pause's check and its sleep, and be
        // missed until the pause ends.
        std::lock_guard<std::mutex> guard(_wakeLock);
        _stop = true;
        _stopFlag = true;
    }
    _wake.notify_all();
}

void DiscoveryLoop::stop() {
    requestStop();
    if (_thread.joinable()) _thread.join();
}

uint64_t DiscoveryLoop::get(DiscoveredServers& out) const {
    std::lock_guard<std::mutex> guard(_lock);
    out = _servers;
    return _generation;
}

void DiscoveryLoop::_run() {
    nameThisThread("vr-discovery");
    while (true) {
        {
            std::unique_lock<std::mutex> guard(_wakeLock);
            if (_wake.wait_for(guard, _pause, [this] { return _stop; })) return;
        }
        DiscoveredServers fresh;
        bool ok = false;
        try {
            ok = _scan(fresh);
        } catch (...) {
            ok = false;
        }
        // A failed or throwing scan changes neither map nor generation; the next try comes after
        // another pause.
        if (!ok) continue;
        std::lock_guard<std::mutex> guard(_lock);
        _servers = std::move(fresh);
        ++_generation;
    }
}

}  // namespace qz::varnelcore::tools::remote

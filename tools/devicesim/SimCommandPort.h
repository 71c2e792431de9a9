#pragma once
// The simulated device's TCP/JSON command port: listens on a loopback
// address, reads request frames (JSON, each ended by CR LF CR LF) from any
// number of clients on one thread and answers each with
// {"request_id": id, "result": ...} from the 2D map state. A request takes
// effect as it arrives; its reply may be held back (a slow or stalled device).
#include "tools/devicesim/SimMap2D.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qz::varnelcore::tools::devicesim {

class SimCommandPort {
public:
    // Null (with `error`) when the address is not loopback or the port cannot be bound.
    static std::unique_ptr<SimCommandPort> start(const std::string& host, uint16_t port, SimMap2D& maps,
                                                 std::string* error = nullptr);
    ~SimCommandPort();
    SimCommandPort(const SimCommandPort&) = delete;
    SimCommandPort& operator=(const SimCommandPort&) = delete;

    uint16_t port() const { return _port; }
    // From now on every reply is sent `delay` late, and requests of the
    // command `silent` (e.g. "clearwalls") are never answered.
    void setReplies(std::chrono::milliseconds delay, std::string silent = {});
    // Closes the listener and every client; idempotent.
    void stop();

private:
    SimCommandPort(SimMap2D& maps) : _maps(maps) {}
    void _run();

    SimMap2D& _maps;
    int _listenFd = -1;
    int _wakeFd[2] = {-1, -1};
    uint16_t _port = 0;
    std::atomic<bool> _stopping{false};
    std::mutex _repliesLock;
    std::chrono::milliseconds _delay{0};  // guarded by _repliesLock
    std::string _silent;                  // guarded by _repliesLock
    std::thread _thread;
};

}  // namespace qz::varnelcore::tools::devicesim

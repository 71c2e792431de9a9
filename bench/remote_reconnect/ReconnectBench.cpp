// What a user sees when the device goes away, through the remote client as
// the program builds it: how long until the client says "not connected" and
// how long after the device's return until it is connected again, for a
// device that is killed and restarted on the same port, and for one that is
// stopped (SIGSTOP: the link goes silent, only the lease tells) and then
// continued. Last, how long a disconnect takes while attempts run.
//
// The device runs in child processes (this program started again with
// --device), so that it can be killed and stopped like a real one.
#include "tools/devicesim/DeviceSim.h"

#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

using namespace qz::varnelcore::tools;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kDeviceLeaseMs = 10000;  // what the simulated device announces

// The child: a device on 127.0.0.1:port that reports its port on fd `report`.
int runDevice(uint16_t port, int report) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    devicesim::DeviceSimOptions o;
    o.port = port;
    o.images = false;
    o.growMap = false;
    o.prebuiltMaps = 1;
    o.prebuiltKeyFrames = 100;
    o.prebuiltMapPoints = 4000;
    std::string error;
    std::unique_ptr<devicesim::DeviceSim> sim;
    for (int i = 0; i < 200 && !sim; ++i) {  // the port may linger for a moment
        sim = devicesim::DeviceSim::start(o, &error);
        if (!sim) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const uint16_t bound = sim ? sim->port() : 0;
    if (::write(report, &bound, sizeof bound) != sizeof bound || !sim) return 1;
    for (;;) ::pause();
}

struct Device {
    pid_t pid = -1;
    uint16_t port = 0;
};

Device startDevice(const char* self, uint16_t port) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string p = std::to_string(port), fd = std::to_string(fds[1]);
        ::execl(self, self, "--device", p.c_str(), fd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    uint16_t bound = 0;
    const bool ok = ::read(fds[0], &bound, sizeof bound) == sizeof bound && bound != 0;
    ::close(fds[0]);
    if (!ok) return {};
    return {pid, bound};
}

void killDevice(Device& d) {
    ::kill(d.pid, SIGKILL);
    ::waitpid(d.pid, nullptr, 0);
    d.pid = -1;
}

// Milliseconds until cond holds (polled every millisecond), or -1 after limit.
double msUntil(const std::function<bool()>& cond, double limitMs) {
    const auto t0 = Clock::now();
    for (;;) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (cond()) return ms;
        if (ms > limitMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--device") == 0)
        return runDevice(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
    ::setenv("VARNEL_SCOUTING", "off", 1);
    const char* self = "/proc/self/exe";
    char path[4096];
    const ssize_t n = ::readlink(self, path, sizeof path - 1);
    if (n <= 0) return 1;
    path[n] = 0;

    Device device = startDevice(path, 0);
    if (device.pid < 0) {
        std::fprintf(stderr, "the device did not start\n");
        return 1;
    }
    const uint16_t port = device.port;
    remote::VarnelRemoteClientImpl client;
    remote::Controller& c = *client.getController();
    if (!c.connect({{"tcp", "127.0.0.1", port}})) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    auto connected = [&] { return c.isConnected(); };
    auto lost = [&] { return !c.isConnected(); };

    // Killed, then started again 2 s later on the same port.
    killDevice(device);
    const double killNotice = msUntil(lost, 5000);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    device = startDevice(path, port);
    const double killBack = msUntil(connected, 20000);
    std::printf("killed: not connected after %.0f ms; back %.0f ms after the device's return\n", killNotice, killBack);

    // Stopped (silent link), continued once the client noticed.
    ::kill(device.pid, SIGSTOP);
    const double stopNotice = msUntil(lost, kDeviceLeaseMs + 10000);
    ::kill(device.pid, SIGCONT);
    const double contBack = msUntil(connected, 20000);
    std::printf("stopped: not connected after %.0f ms; back %.0f ms after SIGCONT\n", stopNotice, contBack);

    // A disconnect while attempts run ends them at once.
    killDevice(device);
    msUntil(lost, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto t0 = Clock::now();
    c.disconnect();
    const double disconnectMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

    std::printf("BENCH reconnect_kill_notice_ms %.0f ms target < 1000\n", killNotice);
    std::printf("BENCH reconnect_after_restart_ms %.0f ms target < 3000\n", killBack);
    std::printf("BENCH reconnect_silent_link_notice_ms %.0f ms target < %.0f\n", stopNotice, kDeviceLeaseMs + 1000);
    std::printf("BENCH reconnect_after_sigcont_ms %.0f ms target < 3000\n", contBack);
    std::printf("BENCH reconnect_disconnect_during_attempts_ms %.1f ms target < 1000\n", disconnectMs);
    return 0;
}

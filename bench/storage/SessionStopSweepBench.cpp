// Saves stopped around a begin that the simulated device answers late (0.2,
// 1 and 2 s), by the user's Cancel, a disconnect and a quit, each at five
// moments: early in the begin's wait, a third and two thirds into it, just
// before its answer and just after it. The device refuses a new session
// while one is open. After each stop comes the next save: on the same link
// after a Cancel, after a reconnect after a disconnect, from a new start
// after a quit. A run passes when that save succeeds and every session the
// device began has been ended.
//
// Figures: the sessions left open on the device and the next saves that
// failed, over all runs; how long a disconnect takes (the call's return,
// after which the controller reports itself disconnected) with nothing under
// way and with a begin in flight; the longest quit with a begin in flight;
// and the longest disconnect and quit while another program holds the state
// file's lock.
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/StdControllerImpl.h"
#include "storage/SimpleFileBasedStorageIO.h"
#include "tests/support/ThreadWakes.h"
#include "tools/devicesim/DeviceSim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qz::varnelcore;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace fs = std::filesystem;
namespace sim = tools::devicesim;

namespace {

enum class Stop { Cancel, Disconnect, Quit };
const char* nameOf(Stop s) { return s == Stop::Cancel ? "Cancel" : s == Stop::Disconnect ? "disconnect" : "quit"; }

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Waits for `done` up to `limit`; true when it came.
template <typename F>
bool waitFor(F done, milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

class Program {
public:
    explicit Program(const sim::DeviceSim& device) : _device(device) { start(); }
    void start() {
        _client = std::make_unique<tools::remote::VarnelRemoteClientImpl>(nullptr);
        controller().storageController().setCommandPort(0);
    }
    void quit() { _client.reset(); }
    tools::remote::StdControllerImpl& controller() {
        return *static_cast<tools::remote::StdControllerImpl*>(_client->getController());
    }
    bool connect() { return controller().connect({{"tcp", "127.0.0.1", _device.port()}}); }
    std::future<bool> startSave(const fs::path& file) {
        auto io = std::make_shared<slam::storage::SimpleFileBasedStorageIO>(file.wstring(), true);
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        if (!io->open()) {
            done->set_value(false);
            return result;
        }
        controller().getMapStorageController()->startSession(0, io, [done](bool ok) { done->set_value(ok); });
        return result;
    }

private:
    const sim::DeviceSim& _device;
    std::unique_ptr<tools::remote::VarnelRemoteClientImpl> _client;
};

std::unique_ptr<sim::DeviceSim> startDevice(milliseconds beginDelay) {
    sim::DeviceSimOptions o;
    o.port = 0;
    o.walking = false;
    o.images = false;
    o.prebuiltMaps = 1;
    o.prebuiltKeyFrames = 60;
    o.prebuiltMapPoints = 3000;
    o.storageBusyWhileOpen = true;
    o.storageBeginReplyDelay = beginDelay;
    std::string err;
    auto device = sim::DeviceSim::start(o, &err);
    if (!device) std::fprintf(stderr, "simulated device: %s\n", err.c_str());
    return device;
}

long beginsSeen(const sim::DeviceSim& device) {
    const auto log = device.commands();
    return std::count_if(log.begin(), log.end(), [](const auto& c) { return c.first == 0x2000; });
}

struct Run {
    milliseconds delay;
    Stop stop;
    milliseconds moment;  // past the begin's arrival at the device
    sim::StorageSessionCounts counts;
    bool nextSaveOk = false;
    double stopMs = 0;  // how long the disconnect or the quit took
};

bool sweepOne(const fs::path& dir, Run& run) {
    auto device = startDevice(run.delay);
    if (!device) return false;
    Program program(*device);
    if (!program.connect()) return false;
    auto first = program.startSave(dir / "first.cvcm");
    if (!waitFor([&] { return beginsSeen(*device) == 1; }, milliseconds(10000))) return false;
    std::this_thread::sleep_for(run.moment);
    const auto t0 = Clock::now();
    switch (run.stop) {
    case Stop::Cancel: program.controller().getMapStorageController()->cancelSession(); break;
    case Stop::Disconnect: program.controller().disconnect(); break;
    case Stop::Quit: program.quit(); break;
    }
    run.stopMs = msSince(t0);
    if (run.stop == Stop::Cancel) first.wait();
    if (run.stop == Stop::Quit) program.start();
    if (run.stop != Stop::Cancel && !program.connect()) return false;
    auto next = program.startSave(dir / "next.cvcm");
    run.nextSaveOk = next.get();
    if (!run.nextSaveOk)
        std::fprintf(stderr, "next save failed: %s\n", program.controller().storageController().lastError().c_str());
    // A session a late answer opened is ended in the background: given the begin's wait to come.
    waitFor([&] {
        const auto c = device->storageSessionCounts();
        return c.begun == c.ended + c.replaced;
    }, milliseconds(35000));
    run.counts = device->storageSessionCounts();
    program.quit();
    return true;
}

// Milliseconds a disconnect takes with nothing under way (the median of `n`).
double idleDisconnectMs(int n) {
    auto device = startDevice(milliseconds(0));
    if (!device) return -1;
    Program program(*device);
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        if (!program.connect()) return -1;
        const auto t0 = Clock::now();
        program.controller().disconnect();
        ms.push_back(msSince(t0));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The longest of `n` disconnects and of `n` quits during a save whose
// ticket waits for the state file, whose lock another program holds.
struct HeldFileStops {
    double disconnectMs = -1, quitMs = -1;
};
HeldFileStops stopsWithTheStateFileLocked(const fs::path& dir, int n) {
    HeldFileStops worst{0, 0};
    auto device = startDevice(milliseconds(0));
    if (!device) return {};
    const fs::path stateFile = dir / "state" / "varnel" / "open-map-sessions";
    fs::create_directories(stateFile.parent_path());
    // A lock of flock belongs to the open file description: this one keeps
    // the program's own open of the lock file out as another process's would.
    const int lock = ::open((stateFile.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return {};
    for (int i = 0; i < 2 * n; ++i) {
        const bool quit = i % 2 == 1;
        Program program(*device);
        program.controller().keepOpenSessionsIn(stateFile);
        if (!program.connect()) return {};
        const long begins = beginsSeen(*device);
        auto save = program.startSave(dir / "held.cvcm");
        if (!waitFor([&] { return beginsSeen(*device) > begins && program.controller().sessionLedger().size() > 0; },
                     milliseconds(10000)))
            return {};
        const auto t0 = Clock::now();
        if (quit) program.quit();
        else program.controller().disconnect();
        double& worstMs = quit ? worst.quitMs : worst.disconnectMs;
        worstMs = std::max(worstMs, msSince(t0));
        if (!quit) save.wait();
    }
    ::close(lock);
    return worst;
}

// How many times a second the ledger's writer wakes while another program
// holds the state file's lock with a change of its pending, over `seconds`.
double writerWakesPerSecondWithTheLockHeld(const fs::path& dir, int seconds) {
    const fs::path stateFile = dir / "wakes" / "varnel" / "open-map-sessions";
    fs::create_directories(stateFile.parent_path());
    const int lock = ::open((stateFile.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return -1;
    tools::remote::SessionLedger ledger;
    double perSecond = -1;
    {
        tools::remote::LedgerWriter writer(ledger);
        if (writer.start(stateFile, {})) {
            ledger.open({"127.0.0.1", 7447, {1}}, {1, 0, 0, 0, 'S', 'V'}, tools::remote::SessionLedger::State::InUse);
            writer.handOver();
            std::this_thread::sleep_for(milliseconds(200));
            const uint64_t before = varnel::test::wakesOfThreads("vr-ledger");
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            perSecond = double(varnel::test::wakesOfThreads("vr-ledger") - before) / seconds;
        }
        writer.finish(milliseconds(0));
    }
    ::close(lock);
    return perSecond;
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "varnel-stop-sweep-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;

    const double idleMs = idleDisconnectMs(9);
    std::printf("disconnect with nothing under way: %.1f ms (median of 9)\n", idleMs);
    const HeldFileStops held = stopsWithTheStateFileLocked(dir, 5);
    const double writerWakes = writerWakesPerSecondWithTheLockHeld(dir, 10);
    std::printf("the ledger's writer, another program holding the state file's lock: %.1f wakes a second\n",
                writerWakes);
    std::printf("during a save, the state file's lock held by another program: disconnect %.0f ms, quit %.0f ms"
                " (longest of 5)\n",
                held.disconnectMs, held.quitMs);

    std::vector<Run> runs;
    for (const milliseconds delay : {milliseconds(200), milliseconds(1000), milliseconds(2000)}) {
        const milliseconds moments[] = {milliseconds(delay.count() / 10), delay / 3, delay * 2 / 3,
                                        delay - milliseconds(40), delay + milliseconds(60)};
        for (const Stop stop : {Stop::Cancel, Stop::Disconnect, Stop::Quit})
            for (const milliseconds moment : moments) runs.push_back({delay, stop, moment, {}, false, 0});
    }
    std::printf("%-8s %-10s %-9s %-6s %-6s %-14s %s\n", "delay", "stop", "moment", "begun", "ended", "next save ok",
                "stop took");
    long stranded = 0, failedSaves = 0, broken = 0;
    double worstBeginDisconnectMs = 0, worstQuitMs = 0;
    for (Run& run : runs) {
        if (!sweepOne(dir, run)) {
            std::printf("%-8lld %-10s %-9lld (the run could not be set up)\n", (long long)run.delay.count(),
                        nameOf(run.stop), (long long)run.moment.count());
            ++broken;
            continue;
        }
        const long open = long(run.counts.begun) - long(run.counts.ended + run.counts.replaced);
        stranded += std::max(0L, open);
        failedSaves += run.nextSaveOk ? 0 : 1;
        // The begin still out at the stop: the moment before its answer.
        if (run.moment < run.delay) {
            if (run.stop == Stop::Disconnect) worstBeginDisconnectMs = std::max(worstBeginDisconnectMs, run.stopMs);
            if (run.stop == Stop::Quit) worstQuitMs = std::max(worstQuitMs, run.stopMs);
        }
        std::printf("%-8.1f %-10s %-9lld %-6llu %-6llu %-14s %.0f ms\n", run.delay.count() / 1000.0, nameOf(run.stop),
                    (long long)run.moment.count(), (unsigned long long)run.counts.begun,
                    (unsigned long long)run.counts.ended, run.nextSaveOk ? "yes" : "NO", run.stopMs);
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);

    std::printf("BENCH storage_sweep_runs %zu count target >= 30\n", runs.size() - size_t(broken));
    std::printf("BENCH storage_sweep_stranded_sessions %ld count target <= 0\n", stranded);
    std::printf("BENCH storage_sweep_failed_next_saves %ld count target <= 0\n", failedSaves);
    std::printf("BENCH disconnect_idle_ms %.1f ms target < 1000\n", idleMs);
    std::printf("BENCH disconnect_with_begin_in_flight_max_ms %.0f ms target < 1000\n", worstBeginDisconnectMs);
    std::printf("BENCH quit_with_begin_in_flight_max_ms %.0f ms target < 6000\n", worstQuitMs);
    std::printf("BENCH disconnect_with_state_file_locked_max_ms %.0f ms target < 100\n", held.disconnectMs);
    std::printf("BENCH ledger_writer_wakes_with_state_file_locked %.1f per_s target <= 5\n", writerWakes);
    std::printf("BENCH quit_with_state_file_locked_max_ms %.0f ms target < %lld\n", held.quitMs,
                (long long)(tools::remote::StdControllerImpl::kQuitWriteWait + milliseconds(500)).count());
    return 0;
}

// The first save of a new start while the state file holds ends an earlier
// run owes the device (1, 10 and 64 of them), with a device that answers
// each end 7 s late, refuses each at once, or never answers: timed from the
// save's start to its completion. The peer, in the same run: the first save
// of a start that owes nothing. The bound: the owed ends hold the save's
// begin for at most one command wait (30 s) in all, whatever their number.
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/SessionLedgerFile.h"
#include "remote/controller/StdControllerImpl.h"
#include "storage/SimpleFileBasedStorageIO.h"
#include "tools/devicesim/DeviceSim.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

using namespace qz::varnelcore;
using Clock = std::chrono::steady_clock;
using tools::devicesim::Fault;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCommand = "query/vslam/command_req";

struct Device {
    const char* name;
    Fault (*fault)(int owed);  // on the device's first `owed` commands: the ends
};
const Device kDevices[] = {
    {"answers each in 7 s", [](int owed) { return Fault::delayBy(std::chrono::milliseconds(7000), owed); }},
    {"refuses each", [](int) { return Fault{}; }},
    {"never answers", [](int owed) { return Fault::silence(owed); }},
};

// A new start of the program that owes `owed` ends to a fresh device, and
// its first save: milliseconds from the save's start to its completion; a
// negative value when the save failed.
double firstSaveMs(const fs::path& dir, int owed, const Device& device) {
    tools::devicesim::DeviceSimOptions o;
    o.port = 0;
    o.walking = false;
    o.images = false;
    o.prebuiltMaps = 1;
    o.prebuiltKeyFrames = 60;
    o.prebuiltMapPoints = 3000;
    o.commandPort = 0;
    std::string err;
    auto sim = tools::devicesim::DeviceSim::start(o, &err);
    if (!sim) {
        std::fprintf(stderr, "simulated device: %s\n", err.c_str());
        return -1;
    }
    // Sessions the device no longer knows, as an earlier run's quit kept them.
    const fs::path stateFile = dir / "open-map-sessions";
    std::vector<tools::remote::OpenSession> sessions;
    for (int i = 0; i < owed; ++i)
        sessions.push_back({{"127.0.0.1", sim->port(), sim->zid()}, {uint8_t(i), uint8_t(i >> 8), 0xEE, 0, 'S', 'V', 0}});
    fs::remove(stateFile);
    if (owed > 0 && !tools::remote::writeOpenSessionsFile(stateFile, sessions)) return -1;
    if (owed > 0 && device.fault(owed).kind != Fault::Kind::None) sim->setFault(kCommand, device.fault(owed));

    auto client = std::make_unique<tools::remote::VarnelRemoteClientImpl>(nullptr);
    auto& controller = *static_cast<tools::remote::StdControllerImpl*>(client->getController());
    controller.storageController().setCommandPort(sim->commandPort());
    controller.keepOpenSessionsIn(stateFile);
    if (!controller.connect({{"tcp", "127.0.0.1", sim->port()}})) return -1;
    auto io = std::make_shared<slam::storage::SimpleFileBasedStorageIO>((dir / "map.cvcm").wstring(), true);
    if (!io->open()) return -1;
    std::promise<bool> done;
    auto result = done.get_future();
    const auto t0 = Clock::now();
    controller.getMapStorageController()->startSession(0, io, [&done](bool ok) { done.set_value(ok); });
    const bool ok = result.get();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!ok) std::fprintf(stderr, "save failed: %s\n", controller.storageController().lastError().c_str());
    // Held ends go with the device.
    sim->stop();
    client.reset();
    return ok ? ms : -1;
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "varnel-owed-ends-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;

    const double peer = firstSaveMs(dir, 0, kDevices[1]);
    std::printf("first save owing nothing: %.0f ms\n", peer);
    const int counts[] = {1, 10, 64};
    std::vector<double> worst;
    bool failed = peer < 0;
    for (const int owed : counts) {
        double w = 0;
        for (const Device& device : kDevices) {
            const double ms = firstSaveMs(dir, owed, device);
            std::printf("first save after %d owed ends, a device that %s: %.0f ms\n", owed, device.name, ms);
            std::fflush(stdout);
            failed = failed || ms < 0;
            w = std::max(w, ms < 0 ? 1e9 : ms);
        }
        worst.push_back(w);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);

    std::printf("BENCH first_save_owing_nothing_ms %.0f ms target < 31000\n", peer);
    for (size_t i = 0; i < worst.size(); ++i)
        std::printf("BENCH first_save_after_%d_owed_ends_ms %.0f ms target < 31000\n", counts[i], worst[i]);
    return failed ? 1 : 0;
}

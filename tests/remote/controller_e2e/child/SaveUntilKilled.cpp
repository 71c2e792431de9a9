// A program the state file tests run as a copy of the visualizer of its own
// (and kill): it keeps its open sessions in the user's state file
// (XDG_STATE_HOME) and talks to a device on 127.0.0.1.
//
//   varnel_save_until_killed <Zenoh port> <command port> <map file>
//     connects, starts a map save and waits to be killed. Exits 2 when it
//     cannot start the save.
//   varnel_save_until_killed --steps <Zenoh port> <command port>
//     does what each line on its standard input says, and answers each on
//     its standard output:
//       connect         "connected" or "not connected"
//       disconnect      "disconnected"
//       save <file>     "saving" once started, later "saved" or
//                       "failed <SessionFailure> <the session's error>"
//     and quits at the end of its input.
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/SessionLedgerFile.h"
#include "remote/controller/StdControllerImpl.h"
#include "storage/SimpleFileBasedStorageIO.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

using namespace qz::varnelcore;

namespace {

// Held across a save's start and its "saving" too, so that a save that
// ends at once says so after "saving".
std::recursive_mutex s_outLock;

void say(const std::string& line) {
    std::lock_guard<std::recursive_mutex> guard(s_outLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool startSave(tools::remote::StdControllerImpl& controller, const std::string& file, std::function<void(bool)> onDone) {
    auto io = std::make_shared<slam::storage::SimpleFileBasedStorageIO>(std::filesystem::path(file).wstring(), true);
    if (!io->open()) return false;
    return controller.getMapStorageController()->startSession(slam::storage::StreamingMapStorageRemoteController::kSave,
                                                              io, std::move(onDone));
}

// The --steps mode: one line in, one answer out.
int runSteps(tools::remote::StdControllerImpl& controller, uint16_t port) {
    auto* storage = &controller.storageController();
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "connect") {
            say(controller.connect({{"tcp", "127.0.0.1", port}}) ? "connected" : "not connected");
        } else if (line == "disconnect") {
            controller.disconnect();
            say("disconnected");
        } else if (line.rfind("save ", 0) == 0) {
            std::lock_guard<std::recursive_mutex> guard(s_outLock);
            const bool started = startSave(controller, line.substr(5), [storage](bool ok) {
                say(ok ? "saved"
                       : "failed " + std::to_string(int(storage->report().failure)) + " " + storage->lastError());
            });
            say(started ? "saving" : "failed to start");
        } else {
            say("unknown step: " + line);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool steps = argc == 4 && std::string(argv[1]) == "--steps";
    if (!steps && argc != 4) return 2;
    ::setenv("VARNEL_SCOUTING", "off", 1);  // no multicast, however it is started
    char** args = steps ? argv + 1 : argv;
    const auto port = uint16_t(std::atoi(args[1]));
    const auto commandPort = uint16_t(std::atoi(args[2]));
    auto client = std::make_unique<tools::remote::VarnelRemoteClientImpl>(nullptr);
    auto& controller = *static_cast<tools::remote::StdControllerImpl*>(client->getController());
    controller.keepOpenSessionsIn(tools::remote::openSessionsFile());
    controller.storageController().setCommandPort(commandPort);
    if (steps) return runSteps(controller, port);
    if (!controller.connect({{"tcp", "127.0.0.1", port}})) return 2;
    if (!startSave(controller, argv[3], [](bool) {})) return 2;
    say("saving");
    for (;;) ::pause();
}

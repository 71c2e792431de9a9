// A program the state file tests kill: it connects to a device on 127.0.0.1,
// keeps its open sessions in the user's state file (XDG_STATE_HOME), starts
// a map save and waits to be killed. Exits 2 when it cannot start the save.
//
//   varnel_save_until_killed <Zenoh port> <command port> <map file>
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/SessionLedgerFile.h"
#include "remote/controller/StdControllerImpl.h"
#include "storage/SimpleFileBasedStorageIO.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace qz::varnelcore;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    ::setenv("VARNEL_SCOUTING", "off", 1);  // no multicast, however it is started
    const auto port = uint16_t(std::atoi(argv[1]));
    const auto commandPort = uint16_t(std::atoi(argv[2]));
    auto client = std::make_unique<tools::remote::VarnelRemoteClientImpl>(nullptr);
    auto& controller = *static_cast<tools::remote::StdControllerImpl*>(client->getController());
    controller.keepOpenSessionsIn(tools::remote::openSessionsFile());
    controller.storageController().setCommandPort(commandPort);
    if (!controller.connect({{"tcp", "127.0.0.1", port}})) return 2;
    auto io = std::make_shared<slam::storage::SimpleFileBasedStorageIO>(std::filesystem::path(argv[3]).wstring(), true);
    if (!io->open()) return 2;
    if (!controller.getMapStorageController()->startSession(slam::storage::StreamingMapStorageRemoteController::kSave,
                                                            io, [](bool) {}))
        return 2;
    std::printf("saving\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

// The storage tests reach only ports they opened. Run again inside a network
// namespace of its own, where this test holds 127.0.0.1:1445, the device's
// command port, with a listener that accepts and never answers, as a
// program beside the tests may: a save and a load through the storage
// fixture, and a save through a client as a test makes it by hand, never
// connect there. The fixture's files hold the 2D map of its own device.
#include "storage/StreamingBlocks.h"
#include "tests/remote/controller_e2e/StorageE2E.h"
#include "tests/support/PrivateNetwork.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace storage_e2e;

namespace {

constexpr const char* kInNamespace = "VARNEL_STORAGE_PORTS_IN_NETNS";
constexpr uint16_t kLoad = StreamingMapStorageRemoteController::kLoad;

// Listens on 127.0.0.1:`port` and never accepts: the kernel completes each
// connect and queues it, so that a connecting client waits for answers that
// never come. Counts the connects it was given.
class SilentPort {
public:
    explicit SilentPort(uint16_t port) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _listening = ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(_fd, 64) == 0;
    }
    ~SilentPort() {
        for (int fd : _accepted) ::close(fd);
        ::close(_fd);
    }
    bool listening() const { return _listening; }
    size_t connects() {
        for (int fd; (fd = ::accept4(_fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) _accepted.push_back(fd);
        return _accepted.size();
    }

private:
    int _fd = -1;
    bool _listening = false;
    std::vector<int> _accepted;
};

// A client as at a start of the program with VARNEL_COMMAND_PORT set to
// `value`; the variable is as it was after.
std::unique_ptr<remote::VarnelRemoteClientImpl> clientStartedWith(const std::string& value) {
    const char* before = std::getenv(remote::kCommandPortVariable);
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv(remote::kCommandPortVariable, value.c_str(), 1);
    auto client = std::make_unique<remote::VarnelRemoteClientImpl>(nullptr);
    if (saved) ::setenv(remote::kCommandPortVariable, saved->c_str(), 1);
    else ::unsetenv(remote::kCommandPortVariable);
    return client;
}

uint64_t mapSectionBytes(const fs::path& file) {
    const std::string bytes = readAll(file);
    if (bytes.size() < kFileHeadSize) return 0;
    const FileHead head = FileHead::decode(reinterpret_cast<const uint8_t*>(bytes.data()));
    return head.kind == kMapSectionComposite ? head.length : 0;
}

}  // namespace

TEST_F(StorageE2E, TheFixturesNeverReachTheDefaultCommandPort) {
    if (!std::getenv(kInNamespace)) {
        const std::string cmd = varnel::testing::privateNetworkCommand(
            "StorageE2E.TheFixturesNeverReachTheDefaultCommandPort", std::string(kInNamespace) + "=1");
        if (cmd.empty()) GTEST_SKIP() << "network namespaces not permitted";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "the run inside the namespace failed (output above)";
        return;
    }
    SilentPort taken(remote::StreamingMapStorageRemoteControllerImpl::kDefaultCommandPort);
    ASSERT_TRUE(taken.listening());
    TempDir dir;

    start();
    ASSERT_TRUE(run(kSave, dir.file("map.cvcm")).ok) << storage().lastError();
    EXPECT_GT(mapSectionBytes(dir.file("map.cvcm")), 0u) << "no 2D map from the fixture's own device";
    EXPECT_TRUE(run(kLoad, dir.file("map.cvcm")).ok) << storage().lastError();
    EXPECT_EQ(taken.connects(), 0u) << "the storage fixture reached the default command port";

    // A client made by hand and given no command port fetches no 2D map.
    client = std::make_unique<remote::VarnelRemoteClientImpl>(nullptr);
    ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
    ASSERT_TRUE(run(kSave, dir.file("bare.cvcm")).ok) << storage().lastError();
    EXPECT_EQ(mapSectionBytes(dir.file("bare.cvcm")), 0u);
    EXPECT_EQ(taken.connects(), 0u) << "a client with no command port given reached the default one";
}

// A command port named for one device (the demo's) goes with that device
// only: a device connected to afterwards is asked at its own 1445.
TEST_F(StorageE2E, ACommandPortNamedForOneDeviceGoesWithItOnly) {
    start();
    client = clientStartedWith(std::to_string(sim->commandPort()) + "@127.0.0.1:" + std::to_string(sim->port()));

    devicesim::DeviceSimOptions o;
    o.port = 0;
    o.walking = false;
    o.images = false;
    auto other = devicesim::DeviceSim::start(o);
    ASSERT_TRUE(other);
    const struct {
        const char* name;
        uint16_t port;
        uint16_t commandPort;
    } cases[] = {{"the named device", sim->port(), sim->commandPort()},
                 {"another device", other->port(), remote::StreamingMapStorageRemoteControllerImpl::kDefaultCommandPort},
                 {"the named device again", sim->port(), sim->commandPort()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", c.port}}));
        EXPECT_EQ(controller().storageController().commandPortOfConnectedDevice(), c.commandPort);
    }
    client.reset();
    other->stop();
}

// A HOST that does not resolve leaves the device at that Zenoh port to the
// default command port: the words of its save and load name the setting,
// those of a device at another Zenoh port do not. In a network of its own,
// where nothing holds 1445 and the lookup reaches no resolver.
TEST_F(StorageE2E, TheWordsOfA2DMapAtTheDefaultPortNameAHostThatDoesNotResolve) {
    if (!std::getenv(kInNamespace)) {
        const std::string cmd = varnel::testing::privateNetworkCommand(
            "StorageE2E.TheWordsOfA2DMapAtTheDefaultPortNameAHostThatDoesNotResolve", std::string(kInNamespace) + "=1");
        if (cmd.empty()) GTEST_SKIP() << "network namespaces not permitted";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "the run inside the namespace failed (output above)";
        return;
    }
    start();
    TempDir dir;
    const fs::path withMap2D = dir.file("map.cvcm");
    ASSERT_TRUE(run(kSave, withMap2D).ok) << storage().lastError();
    ASSERT_GT(mapSectionBytes(withMap2D), 0u);
    auto other = startAnotherDevice();
    ASSERT_TRUE(other);
    client = clientStartedWith(std::to_string(sim->commandPort()) + "@nohost.invalid:" + std::to_string(sim->port()));

    const std::string setting =
        "VARNEL_COMMAND_PORT names the host nohost.invalid, which does not resolve: the device was asked at the"
        " command port 1445: ";
    const struct {
        const char* name;
        uint16_t port;
        std::string said;  // before the connect's error
    } cases[] = {{"the device at the named Zenoh port", sim->port(), setting},
                 {"a device at another Zenoh port", other->port(), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", c.port}}));
        const struct {
            uint16_t kind;
            fs::path file;
            std::string words;
        } sessions[] = {{kSave, dir.file("saved.cvcm"), "saved without 2D map: "},
                        {kLoad, withMap2D, "failed to set 2d grid map but ignore it: "}};
        for (const auto& session : sessions) {
            ASSERT_TRUE(run(session.kind, session.file).ok) << storage().lastError();
            const std::string said = storage().lastError();
            EXPECT_EQ(said.find(session.words + c.said), 0u) << said;
            EXPECT_EQ(said.find("nohost.invalid") == std::string::npos, c.said.empty()) << said;
            EXPECT_EQ(storage().report().commandPort, 1445);
            EXPECT_EQ(int(storage().report().portConnect), int(qz::varnelcore::zenoh::OpenFailure::Refused));
            // The map manager's note names it too.
            EXPECT_EQ(storage().report().commandPortHostUnresolved, c.said.empty() ? "" : "nohost.invalid");
        }
    }
    client.reset();
    other->stop();
}

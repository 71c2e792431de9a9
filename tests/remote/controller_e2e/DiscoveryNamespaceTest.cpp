// The discovery thread against the simulated device. Scouting sends
// multicast, so this test runs itself again inside a network namespace of
// its own (`unshare -n`, loopback up, multicast routed to it) with scouting
// switched on there; outside it only starts that run.
#include "ControllerE2E.h"

#include "remote/connection/Discovery.h"
#include "tests/support/PrivateNetwork.h"
#include "zenoh/Scouting.h"

#include <cstdlib>

using namespace controller_e2e;
using namespace qz::varnelcore::tools::remote;
namespace zenoh = qz::varnelcore::zenoh;

namespace {
constexpr const char* kInNamespace = "VARNEL_CONTROLLER_IN_NETNS";
}  // namespace

TEST_F(ControllerE2E, DiscoveryListsTheDeviceInAPrivateNamespace) {
    if (!std::getenv(kInNamespace)) {
        const std::string cmd = varnel::testing::privateNetworkCommand(
            "ControllerE2E.DiscoveryListsTheDeviceInAPrivateNamespace",
            std::string("-u VARNEL_SCOUTING ") + kInNamespace + "=1", "ip route add 224.0.0.0/4 dev lo");
        if (cmd.empty()) GTEST_SKIP() << "network namespaces not permitted";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "the discovery run inside the namespace failed (output above)";
        return;
    }
    ASSERT_FALSE(zenoh::scoutingDisabled());

    // The device answers scouts with its locator.
    const std::vector<uint8_t> zid{0x5E, 0x11, 0xDE, 0x71, 0xCE};
    zenoh::ScoutResponderConfig rc;
    rc.interfaceAddress = "127.0.0.1";
    rc.role = zenoh::Role::Router;
    rc.zid = zenoh::ZenohId::fromBytes(zid);
    rc.locators = {sim->locator()};
    std::string err;
    auto responder = zenoh::ScoutResponder::start(rc, &err);
    ASSERT_TRUE(responder) << err;

    makeClient();
    ASSERT_TRUE(controller().isDiscoveryRunning());
    DiscoveredServers servers;
    ASSERT_TRUE(waitFor([&] { return controller().getDiscoveredServers(servers) >= 1; }, 6s));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return controller().getDiscoveredServers(servers) >= 4; }, 12s));
    const double perPass = secondsSince(first) / 3;
    EXPECT_GT(perPass, 1.5);
    EXPECT_LT(perPass, 3.0);

    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers.begin()->first, serverKeyFromId(zid.data(), zid.size()));
    EXPECT_EQ(servers.begin()->second, std::vector<ServerEndpoint>{endpoint()});
    EXPECT_TRUE(controller().connect(servers.begin()->second));

    // Destruction does not wait for the next pass: at most the scouting under way.
    const auto t0 = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(secondsSince(t0), 1.8);
}

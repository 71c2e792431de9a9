// Locator parsing, hello handling and scouting inside a private network namespace.
#include "remote/connection/ConnectionBlob.h"
#include "remote/connection/Discovery.h"
#include "zenoh/Acceptor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace qz::varnelcore::tools::remote;

// Missing parts take defaults: tcp for the protocol, 7447 for the port. The port is cut to 16
// bits, not range-checked: 70000 - 65536 = 4464, and -1 becomes 65535. A leading space or plus
// sign is accepted, the text after the number is ignored, and the brackets stay part of an IPv6
// address.
TEST(ParseLocator, Table) {
    struct Case {
        std::string text;
        ServerEndpoint expected;
    } cases[] = {
        {"udp/10.0.0.2:7448", {"udp", "10.0.0.2", 7448}},
        {"10.0.0.2:7448", {"tcp", "10.0.0.2", 7448}},
        {"tcp/10.0.0.2", {"tcp", "10.0.0.2", 7447}},
        {"tcp/[fe80::1]:7447", {"tcp", "[fe80::1]", 7447}},
        {"tcp/10.0.0.2:70000", {"tcp", "10.0.0.2", 4464}},
        {"tcp/10.0.0.2: +7449#iface=lo", {"tcp", "10.0.0.2", 7449}},
        {"tcp/10.0.0.2:-1", {"tcp", "10.0.0.2", 65535}},
        {"tcp/:7447", {"tcp", "", 7447}},
        {"dev.local", {"tcp", "dev.local", 7447}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseLocator(c.text), c.expected);
    }
    // A number too large to parse must give the same exception type as a missing one, not the
    // std::out_of_range that std::stoi would throw.
    for (const char* bad : {"tcp/1.2.3.4:", "tcp/1.2.3.4:port", "tcp/1.2.3.4:99999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseLocator(bad), std::invalid_argument);
    }
}

// The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
TEST(ServerEndpoint, TextForm) { EXPECT_EQ((ServerEndpoint{"tcp", "192.168.11.1", 7447}).toText(), "tcp/192.168.11.1:7447"); }

TEST(HelloHandling, KeysByDeviceIdAndDropsDuplicates) {
    const uint8_t idA[] = {1, 2, 3};
    const uint8_t idB[] = {1, 2, 4};
    const ServerKey a = serverKeyFromId(idA, 3);
    const ServerKey b = serverKeyFromId(idB, 3);
    // The id fills the front of the key: a[2] is its last byte, and the byte after it is zero.
    EXPECT_EQ(a[2], 3);
    EXPECT_EQ(a[3], 0);

    DiscoveredServers servers;
    // Two devices whose first locators share a long prefix stay apart.
    addHelloToServers(servers, a, {"tcp/192.168.100.101:7447", "udp/192.168.100.101:7447"});
    addHelloToServers(servers, b, {"tcp/192.168.100.102:7447"});
    // A repeated hello adds nothing new.
    addHelloToServers(servers, a, {"tcp/192.168.100.101:7447"});
    ASSERT_EQ(servers.size(), 2u);
    // Endpoints keep the order in which they were announced. The same address under another
    // protocol counts as a separate endpoint.
    EXPECT_EQ(servers[a], (std::vector<ServerEndpoint>{{"tcp", "192.168.100.101", 7447}, {"udp", "192.168.100.101", 7447}}));
    EXPECT_EQ(servers[b].size(), 1u);
}

TEST(HelloHandling, EmptyAndBrokenLocators) {
    const uint8_t id1[] = {9};
    const uint8_t id2[] = {8};
    const uint8_t id3[] = {7};
    DiscoveredServers servers;
    addHelloToServers(servers, serverKeyFromId(id1, 1), {});
    EXPECT_TRUE(servers.empty());  // no locators: not listed

    // An empty host parses, as the table above shows, but is not stored as an endpoint.
    addHelloToServers(servers, serverKeyFromId(id2, 1), {"tcp/:7447"});
    ASSERT_EQ(servers.size(), 1u);  // listed, without endpoints
    EXPECT_TRUE(servers.begin()->second.empty());

    // A port that is no number ends the hello; what came before stays.
    addHelloToServers(servers, serverKeyFromId(id3, 1), {"tcp/10.0.0.1:7447", "tcp/10.0.0.1:x", "tcp/10.0.0.2:7447"});
    // The third locator is well formed but comes after the broken one, so it is never added. The
    // parse error does not reach the caller.
    EXPECT_EQ(servers[serverKeyFromId(id3, 1)], (std::vector<ServerEndpoint>{{"tcp", "10.0.0.1", 7447}}));
}

TEST(Discovery, DisabledScoutingReportsFailure) {
    if (!std::getenv("VARNEL_SCOUTING")) GTEST_SKIP() << "runs only with scouting switched off";
    DiscoveredServers servers;
    // A stale entry goes in first, so the empty map at the end proves that a failed call clears it
    // too.
    servers[ServerKey{}] = {};
    EXPECT_FALSE(ConnectionBlob::DiscoverServers(servers));
    EXPECT_TRUE(servers.empty());
}

// Scouting runs only in a network namespace of its own: this test starts
// itself again under `unshare -rn` with loopback up and multicast routed to it.
TEST(Discovery, FindsDeviceInPrivateNamespace) {
    // The variable marks the inner run. Without it the test only launches itself and returns; with
    // it the real check below runs, which also stops endless relaunching.
    if (!std::getenv("VARNEL_IN_NETNS")) {
        // Probed separately, so that a host that forbids namespaces skips the test instead of
        // failing it.
        if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "network namespaces not permitted";
        char self[4096];
        // readlink does not terminate the string, so one byte is kept free for the zero written
        // below.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        ASSERT_GT(n, 0);
        self[n] = 0;
        const std::string cmd = std::string("unshare -rn sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo && "
                                            "env -u VARNEL_SCOUTING VARNEL_IN_NETNS=1 \"") +
                                self + "\" --gtest_filter=Discovery.FindsDeviceInPrivateNamespace >/dev/null 2>&1'";
        // The inner run's output is discarded, so its exit status is the only result that gets
        // back here.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "the discovery run inside the namespace failed";
        return;
    }
    using namespace qz::varnelcore::zenoh;
    AcceptorConfig cfg;
    cfg.zid = ZenohId::fromBytes(std::vector<uint8_t>{0xAB, 0xCD, 0xEF});
    ScoutResponderConfig scoutCfg;
    scoutCfg.interfaceAddress = "127.0.0.1";
    cfg.scouting = scoutCfg;
    std::string err;
    auto acceptor = Acceptor::start(cfg, &err);
    ASSERT_TRUE(acceptor) << err;

    DiscoveredServers servers;
    ASSERT_TRUE(ConnectionBlob::DiscoverServers(servers));
    const uint8_t id[] = {0xAB, 0xCD, 0xEF};
    auto it = servers.find(serverKeyFromId(id, 3));
    ASSERT_NE(it, servers.end());
    // The acceptor's port is ephemeral, so the expected endpoint has to be read from it.
    EXPECT_EQ(it->second, (std::vector<ServerEndpoint>{{"tcp", "127.0.0.1", acceptor->port()}}));
}

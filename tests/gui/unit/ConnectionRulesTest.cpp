// The connection window's rules: how a device is named, what a typed address
// connects to, and when the discovered list is copied again.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/windows/ConnectionRules.h"

namespace {

namespace ui = norg::robot_platforms::tarnwell::gui::ui;
using ui::ServerEndpoint;

TEST(ConnectionRules, DisplayHostPrefersTheFirstIPv4Host) {
  struct Case {
    std::vector<ServerEndpoint> endpoints;
    std::string expected;
  } cases[] = {
      {{{"tcp", "fe80::1", 7447}, {"tcp", "10.0.0.2", 7447}, {"udp", "10.0.0.3", 7447}}, "10.0.0.2"},
      {{{"tcp", "fe80::1", 7447}, {"tcp", "device.local", 7447}}, "fe80::1"},
      {{{"tcp", "", 7447}, {"tcp", "a.b", 7447}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::displayHost(c.endpoints), c.expected);
}

// Spaces around the text are dropped, a missing port becomes 7447, and a given port must lie in 1
// to 65535. An IPv6 address needs brackets to carry a port: in fe80::2:1 the last :1 stays part of
// the host.
TEST(ConnectionRules, TypedAddressGivesOneEndpointOrDisablesConnect) {
  struct Case {
    const char* typed;
    // An empty optional expects no list at all, which is different from an empty list.
    std::optional<ServerEndpoint> expected;
  } cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"host", ServerEndpoint{"tcp", "host", 7447}},
      {"host:7448", ServerEndpoint{"tcp", "host", 7448}},
      {"10.1.2.3:7448", ServerEndpoint{"tcp", "10.1.2.3", 7448}},
      {" 10.0.0.2 ", ServerEndpoint{"tcp", "10.0.0.2", 7447}},
      {"[::1]:7448", ServerEndpoint{"tcp", "::1", 7448}},
      {"[::1]", ServerEndpoint{"tcp", "::1", 7447}},
      {"::1", ServerEndpoint{"tcp", "::1", 7447}},
      {"fe80::2:1", ServerEndpoint{"tcp", "fe80::2:1", 7447}},
      {"host:65535", ServerEndpoint{"tcp", "host", 65535}},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:", std::nullopt},
      {"host:74x", std::nullopt},
      {"host:-1", std::nullopt},
      {":7448", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[::1]x", std::nullopt},
      {"[::1", std::nullopt},
      {"[]:7448", std::nullopt},
  };
  for (const Case& c : cases) {
    // Nothing is selected or discovered here, so the result can come only from the typed text.
    auto list = ui::endpointsToConnect(true, c.typed, std::nullopt, {});
    if (!c.expected) {
      EXPECT_FALSE(list) << '"' << c.typed << '"';
      continue;
    }
    // Must stop the test on failure, since the next line dereferences the list.
    ASSERT_TRUE(list) << '"' << c.typed << '"';
    EXPECT_EQ(*list, std::vector<ServerEndpoint>{*c.expected}) << '"' << c.typed << '"';
  }
}

TEST(ConnectionRules, DiscoveredModeUsesTheSelectedDevicesEndpointsWhilePresent) {
  // The keys start zeroed and differ only in their first element, enough for b to miss the map
  // entry of a.
  ui::ServerKey a{}, b{};
  a[0] = 1;
  b[0] = 2;
  const std::vector<ServerEndpoint> endpointsA = {{"tcp", "fe80::1", 7447}, {"tcp", "10.0.0.2", 7447}};
  ui::DiscoveredServers discovered{{a, endpointsA}};
  EXPECT_EQ(ui::endpointsToConnect(false, "host", a, discovered), endpointsA);  // the typed text is ignored
  EXPECT_FALSE(ui::endpointsToConnect(false, "", b, discovered));               // vanished
  EXPECT_FALSE(ui::endpointsToConnect(false, "", std::nullopt, discovered));    // nothing selected
  EXPECT_EQ(*ui::endpointsToConnect(true, "host", a, discovered),
            (std::vector<ServerEndpoint>{{"tcp", "host", 7447}}));  // manual mode ignores the selection
}

// The elapsed time is cut to whole milliseconds before the comparison: 500.999 ms counts as 500
// and is not yet due, while 501 is.
TEST(ConnectionRules, DiscoveryRefreshAfterMoreThan500WholeMilliseconds) {
  using namespace std::chrono;
  EXPECT_FALSE(ui::discoveryRefreshDue(milliseconds(500)));
  EXPECT_FALSE(ui::discoveryRefreshDue(microseconds(500'999)));
  EXPECT_TRUE(ui::discoveryRefreshDue(milliseconds(501)));
  // Never refreshed yet: the epoch is long ago.
  EXPECT_TRUE(ui::discoveryRefreshDue(steady_clock::now() - steady_clock::time_point{}));
}

}  // namespace

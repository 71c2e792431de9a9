// Scouting over UDP multicast, run inside a private network namespace so that
// nothing leaves the machine: a child process unshares its network namespace,
// brings `lo` up with a multicast route, answers scouts with an acceptor and
// scouts for it.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "zenoh/Acceptor.h"
#include "zenoh/Scouting.h"

using namespace qz::varnelcore::zenoh;
using namespace std::chrono_literals;

namespace {

constexpr int kSkip = 77;

bool enterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Unprivileged: a user namespace in which we may configure our own network.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  return std::system("ip link set lo up && ip route add 224.0.0.0/4 dev lo") == 0;
}

int scoutInNamespace() {
  if (!enterPrivateNetwork()) return kSkip;
  ::unsetenv("VARNEL_SCOUTING");  // this namespace has no way out
  AcceptorConfig ac;
  ScoutResponderConfig rc;
  rc.interfaceAddress = "127.0.0.1";
  ac.scouting = rc;
  std::string err;
  auto acceptor = Acceptor::start(ac, &err);
  if (!acceptor) {
    std::fprintf(stderr, "acceptor: %s\n", err.c_str());
    return 2;
  }
  ScoutConfig sc;
  sc.interfaceAddress = "127.0.0.1";
  sc.timeout = 600ms;
  std::vector<Hello> hellos;
  if (!scout(sc, [&](const Hello& h) { hellos.push_back(h); })) return 3;
  if (hellos.empty()) return 4;
  const Hello& h = hellos.front();
  if (!(h.zid == acceptor->zid()) || h.role != Role::Router || h.locators != std::vector<std::string>{acceptor->locator()})
    return 5;
  // Scouting for clients only finds nothing: a router does not answer.
  sc.matcher = roleMask(Role::Client);
  sc.timeout = 300ms;
  size_t others = 0;
  scout(sc, [&](const Hello&) { ++others; });
  if (others != 0) return 6;
  // The discovered locator opens a session.
  SessionConfig cfg;
  cfg.endpoints = h.locators;
  return Session::open(cfg, &err) ? 0 : 7;
}

}  // namespace

TEST(Scouting, FindsTheAcceptorInsideAPrivateNetworkNamespace) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(scoutInNamespace());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "cannot create a network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed in the namespace (see scoutInNamespace)";
}

TEST(Scouting, DisabledByTheEnvironment) {
  ::setenv("VARNEL_SCOUTING", "off", 1);
  ScoutConfig sc;
  sc.timeout = 2s;
  const auto start = std::chrono::steady_clock::now();
  bool called = false;
  EXPECT_FALSE(scout(sc, [&](const Hello&) { called = true; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // wide for a loaded machine; scouting waits 2 s
  EXPECT_FALSE(called);
  EXPECT_FALSE(ScoutResponder::start(ScoutResponderConfig{}));
}

// The values VARNEL_SCOUTING may hold; any other leaves scouting on (and the
// controller says so on standard error).
TEST(Scouting, TheValuesTheSwitchMayHold) {
  const struct {
    const char* value;
    bool known;
    bool off;
  } cases[] = {{"off", true, true},  {"0", true, true},    {"false", true, true}, {"on", true, false},
               {"1", true, false},   {"true", true, false}, {"OFF", false, false}, {"of", false, false},
               {"", false, false},   {" off", false, false}};
  const char* kept = std::getenv(kScoutingVariable);
  const std::string saved = kept ? kept : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.value + "\"");
    EXPECT_EQ(isScoutingSetting(c.value), c.known);
    ::setenv(kScoutingVariable, c.value, 1);
    EXPECT_EQ(scoutingDisabled(), c.off);
  }
  if (kept) ::setenv(kScoutingVariable, saved.c_str(), 1);
  else ::unsetenv(kScoutingVariable);
}

#pragma once
// Runs a test of this program again inside a network namespace of its own,
// loopback up: there it may take any port (1445 and 7447 too) and nothing it
// sends reaches the machine's network or other programs.

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace varnel::testing {

inline std::string selfPath()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return {};
    self[n] = 0;
    return self;
}

// "unshare -n" needs the right to make namespaces; "-rn" gets it through a
// user namespace. Null when neither is permitted.
inline const char* unshareCommand()
{
    if (std::system("unshare -n true >/dev/null 2>&1") == 0)
        return "unshare -n";
    if (std::system("unshare -rn true >/dev/null 2>&1") == 0)
        return "unshare -rn";
    return nullptr;
}

// The shell command that runs the tests `filter` names in a private network,
// after the shell commands `setup` (e.g. a multicast route), with the
// environment changed by `env` (env(1) arguments, e.g. "-u NAME NAME=1").
// Empty when namespaces are not permitted.
inline std::string privateNetworkCommand(const std::string& filter, const std::string& env,
                                         const std::string& setup = {})
{
    const char* unshare = unshareCommand();
    if (!unshare)
        return {};
    return std::string(unshare) + " sh -c 'ip link set lo up && " + (setup.empty() ? "" : setup + " && ") +
           "exec env " + env + " \"" + selfPath() + "\" --gtest_filter=" + filter + "'";
}

} // namespace varnel::testing

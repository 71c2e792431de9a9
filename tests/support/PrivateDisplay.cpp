/*
 * Gives the test process a cache folder and, where Xvfb is found, an X display of its own, both
 * announced through environment variables. The display number comes back from the server over a
 * pipe and becomes DISPLAY, so this has to run before the process opens its display. Each setup
 * runs once per process and later calls reuse its outcome.
 */
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestPaths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace varnel::test {

namespace {

// Pid of the running server, or -1 when there is none left to signal or reap.
pid_t g_server = -1;

void stopServer() {
  if (g_server <= 0) return;
  ::kill(g_server, SIGTERM);
  ::waitpid(g_server, nullptr, 0);
  g_server = -1;
}

std::string findXvfb() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // An empty PATH entry means the current directory: "/usr/bin::/opt" tries /usr/bin/Xvfb, ./Xvfb,
  // then /opt/Xvfb.
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/Xvfb";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// Starts Xvfb and returns its display number, or -1.
int startServer(const std::string& xvfb) {
  int fds[2];
  // Made without close-on-exec, because the server must inherit the write end to report its
  // display number.
  if (::pipe(fds) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    // The server goes when the test process goes, even on a crash.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come, so the changed
    // parent pid is checked here.
    if (::getppid() != parent) ::_exit(126);
    ::close(fds[0]);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    const std::string fd = std::to_string(fds[1]);
    ::execl(xvfb.c_str(), xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten",
            "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  g_server = pid;
  // The server writes its display number and a newline once it accepts clients.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Only polls that bring nothing count towards the limit: 100 of them at 200 ms make 20 seconds.
  for (int waited = 0; waited < 20000 && number.find('\n') == std::string::npos;) {
    const int rc = ::poll(&p, 1, 200);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) {
      waited += 200;
      // An early exit is reaped here, and clearing the pid keeps stopServer from signalling a
      // number that may be reused.
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        g_server = -1;
        break;
      }
      continue;
    }
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // The newline proves the number is whole: "1" alone could be the start of "12".
  if (number.empty() || number.find('\n') == std::string::npos || g_server < 0) {
    stopServer();
    return -1;
  }
  return std::atoi(number.c_str());
}

}  // namespace

void usePrivateCacheFolder() {
  static const bool done = [] {
    const std::filesystem::path folder = binaryDir() / "test-cache";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    return true;
  }();
  (void)done;
}

bool usePrivateDisplay() {
  usePrivateCacheFolder();
  // A failed start is remembered too, so later calls return false without trying again.
  static const bool ready = [] {
    const char* shared = std::getenv("VARNEL_SHARED_DISPLAY");
    const std::string xvfb = findXvfb();
    // With sharing requested or no Xvfb, the existing DISPLAY is kept and success means only that
    // it is set.
    if ((shared && std::strcmp(shared, "1") == 0) || xvfb.empty()) return std::getenv("DISPLAY") != nullptr;
    const int display = startServer(xvfb);
    if (display < 0) return false;
    // No exit handler stops it: the GL driver may still talk to the server
    // while the process ends. The server gets SIGTERM once the process is gone.
    std::string name = ":";
    name += std::to_string(display);
    ::setenv("DISPLAY", name.c_str(), 1);
    return true;
  }();
  return ready;
}

}  // namespace varnel::test

/*
 * Spawns a child, reads its standard output through a pipe until the end, then reaps it. The
 * caller is blocked throughout, and the output is read before the wait because a child facing a
 * full pipe would never exit.
 */
#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qz::varnelcore::tools::remote::platform {

std::optional<ProcessResult> runProcess(const std::vector<std::string>& argv, std::size_t maxOutput,
                                        bool keepStderr) {
  if (argv.empty()) return std::nullopt;
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy that dup2 makes on
  // standard output lacks the flag and survives.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (!keepStderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, read never reports end of file and the loop below would
  // hang.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }

  ProcessResult result;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The kept output never exceeds maxOutput, so this can't wrap.
    const std::size_t room = maxOutput - result.output.size();
    result.output.append(buf, std::min(static_cast<std::size_t>(n), room));
  }
  close(fds[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child killed by SIGKILL, signal 9, gives 137.
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace qz::varnelcore::tools::remote::platform

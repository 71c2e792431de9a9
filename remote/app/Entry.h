#pragma once

#include <cstdio>
#include <functional>

namespace qz::varnelcore::tools::remote {

// The steps of the program after the command line, injectable for tests.
struct EntrySteps {
  std::function<bool()> init;  // builds the application; false on failure
  std::function<int()> run;    // frame loop and shutdown; returns the exit code
};

constexpr int kExitHelp = -1;        // the shell sees 255
constexpr int kExitInitFailed = -2;  // the shell sees 254

// The process entry: reads argv into appOptions(), prints the help to `out`
// and returns kExitHelp when asked to, otherwise runs init (on failure
// "Application init failed.\n" goes to `err`, kExitInitFailed) and then run.
int runEntry(int argc, const char* const* argv, const EntrySteps& steps, std::FILE* out = stdout,
             std::FILE* err = stderr);

}  // namespace qz::varnelcore::tools::remote

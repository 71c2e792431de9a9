#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qz::varnelcore::tools::remote::platform {

struct ProcessResult {
  int exitCode = -1;   // exit status, or 128 + signal number when killed by a signal
  std::string output;  // what the child wrote to standard output
};

// Runs argv[0] (looked up in PATH) with exactly these arguments - no shell,
// so no text in them is ever interpreted. Standard input is /dev/null;
// standard error goes to /dev/null unless keepStderr. At most maxOutput bytes
// of standard output are kept (the rest is drained). Empty when the program
// cannot be started (for example, it is not installed).
std::optional<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                        std::size_t maxOutput = 1 << 20, bool keepStderr = false);

}  // namespace qz::varnelcore::tools::remote::platform

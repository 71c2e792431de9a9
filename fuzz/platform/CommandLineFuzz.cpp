// Arbitrary argument vectors (NUL-separated) never crash the command-line
// reader, and what it accepts stays inside the ranges the program relies on.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "remote/app/CommandLine.h"

using namespace qz::varnelcore::tools::remote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const CommandLine cl = parseCommandLine(args);
  if (!cl.showHelp) {
    const AppOptions& o = cl.options;
    if (o.port > 65535 || o.width <= 0 || o.height <= 0) std::abort();
    if (o.headingLocked && !o.autofollow) std::abort();
  }
  return 0;
}

/*
 * Turns the arguments into the process-wide options, then runs the injected steps; help or a
 * failed init ends the process before the frame loop.
 */
#include "remote/app/Entry.h"

#include <string_view>
#include <vector>

#include "remote/app/AppOptions.h"
#include "remote/app/CommandLine.h"

namespace qz::varnelcore::tools::remote {

int runEntry(int argc, const char* const* argv, const EntrySteps& steps, std::FILE* out, std::FILE* err) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  const CommandLine cl = parseCommandLine(args, appOptions());
  if (cl.showHelp) {
    if (!cl.error.empty()) {
      std::fprintf(err, "%s\n", cl.error.c_str());
      std::fflush(err);
    }
    // argv[0] may be absent or null.
    const std::string text = helpText(argc > 0 && argv[0] ? argv[0] : "");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return kExitHelp;
  }
  // Must precede init, because appInit reads the window size and full screen flag from this
  // record.
  appOptions() = cl.options;

  if (!steps.init()) {
    std::fputs("Application init failed.\n", err);
    return kExitInitFailed;
  }
  return steps.run();
}

}  // namespace qz::varnelcore::tools::remote

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "remote/app/AppOptions.h"

namespace qz::varnelcore::tools::remote {

struct CommandLine {
  AppOptions options;     // what the arguments set, over the defaults given
  bool showHelp = false;  // -h, a missing value, or an unusable --size / -p value
  std::string error;      // what was wrong (one line, no newline); empty for -h
};

// Reads the arguments that follow the program name:
//   -h                          show the help
//   -p PORT                     device port (read like strtoul; above 65535 shows the help)
//   --fullscreen, --autofollow, --autofollow-headinglocked
//   --size WxH                  window size (two positive numbers, else the help)
//   anything else               the target address (the last one wins)
// Comparisons are exact and case-sensitive. Reading stops at the first
// reason to show the help.
CommandLine parseCommandLine(const std::vector<std::string_view>& args, const AppOptions& defaults = {});

// The help text; invocationPath is the program path as it was started.
std::string helpText(std::string_view invocationPath);

}  // namespace qz::varnelcore::tools::remote

#pragma once

#include <cstdint>
#include <string>

namespace qz::varnelcore::tools::remote {

// Start-up options of the process. Read by the front end, the main scene and
// the language popup; the command line writes all but the two locale fields,
// which change only at run time.
struct AppOptions {
  std::string targetAddress;  // empty: show the connection window instead of connecting
  std::uint32_t port = 7447;
  std::int32_t width = 1200;
  std::int32_t height = 750;
  bool fullscreen = false;
  bool autofollow = false;
  bool headingLocked = false;
  bool localeAutoDetect = true;
  std::string locale = "en-US";
};

// The process-wide record (UI thread only).
AppOptions& appOptions();

}  // namespace qz::varnelcore::tools::remote

#pragma once
// Hooks for automated runs, read from the environment only (the command line
// takes any unknown argument as the device address):
//   VARNEL_SCREENSHOT            PNG path of a screenshot of the window
//   VARNEL_SCREENSHOT_AFTER_MS   when to take it, ms after init (default 1000)
//   VARNEL_EXIT_AFTER_MS         end the frame loop this many ms after init

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qz::varnelcore::tools::remote::gui {

struct TestHooks {
  std::string screenshotPath;               // empty: no screenshot
  std::int64_t screenshotAfterMs = 1000;
  std::optional<std::int64_t> exitAfterMs;  // none: run until closed

  using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
  static TestHooks fromEnvironment();
  static TestHooks from(const EnvLookup& env);
};

// A whole non-negative decimal number of milliseconds, else none.
std::optional<std::int64_t> parseMilliseconds(std::string_view text);

}  // namespace qz::varnelcore::tools::remote::gui

#include "gui/frontend/TestHooks.h"

#include <charconv>
#include <cstdlib>

namespace qz::varnelcore::tools::remote::gui {

std::optional<std::int64_t> parseMilliseconds(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 0)
    return std::nullopt;
  return value;
}

TestHooks TestHooks::from(const EnvLookup& env) {
  TestHooks hooks;
  if (auto path = env("VARNEL_SCREENSHOT")) hooks.screenshotPath = *path;
  if (auto after = env("VARNEL_SCREENSHOT_AFTER_MS"))
    hooks.screenshotAfterMs = parseMilliseconds(*after).value_or(hooks.screenshotAfterMs);
  if (auto exitAfter = env("VARNEL_EXIT_AFTER_MS")) hooks.exitAfterMs = parseMilliseconds(*exitAfter);
  return hooks;
}

TestHooks TestHooks::fromEnvironment() {
  return from([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace qz::varnelcore::tools::remote::gui

/*
 * Turns environment variables into a TestHooks record. Each read goes through the lookup handed to
 * from, which fromEnvironment backs with the process environment. A number that does not parse is
 * reported and its setting keeps its default.
 */
#include "gui/frontend/TestHooks.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/UserNotice.h"

namespace qz::varnelcore::tools::remote::gui {

std::optional<std::int64_t> parseMilliseconds(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "250ms" yields 250 but stops at the "m", so the end check refuses it; "-5" parses whole and
  // falls to the sign test.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 0)
    return std::nullopt;
  return value;
}

namespace {
// The milliseconds `name` holds; none when it is unset, or holds something
// else (said, with what is done instead).
std::optional<std::int64_t> millisecondsOf(const TestHooks::EnvLookup& env, std::string_view name,
                                           std::string_view instead) {
  const auto text = env(name);
  if (!text) return std::nullopt;
  const auto ms = parseMilliseconds(*text);
  if (!ms) platform::tellRefusedSetting(name, *text, "is not a whole number of milliseconds", instead);
  return ms;
}
}  // namespace

TestHooks TestHooks::from(const EnvLookup& env) {
  TestHooks hooks;
  if (auto path = env("VARNEL_SCREENSHOT")) hooks.screenshotPath = *path;
  // The member still holds 1000 while the right side is evaluated, so notice and fallback agree.
  hooks.screenshotAfterMs =
      millisecondsOf(env, "VARNEL_SCREENSHOT_AFTER_MS",
                     "the screenshot is taken " + std::to_string(hooks.screenshotAfterMs) + " ms after the start")
          .value_or(hooks.screenshotAfterMs);
  hooks.exitAfterMs = millisecondsOf(env, "VARNEL_EXIT_AFTER_MS", "the program runs until its window is closed");
  return hooks;
}

TestHooks TestHooks::fromEnvironment() {
  return from([](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace qz::varnelcore::tools::remote::gui

/*
 * Finds the display scale from an environment variable, the X resource database or a fixed
 * default, tried in that order, and reads the working directory. Text from the first two sources
 * goes through one number parser and one range check, so both obey the same limits. An empty
 * optional means that a source gave nothing usable and sends control on to the next. Nothing is
 * cached, so each scale query reads the environment again and may open a new X connection.
 */
#include "platform/Environment.h"

#include <charconv>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

#include "platform/UserNotice.h"

namespace qz::varnelcore::tools::remote::platform {
namespace {

constexpr float kMinScale = 0.5f;
constexpr float kMaxScale = 8.0f;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The whole trimmed text must be one number: "1.5 " gives 1.5, while "1.5x" and empty text give
// nothing. from_chars ignores the locale, so the decimal sign is a point everywhere.
std::optional<float> parseNumber(std::string_view text) {
  text = trim(text);
  float value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> inRange(std::optional<float> scale) {
  // The negated form also refuses NaN, which from_chars can produce and which fails both
  // comparisons.
  if (!scale || !(*scale >= kMinScale && *scale <= kMaxScale)) return std::nullopt;
  return scale;
}

// Asks the X server for its resource database (what `xrdb -query` prints).
// libX11 is loaded at run time so that programs without a display, and the
// tests, do not depend on it.
std::optional<std::string> xResourceDatabase() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  using OpenFn = void* (*)(const char*);
  using ResFn = char* (*)(void*);
  using CloseFn = int (*)(void*);
  auto open = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
  auto resources = reinterpret_cast<ResFn>(dlsym(lib, "XResourceManagerString"));
  auto close = reinterpret_cast<CloseFn>(dlsym(lib, "XCloseDisplay"));
  std::optional<std::string> result;
  if (open && resources && close) {
    if (void* dpy = open(nullptr)) {
      // Xlib owns this string and frees it with the display, so it is copied before the close
      // below.
      if (const char* text = resources(dpy)) result = std::string(text);
      close(dpy);
    }
  }
  dlclose(lib);
  return result;
}

}  // namespace

std::string currentWorkingDirectory() { return std::filesystem::current_path().string(); }

std::optional<float> parseDpiScaleOverride(std::string_view text) { return inRange(parseNumber(text)); }

std::optional<float> xftDpiScaleFromResources(std::string_view resources) {
  std::optional<float> scale;
  while (!resources.empty()) {
    const std::size_t eol = resources.find('\n');
    std::string_view line = resources.substr(0, eol);
    resources = eol == std::string_view::npos ? std::string_view() : resources.substr(eol + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "Xft.dpi") continue;
    // "Xft.dpi: 144" gives 144 / 96 = 1.5. A later number out of range empties the result again,
    // while one that doesn't parse leaves it alone.
    if (auto dpi = parseNumber(line.substr(colon + 1))) scale = inRange(*dpi / 96.0f);  // last one wins
  }
  return scale;
}

float displayDpiScale() {
  if (const char* env = std::getenv("VARNEL_DPI_SCALE")) {
    if (auto scale = parseDpiScaleOverride(env)) return *scale;
    tellRefusedSetting("VARNEL_DPI_SCALE", env, "is not a number from 0.5 to 8",
                       "the display's own scale is used (Xft.dpi of the X server, else 1.0)");
  }
  if (auto db = xResourceDatabase()) {
    if (auto scale = xftDpiScaleFromResources(*db)) return *scale;
  }
  return 1.0f;
}

}  // namespace qz::varnelcore::tools::remote::platform

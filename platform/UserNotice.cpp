#include "platform/UserNotice.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace qz::varnelcore::tools::remote::platform {

namespace {

std::mutex s_lock;
std::set<std::string, std::less<>>& told() {
  static std::set<std::string, std::less<>> keys;  // guarded by s_lock
  return keys;
}

// The value as the user can read it back, whatever bytes it holds.
std::string printable(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7f && c != '"' && c != '\\') {
      out += c;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
    out += escaped;
  }
  return out;
}

}  // namespace

void tellUser(std::string_view key, std::string_view text) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!told().emplace(key).second) return;
  // One write for the whole line, so that lines of two threads never mix.
  const std::string line = "varnel: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void tellRefusedSetting(std::string_view name, std::string_view value, std::string_view wrong,
                        std::string_view instead) {
  const std::string setting = std::string(name) + "=\"" + printable(value) + "\"";
  tellUser(setting, setting + " " + std::string(wrong) + ": " + std::string(instead) + ".");
}

}  // namespace qz::varnelcore::tools::remote::platform

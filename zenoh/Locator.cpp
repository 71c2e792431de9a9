/*
 * Converts between locator strings and their protocol, host and port parts; parsing peels pieces
 * off the front of a view and copies them into the result, so nothing returned refers to the input
 * text.
 */
#include "zenoh/Locator.h"

#include <charconv>

namespace qz::varnelcore::zenoh {

std::string Locator::text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return protocol + "/" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<Locator> parseLocatorText(std::string_view text) {
  const size_t meta = text.find_first_of("?#");
  // Cut first, so that a `:` in the metadata is not taken for the port separator.
  if (meta != std::string_view::npos) text = text.substr(0, meta);
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  Locator l;
  l.protocol = std::string(text.substr(0, slash));
  std::string_view rest = text.substr(slash + 1);
  std::string_view portText;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For `[fe80::1]:7447`, `close` is 8, so the 7 characters from index 1 are the host and
    // `:7447` remains.
    l.host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      portText = rest.substr(1);
    }
  } else {
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
      l.host = std::string(rest);
    } else {
      l.host = std::string(rest.substr(0, colon));
      portText = rest.substr(colon + 1);
    }
  }
  if (l.host.empty()) return std::nullopt;
  // A missing port keeps the default 7447, while a colon with nothing after it is rejected.
  if (!portText.empty() || rest.find(':') != std::string_view::npos) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), v);
    if (ec != std::errc() || p != portText.data() + portText.size() || v > 65535 || portText.empty())
      return std::nullopt;
    l.port = static_cast<uint16_t>(v);
  }
  return l;
}

}  // namespace qz::varnelcore::zenoh

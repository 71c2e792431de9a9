/*
 * Turns numbers into text through snprintf, refusing catalogue formats that don't consume exactly
 * one double. Translated text is looked up, checked, formatted and only then given its named
 * arguments. The fixed-decimal helpers work on the rounded text, not the value, to decide whether
 * a minus sign stays.
 */
#include "i18n/FloatFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace i18n {

namespace {
// Moves i past the whole run of digits even when it is too long; no digits at all also pass.
bool skipDigits(std::string_view f, std::size_t& i, int maxDigits) {
  int n = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i, ++n;
  return n <= maxDigits;
}
}  // namespace

bool isSingleFloatFormat(std::string_view f) {
  int conversions = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    if (++i >= f.size()) return false;
    if (f[i] == '%') continue;
    while (i < f.size() && std::strchr("-+ #0", f[i])) ++i;
    // Width and precision of at most two digits keep the output small.
    if (!skipDigits(f, i, 2)) return false;
    if (i < f.size() && f[i] == '.' && !skipDigits(f, ++i, 2)) return false;
    if (i >= f.size() || !std::strchr("fFeEgGaA", f[i])) return false;
    ++conversions;
  }
  // "%.1f%%" counts one conversion and passes. None would drop the value, and two would make
  // printf read an argument that was not passed.
  return conversions == 1;
}

std::string formatSingleFloat(const std::string& format, double value) {
  if (!isSingleFloatFormat(format)) {
    char num[64];
    std::snprintf(num, sizeof num, " %.1f", value);
    return format + num;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The first call only measures; the buffer adds one for the terminating zero, which the result
  // leaves out.
  const int n = std::snprintf(nullptr, 0, format.c_str(), value);
  if (n < 0) return format;
  std::vector<char> buf(static_cast<std::size_t>(n) + 1);
  std::snprintf(buf.data(), buf.size(), format.c_str(), value);
#pragma GCC diagnostic pop
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string fixedDecimals(double value, int decimals) {
  char buf[512];  // the largest double with 20 decimals fits
  const int n = std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 20), value);
  if (n <= 0) return {};
  std::string text(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
  // printf keeps the sign of a negative value that rounds to zero.
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

float withoutNegativeZero(float value, int decimals) {
  // At 3 decimals -0.0004 prints as "0.000" and becomes +0, while -0.0006 prints as "-0.001" and
  // is returned unrounded.
  return std::signbit(value) && fixedDecimals(value, decimals)[0] != '-' ? 0.0f : value;
}

std::string trFormatFloat(const std::string& key, const std::string& ns, double value,
                          const TranslationArgs& args) {
  return Translator::interpolate(formatSingleFloat(tr(key, ns), value), args);
}

}  // namespace i18n

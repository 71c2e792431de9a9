/*
 * Turns the locale variables into a comma-separated list of language tags. Names are gathered in
 * order of preference, each is converted to a tag, and empty or repeated tags drop out before
 * joining. Variables are read through a lookup passed in, so the same logic works on the real
 * environment or on any other source.
 */
#include "platform/UserLanguages.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace qz::varnelcore::tools::remote::platform {

std::string localeNameToLanguageTag(std::string_view locale) {
  // Drop ".codeset" and "@modifier".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag;
  for (char c : locale) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '_' || c == '-') {
      // A separator needs a letter or digit before it, so "_US" and "en__US" are refused.
      if (tag.empty() || tag.back() == '-') return {};
      tag.push_back('-');
    } else if (alnum) {
      tag.push_back(c);
    } else {
      return {};  // a path-like or otherwise odd value is no language
    }
  }
  if (tag.back() == '-' || tag.size() > 35) return {};
  return tag;
}

std::string userLanguagesFrom(const EnvLookup& env) {
  std::vector<std::string> names;
  const std::string language = env("LANGUAGE");
  for (std::size_t start = 0; start <= language.size();) {
    // For the last item find returns npos, which min cuts to the size; start then passes the size
    // and the loop ends. An empty LANGUAGE adds one empty name, dropped later.
    const std::size_t end = std::min(language.find(':', start), language.size());
    names.push_back(language.substr(start, end - start));
    start = end + 1;
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = env(var);
    if (!value.empty()) {
      names.push_back(std::move(value));
      break;  // the first set one is the messages locale in effect
    }
  }

  std::vector<std::string> tags;
  for (const auto& name : names) {
    std::string tag = localeNameToLanguageTag(name);
    // Duplicates are compared after conversion, so "en_US.UTF-8" and "en_US" count as one.
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  if (tags.empty()) return "en-US";
  std::string joined;
  for (const auto& tag : tags) {
    if (!joined.empty()) joined.push_back(',');
    joined += tag;
  }
  return joined;
}

std::string queryUserLanguages() {
  return userLanguagesFrom([](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  });
}

}  // namespace qz::varnelcore::tools::remote::platform

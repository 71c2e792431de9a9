#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qz::varnelcore::tools::remote::platform {

// Reads one environment variable; empty when unset.
using EnvLookup = std::function<std::string(std::string_view name)>;

// The user's preferred UI languages as BCP-47 tags, most preferred first,
// separated by commas (for example "zh-CN,en-US"). Taken from LANGUAGE (a
// colon-separated list), then the messages locale (LC_ALL, else LC_MESSAGES,
// else LANG). "zh_CN.UTF-8" becomes "zh-CN"; "C" and "POSIX" are skipped;
// duplicates are dropped. "en-US" when nothing usable is set.
std::string queryUserLanguages();
std::string userLanguagesFrom(const EnvLookup& env);

// One POSIX locale name as a BCP-47 tag ("sr_RS@latin" -> "sr-RS"); empty
// for C/POSIX and for names that are not plain language tags.
std::string localeNameToLanguageTag(std::string_view locale);

}  // namespace qz::varnelcore::tools::remote::platform

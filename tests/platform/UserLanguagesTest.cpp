/*
 * Checks how locale variables become a comma-separated list of language tags. The table test
 * passes userLanguagesFrom a lookup over a map, so its cases do not depend on the machine's
 * settings; the last test goes through the real environment.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/UserLanguages.h"

namespace qz::varnelcore::tools::remote::platform {
namespace {

TEST(UserLanguages, FromEnvironmentTable) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    std::string expected;
  };
  // For example, "de_DE:fr" splits at the colon, underscores become hyphens, and the locale
  // follows without its charset: "de-DE,fr,en-GB". In the duplicates case three entries reduce to
  // sr-RS and the empty one is skipped, leaving a single tag.
  const std::vector<Case> cases = {
      {"nothing set", {}, "en-US"},
      {"LANG only", {{"LANG", "zh_CN.UTF-8"}}, "zh-CN"},
      {"C and POSIX are skipped", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "POSIX"}}, "en-US"},
      {"LANGUAGE list first, then the locale",
       {{"LANGUAGE", "de_DE:fr"}, {"LANG", "en_GB.UTF-8"}}, "de-DE,fr,en-GB"},
      {"LC_ALL beats LC_MESSAGES and LANG",
       {{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "ko_KR"}, {"LANG", "it_IT"}}, "ja-JP"},
      {"LC_MESSAGES beats LANG", {{"LC_MESSAGES", "ko_KR.eucKR"}, {"LANG", "it_IT"}}, "ko-KR"},
      {"modifier dropped, duplicates dropped",
       {{"LANGUAGE", "sr_RS@latin::sr_RS"}, {"LANG", "sr_RS.UTF-8"}}, "sr-RS"},
      {"odd values skipped", {{"LANGUAGE", "../../etc:en,US:zh_CN"}, {"LANG", "C"}}, "zh-CN"},
      {"empty LC_ALL falls through", {{"LC_ALL", ""}, {"LANG", "fr_FR.UTF-8"}}, "fr-FR"},
      {"script subtag kept", {{"LANGUAGE", "zh_Hans_CN"}, {"LANG", "en_US.UTF-8"}}, "zh-Hans-CN,en-US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Env env = c.env;
    // The lookup returns an empty string for a missing name, so unset and empty variables look
    // alike to the function.
    EXPECT_EQ(userLanguagesFrom([&env](std::string_view n) {
                auto it = env.find(std::string(n));
                return it == env.end() ? std::string() : it->second;
              }),
              c.expected);
  }
}

TEST(UserLanguages, ProcessEnvironment) {
  ::setenv("LANGUAGE", "zh_CN", 1);
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  // LC_ALL outranks LC_MESSAGES and LANG, so the machine's own values for those cannot alter this
  // result.
  EXPECT_EQ(queryUserLanguages(), "zh-CN,en-US");
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace qz::varnelcore::tools::remote::platform

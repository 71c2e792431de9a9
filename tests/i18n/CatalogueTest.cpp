// The shipped locale catalogues: complete for every key the code uses, the
// same keys and placeholders in every locale, and only the one checked
// printf text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "i18n/FloatFormat.h"
#include "i18n/Translator.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

using varnel::test::sourceDir;

// No list of supported locales is set, so they come from the folders found on disk; a stray folder
// there would fail the exact list compared in the first test.
i18n::TranslatorOptions shippedOptions() {
  i18n::TranslatorOptions o;
  o.localesDir = (sourceDir() / "media/locales/").string();
  return o;
}

i18n::Translator shipped() { return i18n::Translator(shippedOptions()); }

// A set, so order and repeats do not count: "{{ n }} of {{ n }}" yields one entry. The pattern
// needs a space inside each pair of braces, as interpolation does, so "{{n}}" is not found and a
// translation spelled that way differs from its English text.
std::set<std::string> placeholders(const std::string& text) {
  static const std::regex re(R"(\{\{ [^{}]+ \}\})");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

struct UsedKey {
  std::string key, ns, where;
};

// Literal calls in the sources: tr("key", "namespace" ...) and translate("key", "namespace" ...).
std::vector<UsedKey> keysUsedInSources() {
  // The raw string needs its own delimiter because the pattern contains a bracket followed by a
  // quote, which would end a plain one. White space may include line breaks, so a call wrapped
  // after the bracket or the comma is still found. The key is kept as spelled in the source,
  // escapes unresolved.
  static const std::regex call(R"re(\b(?:tr|translate)\(\s*"((?:[^"\\]|\\.)*)"\s*,\s*"([A-Za-z0-9_]+)")re");
  std::vector<UsedKey> out;
  for (const char* top : {"gui", "remote", "i18n"}) {
    const fs::path dir = sourceDir() / top;
    // The directory iterator would throw on a missing folder.
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      // Needs a name: the regex iterators point into this string and would dangle on a temporary.
      const std::string text = ss.str();
      for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
        out.push_back({(*it)[1].str(), (*it)[2].str(), e.path().string()});
    }
  }
  return out;
}

TEST(Catalogues, BothLocalesLoadWithTheSameKeysAndPlaceholders) {
  auto t = shipped();
  ASSERT_EQ(t.supportedLocales(), (std::vector<std::string>{"en-US", "zh-CN"}));
  const auto namespaces = t.namespaces("en-US");
  EXPECT_EQ(t.namespaces("zh-CN"), namespaces);
  for (const auto& ns : namespaces) {
    const auto* en = t.catalogue("en-US", ns);
    const auto* zh = t.catalogue("zh-CN", ns);
    // Ends the test on a missing catalogue, before either pointer is used.
    ASSERT_TRUE(en && zh) << ns;
    // Equal sizes, plus every English key found in zh-CN, mean equal key sets, so looping over one
    // locale is enough.
    EXPECT_EQ(en->size(), zh->size()) << ns;
    for (const auto& [key, text] : *en) {
      ASSERT_TRUE(zh->count(key)) << ns << ": " << key;
      EXPECT_FALSE(text.empty()) << ns << ": " << key;
      EXPECT_FALSE(zh->at(key).empty()) << ns << ": " << key;
      EXPECT_EQ(placeholders(text), placeholders(zh->at(key))) << ns << ": " << key;
    }
  }
}

TEST(Catalogues, CoverEveryKeyTheCodeUses) {
  auto t = shipped();
  std::vector<UsedKey> used = keysUsedInSources();
  // Keys the code looks up through variables.
  for (const char* k : {"Success", "Warning", "Error", "Info", "localename", "auto detect", "connect", "cancel",
                        "left", "right"})
    used.push_back({k, "common", "shared texts"});
  for (const char* k : {"progress.msg", "progress.starting", "progress.map2d", "progress.finishing", "Downloading",
                        "Uploading", "Downloading blocks", "Uploading blocks"})
    used.push_back({k, "mapmgr_win", "map transfer stages"});
  for (const char* theme : {"light", "dark", "themes"}) used.push_back({theme, "rendering_options", "theme menu"});
  for (const auto& u : used) {
    for (const char* locale : {"en-US", "zh-CN"}) {
      // Looks in the catalogue itself: translate() would take a key absent from zh-CN from the
      // fallback locale and hide the gap.
      const auto* cat = t.catalogue(locale, u.ns);
      EXPECT_TRUE(cat && cat->count(u.key)) << locale << " lacks " << u.ns << ": \"" << u.key << "\" (" << u.where << ")";
    }
  }
}

TEST(Catalogues, OnlyTheProgressTextIsAFormat) {
  auto t = shipped();
  for (const char* locale : {"en-US", "zh-CN"}) {
    // Without arguments the placeholder stays in the text, so it can be checked below.
    const std::string msg = t.translate("progress.msg", "mapmgr_win", {}, std::string(locale));
    EXPECT_TRUE(i18n::isSingleFloatFormat(msg)) << locale << ": " << msg;
    EXPECT_EQ(placeholders(msg), std::set<std::string>{"{{ opname }}"});
  }
  // Formatted before the name goes in: a '%' in the name stays literal.
  auto shared = std::make_shared<i18n::Translator>(shippedOptions());
  // trFormatFloat takes its text from this global translator. It is cleared again after the loop,
  // or later tests in the same process would still see it.
  i18n::setTranslator(shared);
  for (const char* locale : {"en-US", "zh-CN"}) {
    ASSERT_TRUE(shared->setLocale(locale));
    const std::string shown = i18n::trFormatFloat("progress.msg", "mapmgr_win", 50.0, {{"opname", "%s 100%"}});
    EXPECT_NE(shown.find("%s 100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("50.0%"), std::string::npos) << shown;
  }
  i18n::setTranslator(nullptr);
  // The own names of the languages, shown in the language menu.
  EXPECT_EQ(t.translate("localename", "common", {}, std::string("en-US")), "English");
  EXPECT_EQ(t.translate("localename", "common", {}, std::string("zh-CN")), "简体中文");
}

}  // namespace

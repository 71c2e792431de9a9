/*
 * Exercises the translator against small catalogues written to a temporary folder, one subfolder
 * per locale and one JSON file per namespace. Each test writes its files first and then constructs
 * the Translator, which loads them in its constructor. From there the tests follow a lookup
 * through the current locale, the fallback locale and the bare key, and cover locale choice, load
 * failures, listeners and switching while another thread reads. The pure helpers split, bestLocale
 * and interpolate are tested without files.
 */
#include "i18n/Translator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using i18n::Translator;
using i18n::TranslatorOptions;

namespace {

// Gives each test its own folder, named after the process id and the test, so test processes
// running side by side do not share files.
class TempLocales : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("i18n_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of the same name; its files would be loaded as
    // extra locales.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // Translator reads it.
    std::ofstream(root_ / rel) << text;
  }
  // With an empty list the translator takes the locales from the subfolders, sorted by name; a
  // given list limits loading to those locales.
  TranslatorOptions options(std::vector<std::string> supported = {}) const {
    TranslatorOptions o;
    o.localesDir = root_.string() + "/";
    o.supportedLocales = std::move(supported);
    return o;
  }
  fs::path root_;
};

struct CountingListener : i18n::LocaleChangeListener {
  int calls = 0;
  void onLocaleChanged() override { ++calls; }
};

TEST(Split, KeepsInnerEmptyFieldsButNoTrailingOne) {
  using V = std::vector<std::string>;
  // The other expected values stand in round brackets because the macro would split its arguments
  // at the commas inside the braces.
  EXPECT_EQ(i18n::split("", ','), V{});
  EXPECT_EQ(i18n::split("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(i18n::split("a,", ','), V{"a"});
  EXPECT_EQ(i18n::split(",a", ','), (V{"", "a"}));
  EXPECT_EQ(i18n::split("zh-Hans-CN", '-'), (V{"zh", "Hans", "CN"}));
}

TEST(BestLocale, ScoresLanguageAndRegion) {
  struct Case {
    std::vector<std::string> supported;
    std::string prefs, expected;
  } cases[] = {
      {{"en-US", "zh-CN"}, "zh-Hans-CN,en-US", "zh-CN"},  // first and last part match
      {{"de-DE", "en-US"}, "en-GB", "en-US"},             // language only
      {{"en-US", "zh-CN"}, "fr-FR", "en-US"},             // nothing: fallback
      {{"zh-CN", "en-US"}, "fr-FR, en-US", "en-US"},      // " en-US" never matches
      {{"zh-TW", "zh-CN"}, "zh-SG,zh-CN", "zh-CN"},       // a full match beats an earlier partial one
      {{"en-US", "zh-CN"}, "zh", "zh-CN"},                // one-part preference
      {{"en-US"}, "", "en-US"},
  };
  for (const auto& c : cases) {
    // The folder does not exist, so the choice rests on the supported list and the fallback alone.
    TranslatorOptions o;
    o.localesDir = "/nonexistent-locales/";
    o.supportedLocales = c.supported;
    o.fallbackLocale = "en-US";
    const Translator t(o);
    EXPECT_EQ(t.bestLocale(c.prefs), c.expected) << c.prefs;
  }
  TranslatorOptions o;
  o.localesDir = "/nonexistent-locales/";
  o.supportedLocales = {"en-US", "zh-CN"};
  // The fallback is returned as it is, even though the supported list does not contain it.
  o.fallbackLocale = "xx-XX";
  EXPECT_EQ(Translator(o).bestLocale("fr-FR"), "xx-XX");
}

TEST(Interpolate, ReplacesOnlyTheFirstExactPlaceholder) {
  EXPECT_EQ(Translator::interpolate("{{ filename }} and {{ filename }}, {{filename}}",
                                    {{"filename", "a.bmp"}}),
            "a.bmp and {{ filename }}, {{filename}}");
  EXPECT_EQ(Translator::interpolate("{{ a }}-{{ b }}-{{ c }}", {{"a", "1"}, {"b", "2"}}),
            "1-2-{{ c }}");
}

// A key missing from the current catalogue is looked up in the fallback locale, and if it is
// missing there too, the key itself is shown with its placeholders filled. When the asked locale
// has no catalogue for the namespace at all, the result is "namespace.key", with no fallback, even
// if en-US has the text.
TEST_F(TempLocales, LoadsSortedFoldersAndTranslatesWithFallback) {
  write("zh-CN/mainscene.json", R"({"Tracking Lost": "跟踪丢失", "n": 5})");
  write("en-US/mainscene.json", R"({"Tracking Lost": "Tracking lost!", "Only English": "E", "n": "five"})");
  write("en-US/common.json", R"j({"auto detect": "Auto ({{ locale }})"})j");
  Translator t(options());
  EXPECT_EQ(t.supportedLocales(), (std::vector<std::string>{"en-US", "zh-CN"}));
  EXPECT_EQ(t.currentLocale(), "en-US");
  EXPECT_EQ(t.translate("Tracking Lost", "mainscene"), "Tracking lost!");
  ASSERT_TRUE(t.setLocale("zh-CN"));
  EXPECT_EQ(t.translate("Tracking Lost", "mainscene"), "跟踪丢失");
  EXPECT_EQ(t.translate("Only English", "mainscene"), "E");   // from the fallback locale
  EXPECT_EQ(t.translate("n", "mainscene"), "five");           // non-string member counts as missing
  EXPECT_EQ(t.translate("Nowhere {{ x }}", "mainscene", {{"x", "1"}}), "Nowhere 1");
  EXPECT_EQ(t.translate("auto detect", "common"), "common.auto detect");  // zh-CN has no common
  EXPECT_EQ(t.translate("auto detect", "common", {{"locale", "en"}}, "en-US"), "Auto (en)");
  EXPECT_EQ(t.translate("Tracking Lost", "mainscene", {}, "fr-FR"), "mainscene.Tracking Lost");
}

TEST_F(TempLocales, MissingDirectoryLeavesNothingLoaded) {
  auto o = options();
  o.localesDir = (root_ / "absent/").string();
  Translator t(o);
  EXPECT_TRUE(t.supportedLocales().empty());
  EXPECT_FALSE(t.setLocale("en-US"));
  EXPECT_EQ(t.translate("Tracking Lost", "mainscene"), "mainscene.Tracking Lost");
}

// Folders load in name order, so a-A is kept, b-B fails on a file that is not JSON, and c-C is
// never reached.
TEST_F(TempLocales, BadFileStopsLoadingOfLaterLocales) {
  write("a-A/ok.json", R"({"k": "a"})");
  write("b-B/notes.txt", "not json");
  write("c-C/ok.json", R"({"k": "c"})");
  Translator t(options());
  EXPECT_FALSE(t.loadLocaleDirectory(root_ / "b-B", "b-B"));
  EXPECT_TRUE(t.hasCatalogue("a-A", "ok"));
  EXPECT_FALSE(t.hasCatalogue("c-C", "ok"));

  // Valid JSON that is not an object, a cut-off object and an empty file are all refused. Listing
  // only d-D keeps the broken b-B folder from ending the load first.
  for (const char* bad : {"[1, 2]", "{\"k\": ", ""}) {
    write("d-D/x.json", bad);
    Translator d(options({"d-D"}));
    EXPECT_FALSE(d.hasCatalogue("d-D", "x")) << bad;
  }
  // A subfolder inside a locale folder makes loading fail as well.
  fs::create_directories(root_ / "e-E/sub");
  EXPECT_FALSE(Translator(options({"e-E"})).loadLocales());
  EXPECT_FALSE(Translator(options({"z-Z"})).loadLocales());  // listed but missing
}

TEST_F(TempLocales, NamespaceIsNameUpToLastDot) {
  write("en-US/data_stat_win.v1.json", R"({"k": "v"})");
  write("en-US/plain", R"({"k": "p"})");
  Translator t(options());
  EXPECT_EQ(t.translate("k", "data_stat_win.v1"), "v");
  EXPECT_EQ(t.translate("k", "plain"), "p");
}

TEST_F(TempLocales, ListenersNotifiedOnRealChangeOnly) {
  write("en-US/c.json", "{}");
  write("zh-CN/c.json", "{}");
  Translator t(options());
  CountingListener a, b;
  t.addListener(&a);
  t.addListener(&b);
  // A second registration is kept: one switch then calls this listener twice, and a single
  // removeListener drops both entries.
  t.addListener(&a);
  EXPECT_TRUE(t.setLocale("en-US"));  // current already
  EXPECT_EQ(a.calls, 0);
  EXPECT_FALSE(t.setLocale("fr-FR"));
  EXPECT_EQ(t.currentLocale(), "en-US");
  EXPECT_TRUE(t.setLocale("zh-CN"));
  EXPECT_EQ(a.calls, 2);
  EXPECT_EQ(b.calls, 1);
  t.removeListener(&a);
  EXPECT_EQ(t.listenerCount(), 1u);
  EXPECT_TRUE(t.setLocale("en-US"));
  EXPECT_EQ(a.calls, 2);
  EXPECT_EQ(b.calls, 2);
}

// The reader must get one whole text or the other at any moment, never a mix or a "m.k"
// placeholder.
TEST_F(TempLocales, TranslatesOnOtherThreadsWhileTheLocaleSwitches) {
  write("en-US/m.json", R"({"k": "english"})");
  write("zh-CN/m.json", R"({"k": "中文"})");
  Translator t(options());
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const std::string s = t.translate("k", "m");
      // A failed ASSERT returns from the lambda only, so the reader ends and the main thread can
      // still join it.
      ASSERT_TRUE(s == "english" || s == "中文") << s;
    }
  });
  // Starts with zh-CN while en-US is current, so every call is a real switch.
  for (int i = 0; i < 2000; ++i) t.setLocale(i % 2 ? "en-US" : "zh-CN");
  // Must come before join(), or the reader would loop forever.
  stop = true;
  reader.join();
}

TEST(GlobalTr, WithoutTranslatorShowsNamespaceDotKey) {
  // Clears the global explicitly, so the result does not depend on which tests ran before.
  i18n::setTranslator(nullptr);
  EXPECT_EQ(i18n::tr("Tracking Lost", "mainscene"), "mainscene.Tracking Lost");
}

}  // namespace

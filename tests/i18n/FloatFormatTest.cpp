#include "i18n/FloatFormat.h"

#include <gtest/gtest.h>

TEST(FloatFormat, AcceptsOnlyOneFloatConversion) {
  struct Case {
    const char* format;
    bool ok;
  } cases[] = {
      {"Downloading: %.1f%%", true}, {"%f", true},          {"%-08.2e done", true},
      {"100%% %g", true},            {"%.1f %.1f", false},  {"%s", false},
      {"%d%%", false},               {"%n%f", false},       {"%*.1f", false},
      {"%lf", false},                {"no conversion", false}, {"%.1f%", false},
      {"%999f", false},              {"%.100f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::isSingleFloatFormat(c.format), c.ok) << c.format;
}

TEST(FloatFormat, FormatsCheckedTextOrShowsItPlain) {
  EXPECT_EQ(i18n::formatSingleFloat("Uploading: %.1f%%", 50.0), "Uploading: 50.0%");
  EXPECT_EQ(i18n::formatSingleFloat("%s %n bad", 12.34), "%s %n bad 12.3");
}

/*
 * Checks the guard between translated texts and printf, then the display of numbers near zero. A
 * text is used as a format only if it holds exactly one plain float conversion; otherwise it is
 * shown unchanged with the value after it. Values that round to zero at the given decimals lose
 * their minus sign, both as text and as a float passed on to a widget.
 */
#include "i18n/FloatFormat.h"

#include <cmath>
#include <limits>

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

// A value that rounds to zero shows as zero, without a minus; others round as printf does.
TEST(FloatFormat, FixedDecimalsNeverShowANegativeZero) {
  // Ties follow the stored binary value: -1.25 is exact and goes to the even -1.2, while -0.0005
  // is stored slightly larger in size and becomes -0.001.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {-0.0, 3, "0.000"},      {-0.00004, 4, "0.0000"}, {-0.0004, 3, "0.000"},    {0.0004, 3, "0.000"},
      {-0.0005, 3, "-0.001"},  {-0.00006, 4, "-0.0001"}, {-0.4, 0, "0"},          {-0.6, 0, "-1"},
      {-1.25, 1, "-1.2"},      {12.34567, 4, "12.3457"}, {-1e-300, 20, "0.00000000000000000000"},
      {-5.0, 2, "-5.00"},      {-0.0, 25, "0.00000000000000000000"},  // at most 20 decimals
      {-inf, 3, "-inf"},       {nan, 3, "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(i18n::fixedDecimals(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
  // For a widget that prints the value itself: positive zero exactly when the text is a zero.
  for (const float v : {-0.0f, -0.00004f, -0.0004f}) {
    // The sign bit needs its own check, because -0.0f == 0.0f holds and the comparison below would
    // accept a negative zero.
    EXPECT_FALSE(std::signbit(i18n::withoutNegativeZero(v, 3))) << v;
    EXPECT_EQ(i18n::withoutNegativeZero(v, 3), 0.0f);
  }
  // Rounds to -0.001, not to zero, so the value must come back unrounded and with its sign.
  EXPECT_EQ(i18n::withoutNegativeZero(-0.0006f, 3), -0.0006f);
  EXPECT_EQ(i18n::withoutNegativeZero(-0.0004f, 4), -0.0004f);
  EXPECT_EQ(i18n::withoutNegativeZero(2.5f, 0), 2.5f);
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/TextConversion.h"

namespace qz::varnelcore::tools::remote::platform {
namespace {

TEST(TextConversion, ValidTextRoundTrips) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {"", u""},
      {"map.cvcm", u"map.cvcm"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},                   // two-byte forms
      {"\xE5\x9C\xB0\xE5\x9B\xBE", u"\u5730\u56FE"},             // three-byte forms
      {"\xF0\x9F\x98\x80", u"\U0001F600"},                        // outside the BMP: surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},                        // largest code point
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},      // embedded zero kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(TextConversion, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  const std::vector<Case> cases = {
      {"a\x80z", u"a\uFFFDz"},                     // stray continuation byte
      {"\xC3", u"\uFFFD"},                          // truncated at the end
      {"\xE5\x9C" "z", u"\uFFFDz"},                 // truncated before an ASCII byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                // overlong '/', both bytes refused
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},      // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},      // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF\xFE", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(utf8ToUtf16(c.in), c.out);
  }
}

TEST(TextConversion, LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD83D))), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16ToUtf8(std::u16string{char16_t(0xDE00), u'a'}), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(utf16ToUtf8(std::u16string{char16_t(0xD83D), u'a'}), "\xEF\xBF\xBD" "a");
}

}  // namespace
}  // namespace qz::varnelcore::tools::remote::platform

#pragma once

#include <string>
#include <string_view>

namespace qz::varnelcore::tools::remote::platform {

// UTF-8 <-> UTF-16. Malformed input never fails: each ill-formed sequence
// (stray continuation byte, truncated or overlong sequence, surrogate code
// point, lone UTF-16 surrogate) becomes one U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace qz::varnelcore::tools::remote::platform

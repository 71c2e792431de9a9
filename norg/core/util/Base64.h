#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norg::system::util {

// Decodes base64 text; both the standard ('+', '/') and the URL-safe ('-',
// '_') alphabets are accepted, with or without '=' padding. Clears `out`;
// false for a null or empty text and for any text that is not base64: a
// character outside the alphabets, padding anywhere but at the end of a
// text whose length is a multiple of 4, or a single character left over.
bool base64Decode(const char* text, std::size_t length, std::vector<std::uint8_t>& out);

// Standard base64 with '=' padding; empty input gives the empty string.
std::string base64Encode(const std::uint8_t* data, std::size_t length);

} // namespace norg::system::util

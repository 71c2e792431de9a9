#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norg::system::util {

// The whole file; empty when it cannot be opened, its size cannot be told,
// or it reads short (an empty file gives an empty vector too).
std::vector<std::uint8_t> readWholeFile(const std::string& path);

} // namespace norg::system::util

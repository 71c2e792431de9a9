// Any bytes, read as UTF-8 or as UTF-16, convert without crashing, and what
// comes out is well formed: converting it back and forth changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/TextConversion.h"

using namespace qz::varnelcore::tools::remote::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = utf8ToUtf16(bytes);
  const std::string narrow = utf16ToUtf8(wide);
  if (utf8ToUtf16(narrow) != wide) std::abort();

  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  const std::string fromUnits = utf16ToUtf8(units);
  if (utf16ToUtf8(utf8ToUtf16(fromUnits)) != fromUnits) std::abort();
  return 0;
}

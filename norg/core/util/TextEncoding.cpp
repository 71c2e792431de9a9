/*
 * Passes a string through the platform's UTF-8 to UTF-16 conversion and back.
 */
#include "norg/core/util/TextEncoding.h"

#include "platform/TextConversion.h"

namespace norg::core {

std::string ansiToUtf8(const std::string& text)
{
    namespace platform = qz::varnelcore::tools::remote::platform;
    return platform::utf16ToUtf8(platform::utf8ToUtf16(text));
}

} // namespace norg::core

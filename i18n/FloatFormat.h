#pragma once
// The one catalogue text that is used as a printf format ("progress.msg") comes
// from a file on disk, so it is checked before use: it may hold exactly one
// floating-point conversion and otherwise only "%%".

#include <string>
#include <string_view>

#include "i18n/Translator.h"

namespace i18n {

// True when format has exactly one conversion, of f/F/e/E/g/G/a/A with optional
// flags, width and precision of up to two digits (no '*', no length modifier), besides "%%".
bool isSingleFloatFormat(std::string_view format);

// printf(format, value) when the format passes the check; otherwise the text
// itself, unformatted, then a space and the value with one decimal.
std::string formatSingleFloat(const std::string& format, double value);

// tr() of a catalogue text that holds one float conversion: the text is
// formatted with value first and only then given its arguments, so that an
// argument holding '%' is shown as it is and never read as a conversion.
std::string trFormatFloat(const std::string& key, const std::string& ns, double value,
                          const TranslationArgs& args = {});

}  // namespace i18n

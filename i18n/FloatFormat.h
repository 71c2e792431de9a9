#pragma once
// Numbers shown as text. The one catalogue text that is used as a printf
// format ("progress.msg") comes from a file on disk, so it is checked before
// use: it may hold exactly one floating-point conversion and otherwise only
// "%%". Fixed decimals never show a negative zero.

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

// The value with this many decimals (0 to 20, as "%.*f"), except that a value
// that rounds to zero shows without a sign: "0.000", never "-0.000".
std::string fixedDecimals(double value, int decimals);

// The value, or +0 when it shows as zero at this many decimals: for a widget
// that prints the number itself through a "%.Nf" format (an input field).
float withoutNegativeZero(float value, int decimals);

// tr() of a catalogue text that holds one float conversion: the text is
// formatted with value first and only then given its arguments, so that an
// argument holding '%' is shown as it is and never read as a conversion.
std::string trFormatFloat(const std::string& key, const std::string& ns, double value,
                          const TranslationArgs& args = {});

}  // namespace i18n

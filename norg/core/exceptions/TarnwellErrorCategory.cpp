/*
 * Expands the device error table into rows that are searched in both directions, from code to
 * message and from device result text to code. Both searches run in table order and stop at the
 * first match. Error codes made here share one category object.
 */
#include "norg/core/exceptions/TarnwellErrorCategory.h"

#include <array>
#include <cstring>

namespace norg::robot_platforms::tarnwell {
namespace {

struct ErrorRow {
    int code;
    const char* categoryText;
    const char* resultText;
};

constexpr std::array kRows = {
#define NORG_DEVICE_ERROR_ROW(code, enumerator, ClassName, handlerText, categoryText, resultText) \
    ErrorRow{code, categoryText, resultText},
    NORG_DEVICE_ERROR_TABLE(NORG_DEVICE_ERROR_ROW)
#undef NORG_DEVICE_ERROR_ROW
};

} // namespace

const char* TarnwellErrorCategory::name() const noexcept { return "tarnwell"; }

std::string TarnwellErrorCategory::message(int code) const
{
    for (const ErrorRow& row : kRows) {
        // Rows without category text, such as 404, end in "Unknown" like codes that have no row.
        if (row.code == code && row.categoryText)
            return row.categoryText;
    }
    return "Unknown";
}

const boost::system::error_category& tarnwell_error_category()
{
    static const TarnwellErrorCategory instance;
    return instance;
}

boost::system::error_code make_error_code(TarnwellErrc code)
{
    return {static_cast<int>(code), tarnwell_error_category()};
}

boost::system::error_code makeTarnwellError(int code) { return {code, tarnwell_error_category()}; }

int tarnwellCodeFromResultText(const std::string& codestr)
{
    for (const ErrorRow& row : kRows) {
        // The match is exact and case-sensitive; "unauthorized" gives 4, because row 401 has no
        // result text.
        if (row.resultText && codestr == row.resultText)
            return row.code;
    }
    return static_cast<int>(TarnwellErrc::Unknown);
}

} // namespace norg::robot_platforms::tarnwell

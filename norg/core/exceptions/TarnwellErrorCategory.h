#pragma once

#include "norg/core/exceptions/DeviceErrorTable.h"

#include <boost/system/error_code.hpp>

#include <string>

namespace norg::robot_platforms::tarnwell {

// Device error codes of the command client's error category.
enum class TarnwellErrc : int {
    Unknown = -1, // a device result text this client does not know
#define NORG_DEVICE_ERROR_ENUM(code, enumerator, ...) enumerator = code,
    NORG_DEVICE_ERROR_TABLE(NORG_DEVICE_ERROR_ENUM)
#undef NORG_DEVICE_ERROR_ENUM
};

// The category named "tarnwell"; one instance per process, compared by identity.
class TarnwellErrorCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int code) const override;
};

const boost::system::error_category& tarnwell_error_category();

boost::system::error_code make_error_code(TarnwellErrc code);
boost::system::error_code makeTarnwellError(int code);

// The code that a device failure result's "codestr" names ("unauthorized" 4,
// "path_find_fail" 6, ...); -1 for any text not in the table.
int tarnwellCodeFromResultText(const std::string& codestr);

} // namespace norg::robot_platforms::tarnwell

namespace boost::system {
template <>
struct is_error_code_enum<norg::robot_platforms::tarnwell::TarnwellErrc> : std::true_type {};
} // namespace boost::system

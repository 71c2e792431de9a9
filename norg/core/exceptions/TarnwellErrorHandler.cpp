/*
 * Maps a failed error code to an exception, looking at the category first and the value second.
 * Device codes are resolved entirely by a switch generated from the error table, and codes of
 * other categories are compared with a few generic conditions. Whatever matches neither becomes a
 * logged ConnectionFailException.
 */
#include "norg/core/exceptions/TarnwellErrorHandler.h"

#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/core/exceptions/TarnwellErrorCategory.h"
#include "norg/core/log/LogSource.h"
#include "norg/core/util/TextEncoding.h"

#include <cstring>
#include <string>

namespace norg::robot_platforms::detail {
namespace {

norg::system::util::LogSource s_log("norg.robot_platforms.detail.TarnwellErrorHandler");

bool isDeviceCategory(const boost::system::error_category& category)
{
    const boost::system::error_category& device = tarnwell::tarnwell_error_category();
    if (category == device)
        return true;
    // Comparing names as well accepts a distinct category object that carries the device
    // category's name.
    const char* a = category.name();
    const char* b = device.name();
    return a && b && std::strcmp(a, b) == 0;
}

[[noreturn]] void throwConnectionFail(const char* prefix, const boost::system::error_code& error)
{
    const std::string text = std::string(prefix) + std::to_string(error.value()) +
        ", message: " + norg::core::ansiToUtf8(error.message());
    s_log.warn("%s", text.c_str());
    throw ConnectionFailException(text);
}

} // namespace

void TarnwellErrorHandler::handleError(const boost::system::error_code& error)
{
    if (!error.failed())
        return;

    if (isDeviceCategory(error.category())) {
        // Every path through this switch throws, so the generic comparisons below see only codes
        // of other categories.
        switch (error.value()) {
#define NORG_DEVICE_ERROR_THROW(code, enumerator, ClassName, handlerText, categoryText, resultText) \
    case code:                                                                                     \
        throw ClassName(handlerText);
            NORG_DEVICE_ERROR_TABLE(NORG_DEVICE_ERROR_THROW)
#undef NORG_DEVICE_ERROR_THROW
        default:
            // TarnwellErrc::Unknown has no table row and lands here, giving "tarnwell error
            // code:-1, message: Unknown".
            throwConnectionFail("tarnwell error code:", error);
        }
    }

    namespace errc = boost::system::errc;
    // These compare against portable conditions, so a system-specific value matches when its
    // category maps it to the same condition.
    if (error == errc::connection_reset || error == errc::connection_aborted)
        throw ConnectionLostException("connection lost");
    if (error == errc::timed_out)
        throw ConnectionTimeOutException("connection timeout");
    // The caller's stop: expected, not worth a warning.
    if (error == errc::operation_canceled) {
        s_log.info("request stopped by the caller");
        throw OperationCancelledException("stopped");
    }
    throwConnectionFail("Unknown error code:", error);
}

} // namespace norg::robot_platforms::detail

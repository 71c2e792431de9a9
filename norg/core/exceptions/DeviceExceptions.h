#pragma once

#include "norg/core/exceptions/DeviceErrorTable.h"
#include "norg/core/exceptions/ExceptionBase.h"

namespace norg::robot_platforms {

// One exception class per device error code, all straight below ExceptionBase
// and differing only in their type name.
#define NORG_DECLARE_DEVICE_EXCEPTION(code, enumerator, ClassName, handlerText, categoryText, resultText) \
    class ClassName : public ::norg::system::detail::ExceptionBase {                                       \
    public:                                                                                                \
        using ::norg::system::detail::ExceptionBase::ExceptionBase;                                        \
        std::string typeName() const override { return #ClassName; }                                       \
    };
NORG_DEVICE_ERROR_TABLE(NORG_DECLARE_DEVICE_EXCEPTION)
#undef NORG_DECLARE_DEVICE_EXCEPTION

// A request or connect that the caller stopped (no device error: its own
// cancel question said so).
class OperationCancelledException : public ::norg::system::detail::ExceptionBase {
public:
    using ::norg::system::detail::ExceptionBase::ExceptionBase;
    std::string typeName() const override { return "OperationCancelledException"; }
};

} // namespace norg::robot_platforms

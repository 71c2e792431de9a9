// Feeds one untrusted reply "result" to every response handler instance.
// Each handler must call its callback exactly once, with success or the
// parse error; anything else (no call, two calls, another error, an escaping
// exception, a crash or a sanitizer report) is a finding.
#include "norg/codec/SenderResultTypes.h"
#include "norg/codec/TarnwellResponseHandlers.h"
#include "norg/transport/TarnwellFrame.h"

#include <cstdint>
#include <cstdlib>
#include <tuple>

namespace {

using namespace norg::robot_platforms::detail;
using boost::system::error_code;

template <class R>
void runOne(const TarnwellTcpResponse& response, const error_code& parseError)
{
    int calls = 0;
    error_code seen;
    try {
        if constexpr (std::is_void_v<R>) {
            TarnwellResponseHandlers::_handleResponse<R>(
                [&](const error_code& e) {
                    ++calls;
                    seen = e;
                },
                error_code(), TarnwellTcpRequest(), response);
        } else {
            TarnwellResponseHandlers::_handleResponse<R>(
                [&](const error_code& e, const R&) {
                    ++calls;
                    seen = e;
                },
                error_code(), TarnwellTcpRequest(), response);
        }
    } catch (...) {
        std::abort();
    }
    if (calls != 1 || (seen && seen != parseError))
        std::abort();
}

template <class... R>
void runAll(std::tuple<R...>*, const TarnwellTcpResponse& response, const error_code& parseError)
{
    (runOne<R>(response, parseError), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    TarnwellTcpResponse response;
    response.request_id = 1;
    if (!parseFrameJson(text, text + size, response.result))
        return 0;
    const error_code parseError = norg::robot_platforms::tarnwell::makeTarnwellError(9);
    runAll(static_cast<SenderResultTypes*>(nullptr), response, parseError);
    runOne<void>(response, parseError);
    runOne<bool>(response, parseError);
    return 0;
}

#pragma once
// Sends one device command over a connection and waits for its answer.
#include "remote/connection/ConnectionBlob.h"
#include "remote/controller/AsyncCommand.h"

#include <chrono>
#include <optional>

namespace qz::varnelcore::tools::remote {

inline constexpr const char* kCommandKey = "query/vslam/command_req";
inline constexpr unsigned kCommandTimeoutMs = 5000;
// A map session's begin (0x2000, 0x2001) and end (0x2002): a device that
// loads or gathers a large map takes its time to answer them.
inline constexpr std::chrono::milliseconds kSessionCommandWait{30000};

// How long a command may take: the time-out its query carries to the
// device and how long this side waits for the answer, one number.
std::chrono::milliseconds commandWaitOf(uint64_t commandId);

// Where the device's answer goes when it comes after the wait gave up: on
// the link's reader thread, for `keep` past the wait and while the link lasts.
struct LateAnswer {
    std::chrono::milliseconds keep{0};
    std::function<void(std::shared_ptr<AsyncCommandResp>)> onAnswer;
    explicit operator bool() const { return keep.count() > 0 && onAnswer; }
};

// The query "query/vslam/command_req" with "command" = the 8 little-endian
// bytes of the id and, when there are parameter bytes, "command_param". It
// carries `wait` (zero: commandWaitOf) to the device as its time-out, and
// its answer is awaited until `deadline` (none: `wait` from now).
// Result: the device's u32 code and the reply bytes after the 20-byte body
// head; 1 when no accepted reply came (also when `cancelled` gave the wait
// up after sending); 4 when there is no open connection. With `linkWent`:
// whether the link went before an answer came (nothing sent for want of an
// open connection, or the connection ended while the answer was awaited).
// With `late`, an answer after the wait goes there (an error reply as code
// 7). Never throws.
std::shared_ptr<AsyncCommandResp> sendDeviceCommand(ConnectionBlob* connection, uint64_t commandId,
                                                    const std::vector<uint8_t>& parameters,
                                                    std::chrono::milliseconds wait = {},
                                                    std::optional<std::chrono::steady_clock::time_point> deadline = {},
                                                    const ConnectionBlob::CancelCheck& cancelled = {},
                                                    bool* linkWent = nullptr, const LateAnswer& late = {});

}  // namespace qz::varnelcore::tools::remote

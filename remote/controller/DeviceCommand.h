#pragma once
// Sends one device command over a connection and waits for its answer.
#include "remote/connection/ConnectionBlob.h"
#include "remote/controller/AsyncCommand.h"

namespace qz::varnelcore::tools::remote {

inline constexpr const char* kCommandKey = "query/vslam/command_req";
inline constexpr unsigned kCommandTimeoutMs = 5000;

// Where the device's answer goes when it comes after the wait gave up: on
// the link's reader thread, for `keep` past the wait and while the link lasts.
struct LateAnswer {
    std::chrono::milliseconds keep{0};
    std::function<void(std::shared_ptr<AsyncCommandResp>)> onAnswer;
    explicit operator bool() const { return keep.count() > 0 && onAnswer; }
};

// The query "query/vslam/command_req" with "command" = the 8 little-endian
// bytes of the id and, when there are parameter bytes, "command_param". It
// carries the command time-out (kCommandTimeoutMs) to the device whatever
// `waitMs`, the wait for its answer on this side.
// Result: the device's u32 code and the reply bytes after the 20-byte body
// head; 1 when no accepted reply came (also when `cancelled` gave the wait
// up after sending); 4 when there is no open connection. With `linkWent`:
// whether the link went before an answer came (nothing sent for want of an
// open connection, or the connection ended while the answer was awaited).
// With `late`, an answer after the wait goes there (an error reply as code
// 7). Never throws.
std::shared_ptr<AsyncCommandResp> sendDeviceCommand(ConnectionBlob* connection, uint64_t commandId,
                                                    const std::vector<uint8_t>& parameters,
                                                    unsigned waitMs = kCommandTimeoutMs,
                                                    const ConnectionBlob::CancelCheck& cancelled = {},
                                                    bool* linkWent = nullptr, const LateAnswer& late = {});

}  // namespace qz::varnelcore::tools::remote

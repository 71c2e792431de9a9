#include "remote/controller/DeviceCommand.h"

#include "remote/protocol/ByteReader.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace qz::varnelcore::tools::remote {

using slam::event::remote::RemoteQueryCommandResponsePayload;

namespace {
// The commands whose wait is not kCommandTimeoutMs.
struct CommandWait {
    uint64_t first, last;
    std::chrono::milliseconds wait;
};
constexpr CommandWait kCommandWaits[] = {
    {0x2000, 0x2002, kSessionCommandWait},  // a map session's begin and end
};

// The device's code and the reply bytes after the body head, into `out`.
void takeCommandReply(const RemoteMessage<RemoteQueryCommandResponsePayload>& msg, uint64_t bodySize, AsyncCommandResp& out) {
    constexpr uint64_t kHead = sizeof(RemoteQueryCommandResponsePayload);
    out.resultCode = static_cast<int32_t>(
        slam::event::remote::readLE<uint32_t>(msg.body() + offsetof(RemoteQueryCommandResponsePayload, resultCode)));
    if (bodySize > kHead) out.payload.assign(msg.body() + kHead, msg.body() + bodySize);
    else out.payload.clear();
    out.deviceAnswered = true;
}
}  // namespace

std::chrono::milliseconds commandWaitOf(uint64_t commandId) {
    for (const CommandWait& w : kCommandWaits)
        if (commandId >= w.first && commandId <= w.last) return w.wait;
    return std::chrono::milliseconds(kCommandTimeoutMs);
}

std::shared_ptr<AsyncCommandResp> sendDeviceCommand(ConnectionBlob* connection, uint64_t commandId,
                                                    const std::vector<uint8_t>& parameters,
                                                    std::chrono::milliseconds wait,
                                                    std::optional<std::chrono::steady_clock::time_point> deadline,
                                                    const ConnectionBlob::CancelCheck& cancelled, bool* linkWent,
                                                    const LateAnswer& late) {
    auto resp = std::make_shared<AsyncCommandResp>();
    resp->commandId = commandId;
    bool ignored = false;
    bool& went = linkWent ? *linkWent : ignored;
    went = true;
    if (!connection || !connection->isOpen()) {
        resp->resultCode = command_result::kNotConnected;
        return resp;
    }
    resp->resultCode = command_result::kNoReply;

    QueryAttachment attachment;
    attachment.setLE<uint64_t>("command", commandId);
    if (!parameters.empty()) attachment.set("command_param", parameters);

    // Replies are handled on the session's reader thread while this thread
    // waits; none runs after runQuery returned.
    AsyncCommandResp* out = resp.get();
    ConnectionBlob::LateReplies lateReplies;
    if (late) {
        lateReplies.keep = late.keep;
        lateReplies.onReply = [commandId, onAnswer = late.onAnswer](const uint8_t* data, uint64_t size) {
            auto answer = std::make_shared<AsyncCommandResp>();
            answer->commandId = commandId;
            if (!data) answer->resultCode = command_result::kErrorReply;
            else if (slam::event::remote::acceptMessageAs<RemoteQueryCommandResponsePayload>(data, size)) {
                const RemoteMessage<RemoteQueryCommandResponsePayload> msg{data, size};
                takeCommandReply(msg, msg.bodySize(), *answer);
            } else {
                return;  // not an answer that can be read
            }
            onAnswer(std::move(answer));
        };
    }
    if (wait.count() <= 0) wait = commandWaitOf(commandId);
    const auto timeoutMs = unsigned(std::min<int64_t>(wait.count(), std::numeric_limits<unsigned>::max()));
    try {
        const QueryOutcome outcome = connection->runQuery<RemoteQueryCommandResponsePayload>(
            kCommandKey, attachment,
            [out](const RemoteMessage<RemoteQueryCommandResponsePayload>& msg, uint64_t bodySize) {
                takeCommandReply(msg, bodySize, *out);
                return true;
            },
            timeoutMs, nullptr, cancelled, lateReplies, deadline);
        // A session that is ending still reads as open until its pending
        // queries are dropped, but takes no new one: nothing was sent.
        if (!outcome.sent) resp->resultCode = command_result::kNotConnected;
        // An error reply is the device's answer, not its silence.
        else if (!outcome.accepted && outcome.errorReplies > 0) resp->resultCode = command_result::kErrorReply;
        went = !outcome.accepted && (!outcome.sent || outcome.closed);
    } catch (...) {
        // A failing query leaves code 1.
        went = false;
    }
    return resp;
}

}  // namespace qz::varnelcore::tools::remote

#include "remote/controller/DeviceCommand.h"

#include "remote/protocol/ByteReader.h"

#include <cstddef>

namespace qz::varnelcore::tools::remote {

using slam::event::remote::RemoteQueryCommandResponsePayload;

std::shared_ptr<AsyncCommandResp> sendDeviceCommand(ConnectionBlob* connection, uint64_t commandId,
                                                    const std::vector<uint8_t>& parameters, unsigned timeoutMs,
                                                    const ConnectionBlob::CancelCheck& cancelled, bool* linkWent) {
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
    try {
        const QueryOutcome outcome = connection->runQuery<RemoteQueryCommandResponsePayload>(
            kCommandKey, attachment,
            [out](const RemoteMessage<RemoteQueryCommandResponsePayload>& msg, uint64_t bodySize) {
                constexpr uint64_t kHead = sizeof(RemoteQueryCommandResponsePayload);
                out->resultCode = static_cast<int32_t>(
                    slam::event::remote::readLE<uint32_t>(msg.body() + offsetof(RemoteQueryCommandResponsePayload, resultCode)));
                if (bodySize > kHead) out->payload.assign(msg.body() + kHead, msg.body() + bodySize);
                else out->payload.clear();
                out->deviceAnswered = true;
                return true;
            },
            timeoutMs, nullptr, cancelled);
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

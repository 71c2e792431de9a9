#pragma once
// An asynchronous device command: its answer and its queue entry.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace qz::varnelcore::tools::remote {

// Result codes the controller itself gives; any other value is the device's.
namespace command_result {
inline constexpr int32_t kNoReply = 1;       // sent, but no accepted reply came
inline constexpr int32_t kNotConnected = 4;  // not connected, or the connection vanished before sending
inline constexpr int32_t kCancelled = 6;     // still queued when the connection closed
inline constexpr int32_t kErrorReply = 7;    // the device answered with an error reply, which has no result code
}  // namespace command_result

// How long past its wait a command's answer is still taken (CommandOptions::onLateAnswer).
inline constexpr std::chrono::milliseconds kLateAnswerKeep{10 * 60 * 1000};
// How long past its wait the answer to a device map session's end still
// ends its ledger entry: as long as a link may well last.
inline constexpr std::chrono::milliseconds kLateEndKeep{24 * 3600 * 1000};

struct AsyncCommandResp {
    uint64_t commandId = 0;
    int32_t resultCode = 0;
    std::vector<uint8_t> payload;
    // resultCode is the device's own reply code, not one of the controller's:
    // a device may answer with a number the controller also uses.
    bool deviceAnswered = false;
    // The link went before an answer came: code 1 or 4 then means a lost
    // connection, not a silent device.
    bool linkWent = false;
    // The controller's entry for the device session this answer opened
    // (CommandOptions::opensSession); 0: none.
    uint64_t session = 0;
};

// Where a queued command stands, kept current by the controller from the
// moment it is queued until the worker takes it: what goes out before it,
// the command in flight included, and by when it goes out at the latest
// (each command before it awaited its whole reply wait and a query's grace;
// ends next to each other go out together and count once).
struct QueuePlace {
    std::atomic<uint32_t> endsAhead{0};      // ends of device map sessions
    std::atomic<uint32_t> commandsAhead{0};  // other commands
    std::atomic<int64_t> outByNs{0};         // steady clock; 0: not yet queued
};

// How a command travels, beyond its id and parameters. All of it runs or
// counts on the command worker.
struct CommandOptions {
    // How long the device may take once the command went out: the query's
    // time-out and this side's wait for the reply alike; zero: the command's
    // own (commandWaitOf, DeviceCommand.h).
    std::chrono::milliseconds replyWait{0};
    // Asked once, just before the command would go: true, it is not sent and
    // is answered with code 6.
    std::function<bool()> withdrawn;
    // Told the moment the command goes out, with when its wait ends.
    std::function<void(std::chrono::steady_clock::time_point deadline)> onSent;
    // Kept current while it is queued, so that its caller knows how long it
    // may wait to go out and what it waits for.
    std::shared_ptr<QueuePlace> place;
    // Asked while the reply is awaited, with whether the controller stops
    // (a disconnect, a quit): true ends the wait and the command is answered
    // with code 1. Empty: the wait ends when the controller stops.
    std::function<bool(bool stopping)> givenUp;
    // The device's answer when it comes after the command was answered
    // without it (code 1, its wait over), on the same link and within
    // kLateAnswerKeep (an end's: kLateEndKeep): told on the link's reader
    // thread; it must not block.
    std::function<void(std::shared_ptr<AsyncCommandResp>)> onLateAnswer;
    // Goes out while the link is up even when the queue is cancelled or the
    // controller stops. For what closes a state on the device.
    bool sendOnStop = false;
    // A begin of a device map session: an answer with a ticket enters the
    // controller's ledger of open device sessions as it arrives, and the
    // answer names its entry (AsyncCommandResp::session).
    bool opensSession = false;
    // Asked on the worker with the answer, whatever it is, before the caller
    // gets it: false when the caller no longer takes it; a session it opened
    // is then ended by the controller at once. Empty: the caller takes it.
    std::function<bool(const AsyncCommandResp&)> sessionTaken;
    // The end of that entry's session. The entry leaves the ledger once the
    // device answers this end, whatever it answers; an end the device did
    // not answer before its link went is sent again at the next link to
    // that device (a reconnect or a connect), ahead of everything else.
    uint64_t endsSession = 0;
};

struct AsyncCommandNode {
    uint64_t commandId = 0;
    std::vector<uint8_t> parameters;  // copied from the caller
    CommandOptions options;
    std::promise<std::shared_ptr<AsyncCommandResp>> promise;
    // When its wait ends: set once, as the worker takes it.
    std::chrono::steady_clock::time_point deadline{};

    void answer(int32_t code, bool linkWent = false) {
        auto resp = std::make_shared<AsyncCommandResp>();
        resp->commandId = commandId;
        resp->resultCode = code;
        resp->linkWent = linkWent;
        promise.set_value(std::move(resp));
    }
};

// A future that is already fulfilled with {commandId, code, no payload}.
inline std::future<std::shared_ptr<AsyncCommandResp>> readyCommandResult(uint64_t commandId, int32_t code,
                                                                         bool linkWent = false) {
    AsyncCommandNode node;
    node.commandId = commandId;
    auto future = node.promise.get_future();
    node.answer(code, linkWent);
    return future;
}

}  // namespace qz::varnelcore::tools::remote

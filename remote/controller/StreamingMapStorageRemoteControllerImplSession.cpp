// The device's save and load procedure of a map storage session: begin
// command, map section, pull or push passes, end command.
#include "remote/controller/Controller.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "remote/controller/ThreadName.h"
#include "norg/core/log/LogSource.h"
#include "remote/protocol/ByteReader.h"
#include "storage/StreamingBlocks.h"

#include <cstring>
#include <limits>

namespace qz::varnelcore::tools::remote {

namespace state = slam::storage::session_state;
namespace msgtype = slam::event::remote::msgtype;
using slam::event::remote::readLE;
using slam::event::remote::RemoteMessageDescData;
using slam::event::remote::RemoteObjectUnwrapper;
using slam::storage::MapStorageStreamingSessionTicket;
using slam::storage::SessionFailure;

namespace {

constexpr const char* kPullKey = "query/vslam/streaming_storage_pull";
constexpr const char* kPushKey = "query/vslam/streaming_storage_push";
constexpr const char* kTicketParameter = "session_ticket";
// How often a wait looks at the cancel flag.
constexpr std::chrono::milliseconds kWaitSlice{20};

norg::system::util::LogSource s_log("qz.varnelcore.storage.session");

// What a refused begin command means to the user. A begin that finds no
// connection was asked for while not connected (or reconnecting).
SessionFailure beginRefusalOf(const std::shared_ptr<AsyncCommandResp>& response) {
    if (!response) return SessionFailure::ConnectionLost;
    switch (response->resultCode) {
    case slam::storage::kDeviceBusyCode: return SessionFailure::DeviceBusy;
    case command_result::kNotConnected: return SessionFailure::NotConnected;
    case command_result::kNoReply:
    case command_result::kCancelled: return SessionFailure::ConnectionLost;
    default: return SessionFailure::DeviceRefused;
    }
}

// The technical words of a refused command: the controller's own refusal
// for want of a connection is no answer of the device.
std::string refusalText(const char* what, const std::shared_ptr<AsyncCommandResp>& response) {
    const int32_t code = response ? response->resultCode : -1;
    if (code == command_result::kNotConnected) return "not connected to a device (code " + std::to_string(code) + ")";
    return std::string("the device refused ") + what + " (code " + std::to_string(code) + ")";
}

// A storage that could not be read to its end: what the user is told.
SessionFailure readFailureOf(const slam::storage::LayoutFault& fault) {
    switch (fault.kind) {
    case slam::storage::LayoutFault::Kind::NotAMapFile: return SessionFailure::NotAMapFile;
    case slam::storage::LayoutFault::Kind::Unreadable: return SessionFailure::FileUnreadable;
    default: return SessionFailure::FileCutShort;
    }
}

slam::storage::SessionProgress progressFrom(const uint8_t* bytes) {
    slam::storage::SessionProgress p;
    std::memcpy(&p, bytes, sizeof p);
    return p;
}

// A status part: the first 10 bytes are the progress record, the rest is ignored.
template <typename Resp>
bool takeStatus(Resp& resp, uint64_t, const RemoteMessageDescData&, const RemoteObjectUnwrapper& part) {
    if (part.bodySize() < sizeof(slam::storage::SessionProgress)) return false;
    resp.status = progressFrom(part.body());
    return true;
}

// A block chunk: u32 block count, u32 length, then the length bytes.
bool takeChunk(RemoteMapStoragePullResp& resp, uint64_t, const RemoteMessageDescData&, const RemoteObjectUnwrapper& part) {
    if (part.bodySize() < 8) return false;
    const uint64_t length = readLE<uint32_t>(part.body() + 4);
    if (length > part.bodySize() - 8) return false;
    resp.blockCount = readLE<uint32_t>(part.body());
    resp.data.assign(part.body() + 8, part.body() + 8 + length);
    return true;
}

bool takeResult(RemoteMapStoragePushResp& resp, uint64_t, const RemoteMessageDescData&, const RemoteObjectUnwrapper& part) {
    if (part.bodySize() < 4) return false;
    resp.result = readLE<uint32_t>(part.body());
    return true;
}

}  // namespace

StreamingMapStorageRemoteControllerImpl::SessionBody StreamingMapStorageRemoteControllerImpl::deviceSessionBody() {
    return [](StreamingMapStorageRemoteControllerImpl& controller) { controller._sessionProc(); };
}

void StreamingMapStorageRemoteControllerImpl::init() {
    _phase = Phase::Idle;
    _kind = 0;
    setProgress(SessionProgress{});
    _pullHandlers = {{msgtype::kStorageStatus, takeStatus<RemoteMapStoragePullResp>}, {msgtype::kStorageBlock, takeChunk}};
    _pushHandlers = {{msgtype::kStorageStatus, takeStatus<RemoteMapStoragePushResp>},
                     {msgtype::kStorageResponse, takeResult}};
}

void StreamingMapStorageRemoteControllerImpl::_fail(uint8_t value, SessionFailure why, std::string text) {
    s_log.warn("map session failed (state %u): %s", unsigned(value), text.c_str());
    {
        std::lock_guard<std::mutex> guard(_statusLock);
        _lastError = std::move(text);
        _report.failure = why;
    }
    setState(value);
}

std::shared_ptr<AsyncCommandResp> StreamingMapStorageRemoteControllerImpl::_await(CommandFuture& future,
                                                                                  std::chrono::milliseconds afterStop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(_commandWaitMs.load());
    std::optional<std::chrono::steady_clock::time_point> stopDeadline;
    while (future.wait_for(kWaitSlice) != std::future_status::ready) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return nullptr;
        if (!isCancelled()) continue;
        if (!stopDeadline) stopDeadline = now + afterStop;
        if (now >= *stopDeadline) return nullptr;
    }
    try {
        return future.get();
    } catch (...) {
        return nullptr;  // a broken promise counts as a missing answer
    }
}

bool StreamingMapStorageRemoteControllerImpl::_query(const char* key, const MapStorageStreamingSessionTicket& ticket,
                                                     const std::vector<uint8_t>* payload,
                                                     const std::function<bool(const CombinedReply&)>& onReply) {
    QueryAttachment params;
    params.set(kTicketParameter, std::vector<uint8_t>(ticket.bytes.begin(), ticket.bytes.end()));
    QueryTransport transport;
    {
        std::lock_guard<std::mutex> guard(_statusLock);
        transport = _transport;
    }
    if (transport) return transport(key, params, payload, onReply);
    auto link = connection();
    if (!link) return false;
    return link->performQuery<slam::event::remote::RemoteMessageCombinedDesc>(
        key, params, [&onReply](const CombinedReply& m, uint64_t) { return onReply(m); }, kQueryTimeoutMs, payload,
        [this] { return isCancelled(); });
}

std::shared_ptr<AsyncCommandResp> StreamingMapStorageRemoteControllerImpl::_begin(uint16_t kind) {
    // Who ends the device session that this begin may open: the session, as
    // long as it waits for the answer; the command worker, once the session
    // gave the begin up. The first to mark it decides.
    enum : int { kWaiting, kGivenUp, kTaken };
    auto claim = std::make_shared<std::atomic<int>>(kWaiting);
    CommandOptions options;
    // A begin still queued when the session stops or gives it up is never
    // sent. The controller answers every queued command before it destroys
    // this object, so `this` outlives the check.
    options.withdrawn = [this, claim] { return claim->load() == kGivenUp || isCancelled(); };
    options.followUp = [claim](const AsyncCommandResp& answer) -> std::optional<FollowUpCommand> {
        int expected = kWaiting;
        if (claim->compare_exchange_strong(expected, kTaken)) return std::nullopt;
        if (answer.resultCode != 0 || answer.payload.size() < 6) return std::nullopt;  // no session was opened
        s_log.info("ending the device session of a begin command that was given up on");
        return FollowUpCommand{kEndSession, answer.payload};
    };
    CommandFuture future = _owner->postAsyncCommandWith(kind == kSave ? kBeginSave : kBeginLoad, nullptr, std::move(options));
    std::shared_ptr<AsyncCommandResp> begin = _await(future, std::chrono::milliseconds(0));
    const bool stopped = isCancelled();
    int expected = kWaiting;
    if (!begin && claim->compare_exchange_strong(expected, kGivenUp)) {
        _fail(state::kCommandTimeOut, stopped ? SessionFailure::Stopped : SessionFailure::ConnectionLost,
              stopped ? "stopped while waiting for the device to begin" : "the device did not answer the begin command");
        return nullptr;
    }
    // The answer came as the wait gave up: it is the session's, as if it had come in time.
    if (!begin) begin = _await(future, kCommandWait);
    if (!begin || begin->resultCode != 0) {
        // A begin that a stop withdrew from the queue before it went out.
        if (begin && begin->resultCode == command_result::kCancelled && stopped)
            _fail(state::kCommandTimeOut, SessionFailure::Stopped, "stopped while waiting for the device to begin");
        else _fail(state::kCommandFailed, beginRefusalOf(begin), refusalText("the session", begin));
        return nullptr;
    }
    if (begin->payload.size() < 6) {
        _fail(state::kTransferFailed, SessionFailure::Other, "the device's begin reply is too short");
        return nullptr;
    }
    return begin;
}

void StreamingMapStorageRemoteControllerImpl::_end(const std::vector<uint8_t>& beginReply, Transfer transfer) {
    CommandOptions options;
    options.sendOnStop = true;
    CommandFuture future = _owner->postAsyncCommandWith(kEndSession, &beginReply, std::move(options));
    // A transfer cut short has its verdict: the end only closes the device's side.
    if (transfer == Transfer::CutShort) return;

    const std::shared_ptr<AsyncCommandResp> end = _await(future, kVerdictWaitAfterStop);
    const int32_t code = end ? end->resultCode : command_result::kNoReply;
    const bool unanswered =
        code == command_result::kNoReply || code == command_result::kNotConnected || code == command_result::kCancelled;
    if (unanswered) {
        if (transfer == Transfer::Done) {
            // The device said done in its own status: the map is whole.
            s_log.warn("the device did not confirm the end of the map session; its last status said done");
            {
                std::lock_guard<std::mutex> guard(_statusLock);
                _report.endUnconfirmed = true;
                _lastError = "the device did not confirm the end of the session";
            }
            setState(state::kDone);
            return;
        }
        _fail(state::kCommandTimeOut, SessionFailure::EndUnconfirmed,
              "the whole map was transferred, but the device did not confirm the end of the session (code " +
                  std::to_string(code) + ")");
    } else if (code != 0) {
        _fail(state::kCommandFailed, SessionFailure::DeviceRefused, refusalText("to end the session", end));
    } else if (end->payload.size() < sizeof(SessionProgress)) {
        _fail(state::kTransferFailed, SessionFailure::Other, "the device's end reply is too short");
    } else {
        const SessionProgress final = progressFrom(end->payload.data());
        setProgress(final);
        if (final.state != state::kDone) {
            std::lock_guard<std::mutex> guard(_statusLock);
            _lastError = "the device ended the session with state " + std::to_string(final.state);
            _report.failure = SessionFailure::DeviceRefused;
            s_log.warn("map session failed: %s", _lastError.c_str());
        }
    }
}

void StreamingMapStorageRemoteControllerImpl::_sessionProc() {
    const uint16_t kind = _kind;
    const std::shared_ptr<StreamingMapStorageIO> io = _io;
    auto closeStorage = [&io] {
        if (io) io->close();
    };
    if (kind != kSave && kind != kLoad) {
        _fail(state::kCommandFailed, SessionFailure::Other, "unknown session kind " + std::to_string(kind));
        closeStorage();
        return;
    }
    if (!io) {
        _fail(state::kTransferFailed, SessionFailure::Other, "the session has no storage");
        return;
    }
    // A load checks the file's frame first, so a cut file never reaches the
    // device and its map stays as it is. (A 2D map section that cannot be
    // read is no reason: the blocks are framed on their own.)
    if (kind == kLoad) {
        if (const auto fault = io->checkLayout()) {
            _fail(state::kTransferFailed, readFailureOf(fault), fault.detail);
            std::lock_guard<std::mutex> guard(_statusLock);
            _report.offset = fault.offset;
            closeStorage();
            return;
        }
    }
    const std::shared_ptr<AsyncCommandResp> begin = _begin(kind);
    if (!begin) {
        closeStorage();
        return;
    }
    MapStorageStreamingSessionTicket ticket;
    std::memcpy(ticket.bytes.data(), begin->payload.data(), ticket.bytes.size());

    Transfer transfer = Transfer::CutShort;
    try {
        transfer = kind == kSave ? _savingSessionProc(ticket) : _loadingSessionProc(ticket);
    } catch (const std::exception& e) {
        _fail(state::kTransferFailed, SessionFailure::Other, std::string("the transfer failed: ") + e.what());
    } catch (...) {
        _fail(state::kTransferFailed, SessionFailure::Other, "the transfer failed");
    }
    closeStorage();
    _end(begin->payload, transfer);
}

StreamingMapStorageRemoteControllerImpl::Transfer StreamingMapStorageRemoteControllerImpl::_savingSessionProc(
    const MapStorageStreamingSessionTicket& ticket) {
    std::string why;
    if (!_saveLocalMapSection(why)) {
        _fail(state::kTransferFailed, SessionFailure::FileWriteFailed, why);
        return Transfer::CutShort;
    }
    if (isCancelled()) {
        _fail(state::kTransferFailed, SessionFailure::Stopped, "the save was stopped");
        return Transfer::CutShort;
    }
    slam::storage::BlockFraming framing;
    RemoteMapStoragePullResp resp;
    while (true) {
        // Zeroed for every query; the chunk buffer keeps its capacity from pass to pass.
        resp.status = {};
        resp.blockCount = 0;
        resp.data.clear();
        const bool ok = _query(kPullKey, ticket, nullptr, [&](const CombinedReply& m) {
            return dispatchCombined(_pullHandlers, m.timestamp(), m.body(), m.bodySize(), resp);
        });
        if (!ok) {
            if (isCancelled()) _fail(state::kTransferFailed, SessionFailure::Stopped, "the save was stopped");
            else _fail(state::kTransferFailed, SessionFailure::ConnectionLost, "the device did not deliver the map blocks");
            return Transfer::CutShort;
        }
        if (!resp.data.empty()) {
            framing.feed(resp.data);
            if (!_io->write(resp.data.data(), resp.data.size())) {
                _fail(state::kTransferFailed, SessionFailure::FileWriteFailed, "failed to write map file");
                return Transfer::CutShort;
            }
        }
        setProgress(resp.status);
        if (resp.status.state != state::kRunning || resp.data.empty() || resp.blockCount == 0) break;
        if (isCancelled()) {
            // What was pulled so far is not a whole map: the file must not replace the old one.
            _fail(state::kTransferFailed, SessionFailure::Stopped, "the save was stopped before the whole map arrived");
            return Transfer::CutShort;
        }
    }
    if (!framing.atBoundary()) {
        _fail(state::kTransferFailed, SessionFailure::Other, "the device's map blocks end inside a block");
        return Transfer::CutShort;
    }
    return resp.status.state == state::kDone ? Transfer::Done : Transfer::Whole;
}

StreamingMapStorageRemoteControllerImpl::Transfer StreamingMapStorageRemoteControllerImpl::_loadingSessionProc(
    const MapStorageStreamingSessionTicket& ticket) {
    // A file that changed on disk or failed to read after its check: the
    // blocks pushed so far are no whole map, and the end command that follows
    // tells the device so (as after a stop).
    auto failRead = [this](const std::string& what) {
        const auto fault = _io->readFault();
        _fail(state::kTransferFailed, readFailureOf(fault), fault ? what + ": " + fault.detail : what);
        std::lock_guard<std::mutex> guard(_statusLock);
        _report.offset = fault.offset;
    };
    std::string why;
    if (!_loadLocalMapSection(why)) {
        failRead(why);
        return Transfer::CutShort;
    }
    // A load stopped before its last block is no whole map: whatever the end
    // reply says, the user learns it was stopped (as a stopped save does).
    if (isCancelled()) {
        _fail(state::kTransferFailed, SessionFailure::Stopped, "the load was stopped before the map blocks were sent");
        return Transfer::CutShort;
    }
    std::vector<uint8_t> batch;
    uint8_t lastState = state::kRunning;
    while (true) {
        batch.assign(8, 0);
        uint32_t count = 0;
        while (batch.size() < kPushBatchBytes && _io->appendBlock(batch)) ++count;
        if (_io->readFault()) {
            failRead("the map file could not be read to its end");
            return Transfer::CutShort;
        }
        if (count == 0) break;
        const uint64_t bytes = batch.size() - 8;
        if (bytes > std::numeric_limits<uint32_t>::max()) {
            _fail(state::kTransferFailed, SessionFailure::Other, "a map block is too large to send");
            return Transfer::CutShort;
        }
        const uint32_t bytes32 = static_cast<uint32_t>(bytes);
        std::memcpy(batch.data(), &count, 4);
        std::memcpy(batch.data() + 4, &bytes32, 4);

        RemoteMapStoragePushResp resp;
        const bool ok = _query(kPushKey, ticket, &batch, [&](const CombinedReply& m) {
            return dispatchCombined(_pushHandlers, m.timestamp(), m.body(), m.bodySize(), resp) && resp.result == 0;
        });
        if (!ok || resp.result != 0) {
            if (isCancelled()) _fail(state::kTransferFailed, SessionFailure::Stopped, "the load was stopped");
            else if (resp.result != 0)
                _fail(state::kTransferFailed, SessionFailure::DeviceRefused,
                      "the device did not accept the map blocks (result " + std::to_string(resp.result) + ")");
            else _fail(state::kTransferFailed, SessionFailure::ConnectionLost, "the device did not answer a push of map blocks");
            return Transfer::CutShort;
        }
        setProgress(resp.status);
        lastState = resp.status.state;
        if (lastState != state::kRunning) break;
        if (isCancelled()) {
            _fail(state::kTransferFailed, SessionFailure::Stopped, "the load was stopped before all map blocks were sent");
            return Transfer::CutShort;
        }
    }
    return lastState == state::kDone ? Transfer::Done : Transfer::Whole;
}

}  // namespace qz::varnelcore::tools::remote

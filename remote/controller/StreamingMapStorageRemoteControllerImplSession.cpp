// The device's save and load procedure of a map storage session: begin
// command, map section, pull or push passes, end command.
#include "remote/controller/Controller.h"
#include "remote/controller/SessionLedger.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "remote/controller/ThreadName.h"
#include "norg/core/log/LogSource.h"
#include "remote/protocol/ByteReader.h"
#include "storage/Map2DUploadWords.h"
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

// What a begin answered without a session means. The controller's own
// codes are no word of the device: 1 is its silence, 4 no connection.
SessionCause beginRefusalOf(const AsyncCommandResp& answer) {
    const int32_t code = answer.resultCode;
    const std::string coded = " (code " + std::to_string(code) + ")";
    switch (code) {
    case command_result::kNoReply:
        return {SessionFailure::NoAnswer, "the device did not answer the begin command", state::kCommandTimeOut};
    case command_result::kNotConnected:
        return {SessionFailure::NotConnected, "not connected to a device" + coded, state::kCommandFailed};
    case command_result::kErrorReply:
        return {SessionFailure::DeviceRefused, "the device answered the begin command with an error", state::kCommandFailed};
    case command_result::kCancelled:  // the user cancelled the queued commands
        return {SessionFailure::Stopped, "the begin command was cancelled before it went out" + coded,
                state::kCommandTimeOut};
    case slam::storage::kDeviceBusyCode:
        return {SessionFailure::DeviceBusy, "the device is busy with another map transfer" + coded, state::kCommandFailed};
    default: return {SessionFailure::DeviceRefused, "the device refused the session" + coded, state::kCommandFailed};
    }
}

// A storage that could not be read to its end: what the user is told.
SessionCause readCauseOf(const slam::storage::LayoutFault& fault, const std::string& what) {
    SessionCause cause{SessionFailure::FileCutShort, fault ? (what.empty() ? "" : what + ": ") + fault.detail : what};
    if (fault.kind == slam::storage::LayoutFault::Kind::NotAMapFile) cause.failure = SessionFailure::NotAMapFile;
    if (fault.kind == slam::storage::LayoutFault::Kind::Unreadable) cause.failure = SessionFailure::FileUnreadable;
    cause.offset = fault.offset;
    return cause;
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

// A begin or end command as the command worker carries it: when it went
// out, and whether the session still waits for its reply. Shared with the
// worker, which may outlive the session's wait.
struct StreamingMapStorageRemoteControllerImpl::CommandCall {
    std::atomic<int64_t> sentAtNs{0};  // steady clock; 0: not yet
    std::atomic<int64_t> dueNs{0};     // when its wait ends, as the worker decided it
    std::atomic<bool> awaited{true};
    // Given up at once at a disconnect once out: the controller keeps its
    // link open for the answer and ends the session that answer opens.
    bool handedOverAtDisconnect = false;
    // While queued: what goes out before it and by when (a begin's; an end's stays unplaced).
    std::shared_ptr<QueuePlace> place = std::make_shared<QueuePlace>();
};

// The device's answer to an end that came after even the worker's wait, on
// the same link (told on its reader thread).
struct StreamingMapStorageRemoteControllerImpl::AnswerAfterWait {
    std::mutex lock;
    std::shared_ptr<AsyncCommandResp> answer;  // guarded by lock
    void put(std::shared_ptr<AsyncCommandResp> a) {
        std::lock_guard<std::mutex> guard(lock);
        answer = std::move(a);
    }
    std::shared_ptr<AsyncCommandResp> take() {
        std::lock_guard<std::mutex> guard(lock);
        return std::move(answer);
    }
};

namespace {
using Clock = std::chrono::steady_clock;
Clock::time_point timeAt(int64_t ns) { return Clock::time_point(Clock::duration(ns)); }

std::string counted(uint32_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// A begin whose link went before the device answered it.
SessionCause lostBeginCause() {
    return {SessionFailure::ConnectionLost,
            "the connection to the device was lost before it answered the begin command; nothing was transferred",
            state::kCommandTimeOut};
}

// A begin whose wait ran out before it went out: what it still waited behind.
SessionCause heldBeginCause(const QueuePlace& place) {
    const uint32_t ends = place.endsAhead.load(), others = place.commandsAhead.load();
    std::string text = "the begin command never went out";
    if (ends == 0 && others == 0) return {SessionFailure::NoAnswer, text, state::kCommandTimeOut};
    text += ": the device ";
    if (ends == 0)
        return {SessionFailure::NoAnswer, text + "has yet to answer " + counted(others, "earlier command"),
                state::kCommandTimeOut};
    text += "is still ending " + counted(ends, "earlier map session");
    if (others > 0) text += " and has yet to answer " + counted(others, "other command");
    return {SessionFailure::DeviceBusy, text, state::kCommandTimeOut};
}

// The answer of a ready future; a broken promise counts as a missing answer.
std::shared_ptr<AsyncCommandResp> answerOf(std::future<std::shared_ptr<AsyncCommandResp>>& future) {
    try {
        return future.get();
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

void StreamingMapStorageRemoteControllerImpl::_conclude(const SessionVerdict& verdict) {
    std::string failure, map2DNote;
    {
        std::lock_guard<std::mutex> guard(_statusLock);
        if (verdict.record) _progress = *verdict.record;
        _progress.state = verdict.state;
        _state = verdict.state;
        if (!verdict.ok) {
            _lastError = verdict.failure.text;
            _report.failure = verdict.failure.failure;
            _report.offset = verdict.failure.offset;
            // The 2D upload goes first: a load that fails after it says what it left.
            _report.map3DKept = verdict.map3DKept;
            if (const std::string map2D = slam::storage::map2DUploadText(_report); !map2D.empty())
                _lastError += "; " + map2D;
            failure = _lastError;
        }
        _report.endUnconfirmed = verdict.endUnconfirmed;
        _report.linkLostBefore = verdict.linkLostBefore;
        _report.stoppedTooLate = verdict.stoppedTooLate;
        // A load that ended loaded whose 2D map is not wholly the file's says which layers are.
        if (verdict.ok && _report.map2DUpload != slam::storage::Map2DUpload::Replaced)
            map2DNote = slam::storage::map2DUploadText(_report);
    }
    if (!map2DNote.empty()) _note(map2DNote);
    if (!verdict.ok) s_log.warn("map session failed (state %u): %s", unsigned(verdict.state), failure.c_str());
    if (verdict.endUnconfirmed)
        _note(verdict.linkLostBefore == slam::storage::UnansweredAtLoss::End
                  ? "the connection to the device was lost before it confirmed the end of the session; its last status said done"
                  : "the device did not confirm the end of the session; its last status said done");
    if (verdict.stoppedTooLate != slam::storage::LateStop::None)
        _note(std::string(verdict.stoppedTooLate == slam::storage::LateStop::Cancel ? "the Cancel" : "the disconnect") +
              " came after the device had taken the whole map: it loaded it");
}

std::shared_ptr<AsyncCommandResp> StreamingMapStorageRemoteControllerImpl::_await(CommandFuture& future,
                                                                                  const CommandCall& call,
                                                                                  std::chrono::milliseconds unsentAfterStop) {
    const auto postedAt = Clock::now();
    const auto wait = std::chrono::milliseconds(_commandWaitMs.load());
    // Once out, the wait ends when the worker's does. Until then it waits
    // as long as the commands before it may hold it, the one in flight and
    // the ends queued before it later included (the controller keeps its
    // place current), and its own wait after them.
    const auto deadline = [&] {
        const int64_t dueNs = call.dueNs.load();
        if (dueNs != 0) return timeAt(dueNs);
        return std::max(postedAt, timeAt(call.place->outByNs.load())) + wait;
    };
    while (future.wait_for(kWaitSlice) != std::future_status::ready) {
        const auto now = Clock::now();
        if (now >= deadline()) return nullptr;
        if (!isCancelled()) continue;
        const auto stoppedAt = timeAt(_stopAtNs.load());
        const int64_t sentNs = call.sentAtNs.load();
        if (call.handedOverAtDisconnect && sentNs != 0 && _disconnecting.load()) return nullptr;
        const auto giveUpAt = sentNs == 0 ? stoppedAt + unsentAfterStop
                                          : std::min(std::max(stoppedAt, timeAt(sentNs)) + kStopReplyWait,
                                                     stoppedAt + kStopQueueWait);
        if (now >= giveUpAt) return nullptr;
    }
    return answerOf(future);
}

QueryOutcome StreamingMapStorageRemoteControllerImpl::_query(const char* key, const MapStorageStreamingSessionTicket& ticket,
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
    if (!link) return {};
    // After the user's stop, a reply under way is still taken for a short
    // while: a pulled chunk reaches the file, a push its verdict. A
    // disconnect or a lost link does not wait for it.
    const auto givenUp = [this] {
        const StopCause stop = _stop.load();
        if (stop == StopCause::None) return false;
        return stop != StopCause::User || Clock::now() >= timeAt(_stopAtNs.load()) + kStopReplyWait;
    };
    return link->runQuery<slam::event::remote::RemoteMessageCombinedDesc>(
        key, params, [&onReply](const CombinedReply& m, uint64_t) { return onReply(m); }, kQueryTimeoutMs, payload,
        givenUp);
}

SessionCause StreamingMapStorageRemoteControllerImpl::_queryCause(const QueryOutcome& outcome, const std::string& what) const {
    if (isCancelled()) return _stopCause();
    if (!outcome.sent || outcome.closed) return {SessionFailure::ConnectionLost, what + ": the connection to the device was lost"};
    if (outcome.lost) return {SessionFailure::NoAnswer, what + ": the device stopped answering"};
    // The device ended the query itself: with an error reply it refused it,
    // with no reply at all it gave no answer; neither is a reply to read.
    if (outcome.errorReplies > 0) return {SessionFailure::DeviceRefused, what + ": the device answered with an error"};
    if (outcome.replies == 0) return {SessionFailure::NoAnswer, what + ": the device ended the query without a reply"};
    return {SessionFailure::Other, what + ": the device's reply could not be read"};
}

std::shared_ptr<AsyncCommandResp> StreamingMapStorageRemoteControllerImpl::_begin(uint16_t kind, SessionCause& why,
                                                                                  bool& linkLost) {
    // Who ends the device session that this begin may open: the session, as
    // long as it waits for the answer; the controller, once the session gave
    // the begin up. The first to mark it decides. Either way the ticket is
    // the controller's ledger's from the moment the answer arrives.
    enum : int { kWaiting, kGivenUp, kTaken };
    auto claim = std::make_shared<std::atomic<int>>(kWaiting);
    auto call = std::make_shared<CommandCall>();
    call->handedOverAtDisconnect = true;
    CommandOptions options;
    options.replyWait = std::chrono::milliseconds(_commandWaitMs.load());
    // A begin still queued when the session stops or gives it up is never
    // sent. The controller answers every queued command before it destroys
    // this object, so `this` outlives the check.
    options.withdrawn = [this, claim] { return claim->load() == kGivenUp || isCancelled(); };
    options.onSent = [call](Clock::time_point due) {
        call->sentAtNs = Clock::now().time_since_epoch().count();
        call->dueNs = due.time_since_epoch().count();
    };
    options.place = call->place;
    // Given up by the session, it is still awaited while the link stays, so
    // that its answer can be ended.
    options.givenUp = [claim](bool stopping) { return stopping && claim->load() == kGivenUp; };
    options.opensSession = true;
    options.sessionTaken = [claim](const AsyncCommandResp& answer) {
        int expected = kWaiting;
        if (claim->compare_exchange_strong(expected, kTaken)) return true;
        if (answer.session) s_log.info("ending the device session of a begin command that was given up on");
        return false;
    };
    CommandFuture future = _owner->postAsyncCommandWith(kind == kSave ? kBeginSave : kBeginLoad, nullptr, std::move(options));
    // Not yet out at a stop: it never goes (withdrawn), so nothing to wait for.
    std::shared_ptr<AsyncCommandResp> begin = _await(future, *call, std::chrono::milliseconds(0));
    int expected = kWaiting;
    // A link lost before the device answered says so, whichever thread saw the loss first.
    const auto lostBeforeAnswer = [&] {
        if (_stop.load() != StopCause::LinkLost) return false;
        why = lostBeginCause();
        linkLost = true;
        return true;
    };
    if (!begin && claim->compare_exchange_strong(expected, kGivenUp)) {
        if (lostBeforeAnswer()) return nullptr;
        if (isCancelled()) why = _stopCause();
        // Never sent: the device was not asked; it is still busy with what went before.
        else if (call->sentAtNs.load() == 0) why = heldBeginCause(*call->place);
        else why = {SessionFailure::NoAnswer, "the device did not answer the begin command"};
        why.state = state::kCommandTimeOut;
        return nullptr;
    }
    // The worker took the answer as the wait gave up: it is the session's, as
    // if it had come in time, however late the worker hands it over (it
    // always does, right after it took it), so that its session is ended.
    if (!begin && future.wait_for(kCommandWait) == std::future_status::ready) begin = answerOf(future);
    if (!begin) {
        why = {SessionFailure::NoAnswer, "the device did not answer the begin command", state::kCommandTimeOut};
        return nullptr;
    }
    if (begin->resultCode != 0) {
        // Withdrawn at a stop, or left unanswered by the worker as the controller stops.
        const bool byTheStop = begin->resultCode == command_result::kCancelled || begin->resultCode == command_result::kNoReply;
        // A link that went under the begin is lost, whether or not its loss has reached the session yet.
        const bool stopped = isCancelled() && byTheStop;
        if (!stopped && !begin->linkWent) why = beginRefusalOf(*begin);
        else if (stopped && !lostBeforeAnswer()) {
            why = _stopCause();
            why.state = state::kCommandTimeOut;
        } else if (!stopped) {
            why = lostBeginCause();
            linkLost = true;
        }
        return nullptr;
    }
    if (begin->payload.size() < kTicketBytes) {
        why = {SessionFailure::Other, "the device's begin reply is too short"};
        return nullptr;
    }
    return begin;
}

namespace {
// The device's answer to an end as the verdict reads it; the controller's own codes are none.
EndReply endReplyOf(const AsyncCommandResp* end) {
    EndReply reply;
    reply.code = end ? end->resultCode : command_result::kNoReply;
    reply.linkLost = end && end->linkWent && !end->deviceAnswered;
    const bool controllersOwn = reply.code == command_result::kNoReply || reply.code == command_result::kNotConnected ||
                                reply.code == command_result::kCancelled;
    if (!end || controllersOwn) reply.kind = EndReply::Kind::None;
    else if (reply.code != 0) reply.kind = EndReply::Kind::Refused;
    else if (end->payload.size() < sizeof(slam::storage::SessionProgress)) reply.kind = EndReply::Kind::TooShort;
    else {
        reply.kind = EndReply::Kind::Answered;
        reply.record = progressFrom(end->payload.data());
    }
    return reply;
}

// An end the device has not answered: it may still answer on the link it
// went out on after the worker's wait ran out, or, once a link went before
// its answer, on the next link to that device, where the end is sent again.
bool mayStillBeAnswered(const AsyncCommandResp* end) {
    return end && !end->deviceAnswered && (end->resultCode == command_result::kNoReply || end->linkWent);
}

// Whether a late end's verdict tells the user something the first did not.
bool tellsOtherwise(const SessionVerdict& given, const SessionVerdict& late) {
    return given.ok != late.ok || given.failure.failure != late.failure.failure ||
           given.endUnconfirmed != late.endUnconfirmed || given.stoppedTooLate != late.stoppedTooLate ||
           given.map3DKept != late.map3DKept;
}
}  // namespace

EndReply StreamingMapStorageRemoteControllerImpl::_end(const AsyncCommandResp& begin, UnheardEnd& late) {
    auto call = std::make_shared<CommandCall>();
    auto afterWait = std::make_shared<AnswerAfterWait>();
    CommandOptions options;
    options.sendOnStop = true;
    // A device session is never left open: an end the device did not answer
    // before its link went goes out again at the next link to the device.
    options.endsSession = begin.session;
    options.replyWait = std::chrono::milliseconds(_commandWaitMs.load());
    options.onSent = [call](Clock::time_point due) {
        call->sentAtNs = Clock::now().time_since_epoch().count();
        call->dueNs = due.time_since_epoch().count();
    };
    // The worker awaits it the whole command wait, also after the session
    // gave it up at a Cancel, so that its answer still ends the ledger's
    // entry; while the controller stops, only as long as the session does.
    options.givenUp = [call](bool stopping) { return stopping && !call->awaited.load(); };
    options.onLateAnswer = [afterWait](std::shared_ptr<AsyncCommandResp> answer) { afterWait->put(std::move(answer)); };
    CommandFuture future = _owner->postAsyncCommandWith(kEndSession, &begin.payload, std::move(options));
    _deviceFinishing = true;
    const std::shared_ptr<AsyncCommandResp> end = _await(future, *call, kStopQueueWait);
    call->awaited = false;
    // Finishing until the session has ended, unless stopped: set before the
    // flag clears, so that no reader sees the blocks again meanwhile.
    if (!isCancelled()) _stage = SessionStage::Finishing;
    _deviceFinishing = false;
    // Unheard so far: the worker's answer is still to come, or it had none
    // either and the device may answer after all waits, on the same link.
    if (!end && future.valid()) late = {std::move(future), std::move(afterWait)};
    else if (mayStillBeAnswered(end.get())) late = {CommandFuture(), std::move(afterWait)};
    return endReplyOf(end.get());
}

void StreamingMapStorageRemoteControllerImpl::_watchLateEnd(UnheardEnd end, const TransferFacts& facts,
                                                           const SessionVerdict& given) {
    std::lock_guard<std::mutex> guard(_statusLock);
    _lateEnd = std::make_unique<LateEnd>(LateEnd{std::move(end), facts, given, _serial.load(), _onDone});
}

bool StreamingMapStorageRemoteControllerImpl::takeLateEnd() {
    // Held through the correction: a session that starts meanwhile would have
    // its report overwritten by the last one's words. Tried only, as this runs
    // on the status thread; the next pass takes the answer then.
    std::unique_lock<std::mutex> session(_sessionLock, std::try_to_lock);
    if (!session.owns_lock()) return false;
    std::unique_ptr<LateEnd> late;
    std::shared_ptr<AsyncCommandResp> answer;
    {
        std::lock_guard<std::mutex> guard(_statusLock);
        // Its session's completion runs first.
        if (!_lateEnd || _phase.load() != Phase::Ended) return false;
        UnheardEnd& unheard = _lateEnd->end;
        if (unheard.worker.valid()) {
            if (unheard.worker.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
            answer = answerOf(unheard.worker);
            if (endReplyOf(answer.get()).kind == EndReply::Kind::None) {
                const bool mayCome = mayStillBeAnswered(answer.get());
                answer = nullptr;
                if (!mayCome) {
                    late = std::move(_lateEnd);  // released outside the lock
                    return false;
                }
            }
        }
        if (!answer) answer = unheard.afterWait->take();
        if (!answer) return false;
        late = std::move(_lateEnd);
    }
    const EndReply end = endReplyOf(answer.get());
    if (end.kind == EndReply::Kind::None) return false;
    const SessionVerdict verdict = endVerdict(late->facts, end);
    const bool save = late->facts.kind == kSave;
    s_log.info("the device answered the end of the map session late (code %d)", int(end.code));
    // A failed save's file is gone: nothing it says changes that.
    if ((save && !late->given.ok) || !tellsOtherwise(late->given, verdict)) return false;
    // The end sent again after a lost link, refused: the device no longer
    // knew the session, having ended it on the first end before the link
    // went. What it did then is as unknown as before.
    if (end.kind == EndReply::Kind::Refused && late->given.linkLostBefore == slam::storage::UnansweredAtLoss::End)
        return false;
    if (late->serial != _serial.load()) {
        s_log.warn("a late end answer came after the next session began: %s", verdict.ok ? "done" : verdict.failure.text.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(_statusLock);
        _lastError.clear();
        _report.failure = SessionFailure::None;
        _report.offset = 0;
        _report.map3DKept = false;
        _report.lateEndAnswer = true;
    }
    _conclude(verdict);
    session.unlock();
    if (late->onDone) {
        try {
            late->onDone(verdict.ok);
        } catch (...) {
            // The completion's failure is its own.
        }
    }
    return true;
}

void StreamingMapStorageRemoteControllerImpl::_sessionProc() {
    const uint16_t kind = _kind;
    const std::shared_ptr<StreamingMapStorageIO> io = _io;
    auto closeStorage = [&io] {
        if (io) io->close();
    };
    if (kind != kSave && kind != kLoad) {
        closeStorage();
        _conclude(failedVerdict({SessionFailure::Other, "unknown session kind " + std::to_string(kind), state::kCommandFailed}));
        return;
    }
    if (!io) {
        _conclude(failedVerdict({SessionFailure::Other, "the session has no storage"}));
        return;
    }
    // A load checks the file's frame first, so a cut file never reaches the
    // device and its map stays as it is. (A 2D map section that cannot be
    // read is no reason: the blocks are framed on their own.)
    if (kind == kLoad) {
        if (const auto fault = io->checkLayout()) {
            closeStorage();
            _conclude(failedVerdict(readCauseOf(fault, "")));
            return;
        }
    }
    SessionCause refused;
    bool beginLinkLost = false;
    const std::shared_ptr<AsyncCommandResp> begin = _begin(kind, refused, beginLinkLost);
    if (!begin) {
        closeStorage();
        SessionVerdict verdict = failedVerdict(refused);
        if (beginLinkLost) verdict.linkLostBefore = slam::storage::UnansweredAtLoss::Begin;
        _conclude(verdict);
        return;
    }
    MapStorageStreamingSessionTicket ticket;
    std::memcpy(ticket.bytes.data(), begin->payload.data(), ticket.bytes.size());
    // The ticket goes to the state file before anything moves, so that a
    // kill from then on leaves the device's session to the next start; a
    // stop ends the wait at once (the end goes out all the same).
    _owner->awaitOpenSessionsKept([this] { return isCancelled(); });

    TransferFacts facts;
    facts.kind = kind;
    try {
        // Stopped while the begin was answered: nothing moves, the device's session is only ended.
        if (isCancelled()) facts.cause = _stopCause();
        else if (kind == kSave) _savingSessionProc(ticket, facts);
        else _loadingSessionProc(ticket, facts);
    } catch (const std::exception& e) {
        facts.cause = {SessionFailure::Other, std::string("the transfer failed: ") + e.what()};
        facts.fileWhole = false;
    } catch (...) {
        facts.cause = {SessionFailure::Other, "the transfer failed"};
        facts.fileWhole = false;
    }
    closeStorage();
    UnheardEnd late;
    EndReply end = _end(*begin, late);
    // An answered end leaves the state file before the session reports, so
    // that the file is right when a save completes; not after a stop.
    if (end.kind != EndReply::Kind::None) _owner->awaitOpenSessionsKept([this] { return isCancelled(); });
    facts.stop = _stop.load();
    // Given up at the loss before the worker said so: the link went all the same.
    if (end.kind == EndReply::Kind::None && facts.stop == StopCause::LinkLost) end.linkLost = true;
    const SessionVerdict verdict = endVerdict(facts, end);
    _conclude(verdict);
    if (late.valid()) _watchLateEnd(std::move(late), facts, verdict);
}

void StreamingMapStorageRemoteControllerImpl::_savingSessionProc(const MapStorageStreamingSessionTicket& ticket,
                                                                 TransferFacts& facts) {
    std::string why;
    _stage = SessionStage::Map2D;
    if (!_saveLocalMapSection(why)) {
        facts.cause = {SessionFailure::FileWriteFailed, why};
        facts.fileWhole = false;
        return;
    }
    if (isCancelled()) {
        facts.cause = _stopCause();
        return;
    }
    _stage = SessionStage::Blocks;
    slam::storage::BlockFraming framing;
    RemoteMapStoragePullResp resp;
    while (true) {
        // Zeroed for every query; the chunk buffer keeps its capacity from pass to pass.
        resp.status = {};
        resp.blockCount = 0;
        resp.data.clear();
        const QueryOutcome outcome = _query(kPullKey, ticket, nullptr, [&](const CombinedReply& m) {
            return dispatchCombined(_pullHandlers, m.timestamp(), m.body(), m.bodySize(), resp);
        });
        if (!outcome.accepted) {
            facts.cause = _queryCause(outcome, "the device did not deliver the map blocks");
            // The device may have handed over blocks that never reached the file.
            facts.fileWhole = false;
            return;
        }
        if (!resp.data.empty()) {
            framing.feed(resp.data);
            if (!_io->write(resp.data.data(), resp.data.size())) {
                facts.cause = {SessionFailure::FileWriteFailed, "failed to write map file"};
                facts.fileWhole = false;
                return;
            }
        }
        setProgress(resp.status);
        facts.lastStatus = resp.status.state;
        if (resp.status.state != state::kRunning || resp.data.empty() || resp.blockCount == 0) break;
        if (isCancelled()) {
            // Every block pulled so far is in the file; whether that is the
            // whole map, the device's end says.
            facts.cause = _stopCause();
            break;
        }
    }
    if (!framing.atBoundary()) {
        facts.fileWhole = false;
        if (!facts.cause) facts.cause = {SessionFailure::Other, "the device's map blocks end inside a block"};
    }
    if (!facts.cause && facts.lastStatus > state::kDone)
        facts.cause = {SessionFailure::DeviceFailed, "the device reported state " + std::to_string(facts.lastStatus)};
}

void StreamingMapStorageRemoteControllerImpl::_loadingSessionProc(const MapStorageStreamingSessionTicket& ticket,
                                                                  TransferFacts& facts) {
    // A file that changed on disk or failed to read after its check: the
    // blocks pushed so far are no whole map, and the end that follows tells
    // the device so.
    const auto failRead = [this, &facts](const std::string& what) { facts.cause = readCauseOf(_io->readFault(), what); };
    std::string why;
    _stage = SessionStage::Map2D;
    if (!_loadLocalMapSection(why)) {
        failRead(why);
        return;
    }
    if (isCancelled()) {
        facts.cause = _stopCause();
        return;
    }
    _stage = SessionStage::Blocks;
    // One batch is read ahead of the one pushed, so a push knows whether it
    // carries the last block.
    const auto fill = [this](std::vector<uint8_t>& batch) {
        batch.assign(8, 0);
        uint32_t count = 0;
        while (batch.size() < kPushBatchBytes && _io->appendBlock(batch)) ++count;
        return count;
    };
    std::vector<uint8_t> batch, next;
    uint32_t count = fill(batch);
    while (true) {
        if (_io->readFault()) {
            failRead("the map file could not be read to its end");
            return;
        }
        if (count == 0) {
            facts.allSent = true;
            return;
        }
        const uint64_t bytes = batch.size() - 8;
        if (bytes > std::numeric_limits<uint32_t>::max()) {
            facts.cause = {SessionFailure::Other, "a map block is too large to send"};
            return;
        }
        const uint32_t bytes32 = static_cast<uint32_t>(bytes);
        std::memcpy(batch.data(), &count, 4);
        std::memcpy(batch.data() + 4, &bytes32, 4);
        const uint32_t nextCount = fill(next);
        const bool last = nextCount == 0 && !_io->readFault();

        RemoteMapStoragePushResp resp;
        const QueryOutcome outcome = _query(kPushKey, ticket, &batch, [&](const CombinedReply& m) {
            return dispatchCombined(_pushHandlers, m.timestamp(), m.body(), m.bodySize(), resp) && resp.result == 0;
        });
        // Once the last batch is out, the device may have the whole map, answered or not.
        if (last && outcome.sent) facts.allSent = true;
        if (!outcome.accepted) {
            facts.cause = resp.result != 0 ? SessionCause{SessionFailure::DeviceRefused,
                                                          "the device did not accept the map blocks (result " +
                                                              std::to_string(resp.result) + ")"}
                                           : _queryCause(outcome, "the device did not take a push of map blocks");
            return;
        }
        setProgress(resp.status);
        facts.lastStatus = resp.status.state;
        if (resp.status.state > state::kDone) {
            facts.cause = {SessionFailure::DeviceFailed, "the device reported state " + std::to_string(facts.lastStatus)};
            return;
        }
        if (resp.status.state != state::kRunning) return;
        if (isCancelled()) {
            facts.cause = _stopCause();
            return;
        }
        batch.swap(next);
        count = nextCount;
    }
}

}  // namespace qz::varnelcore::tools::remote

#pragma once
// The map storage controller: one save or load session at a time, on a
// thread of its own, fed with the controller's connection.
//
// This class owns the session's life: start, cancel, join, the progress
// record, the completion and switching the controller's high-rate data off
// for the session's length. What a session does on its thread is the session
// body, given at construction or with setSessionBody(); it reports through
// setState()/setProgress() and polls isCancelled() between steps. The
// device's save and load procedure is deviceSessionBody() (the controller
// installs it): begin command, map section, pull or push passes with the
// session ticket, end command.
//
// A session finishes on its own thread: once the body is over, that thread
// commits or discards the storage, switches the high-rate data back on,
// clears the active flag and runs the completion. So a session ends whether
// or not the controller is connected, and a caller that sees it inactive
// never waits for the disk or the device.
//
// The device's session, once its begin was answered with a ticket, is in
// the controller's ledger (SessionLedger.h) until the device answers its end.
// The session awaits the ledger's state file (Controller::awaitOpenSessionsKept)
// after the begin, before anything moves, and after an answered end, before
// it reports; a stop ends either wait at once.
// The session ends it by one routine, _end: it sends the end command
// whatever happened (a stop, a failure, a disconnect: the command worker
// sends it also while the controller stops; an end whose link went before
// the device answered: the controller sends it again at the next link to
// that device), awaits the device's reply and hands it, with what this
// side saw, to endVerdict (SessionVerdict.h), which decides; _conclude is the
// one place that sets the verdict. The device's state decides what the
// device did; this side's cause, recorded where it happened (a stop and its
// reason, the link, the device's silence or refusal, the file), words a
// failure. The cancel flag only ends loops and waits.
//
// Waits: with nobody stopping, the begin and the end wait for the device up
// to kCommandWait once they went out, until the deadline the command worker
// gave them (which their queries carry to the device as their time-out); a
// begin queued behind other commands (the one in flight, the ends of earlier
// sessions, which go out together) waits for them too, as long as the worker
// may await them. After a
// stop, a begin in flight is awaited kStopReplyWait past the stop (at a
// disconnect not at all: the controller keeps its link open for the answer
// and ends the session it opens), an end kStopReplyWait past its going out
// and at most kStopQueueWait past the stop.
// The worker awaits an end the whole kCommandWait whenever the session
// stops waiting, but for a disconnect, so that the ledger learns its answer
// and the next begin goes after it; an answer that comes after the
// session's words, the worker's wait too, corrects them when it tells
// otherwise (takeLateEnd).
// A begin answered after the session gave it up is ended by the controller
// when its answer comes; one whose answer the worker took before that is
// the session's, however late the worker hands it over.
//
// Lock order: the session mutex (held through start and stop, including the
// join), then the controller's locks taken by setHighRateEventsDisabled; the
// status mutex is a leaf. The session thread takes neither of the first two
// for itself, so joining it cannot deadlock.
#include "remote/connection/ConnectionBlob.h"
#include "remote/controller/AsyncCommand.h"
#include "remote/controller/CommandPortSetting.h"
#include "remote/controller/DeviceCommand.h"
#include "remote/controller/SessionVerdict.h"
#include "remote/fetcher/CombinedDispatch.h"
#include "storage/StreamingMapStorageRemoteController.h"

#include "norg/core/io/IStream.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qz::varnelcore::tools::remote {

class Controller;

// What one pull query brings: the device's progress and the next chunk of blocks.
struct RemoteMapStoragePullResp {
    slam::storage::SessionProgress status;
    uint32_t blockCount = 0;
    std::vector<uint8_t> data;
};

// What one push query brings: the device's verdict on the batch (0 = accepted) and its progress.
struct RemoteMapStoragePushResp {
    uint32_t result = 0;
    slam::storage::SessionProgress status;
};

class StreamingMapStorageRemoteControllerImpl : public slam::storage::StreamingMapStorageRemoteController {
public:
    using SessionProgress = slam::storage::SessionProgress;
    using SessionStage = slam::storage::SessionStage;
    using StreamingMapStorageIO = slam::storage::StreamingMapStorageIO;
    using SessionBody = std::function<void(StreamingMapStorageRemoteControllerImpl&)>;
    using CombinedReply = RemoteMessage<slam::event::remote::RemoteMessageCombinedDesc>;
    // One pull or push query (key, "session_ticket" attachment, payload or
    // null); every reply goes to onReply, the result is the last reply's
    // outcome (not accepted without a reply). The default runs it on the connection.
    using QueryTransport = std::function<QueryOutcome(const char* key, const QueryAttachment& params,
                                              const std::vector<uint8_t>* payload,
                                              const std::function<bool(const CombinedReply&)>& onReply)>;

    static constexpr uint64_t kBeginSave = 0x2000;
    static constexpr uint64_t kBeginLoad = 0x2001;
    static constexpr uint64_t kEndSession = 0x2002;
    // How long the begin and the end may take while nobody stops (the
    // time-out their queries carry too): a device that loads a large map
    // takes its time to answer the end.
    static constexpr std::chrono::milliseconds kCommandWait = kSessionCommandWait;
    static constexpr unsigned kQueryTimeoutMs = 30000;
    // After a stop (a Cancel, a disconnect, a quit): how long a command's
    // reply is awaited once it went out (a begin in flight: once the stop
    // came), and how long past the stop an end may wait to go out at all.
    static constexpr std::chrono::milliseconds kStopReplyWait{1000};
    static constexpr std::chrono::milliseconds kStopQueueWait{2000};
    static constexpr size_t kPushBatchBytes = 65536;

    // The device's save and load procedure, the body the controller installs.
    static SessionBody deviceSessionBody();

    // owner: the controller that creates and outlives this object. An empty
    // body: sessions end at once with state 253 (no session procedure).
    explicit StreamingMapStorageRemoteControllerImpl(Controller* owner, SessionBody body = {});
    ~StreamingMapStorageRemoteControllerImpl() override;
    StreamingMapStorageRemoteControllerImpl(const StreamingMapStorageRemoteControllerImpl&) = delete;
    StreamingMapStorageRemoteControllerImpl& operator=(const StreamingMapStorageRemoteControllerImpl&) = delete;

    // StreamingMapStorageRemoteController. startSession throws std::system_error
    // when the session thread cannot be created (nothing is left started).
    bool startSession(uint16_t kind, std::shared_ptr<StreamingMapStorageIO> io, std::function<void(bool)> onDone) override;
    bool isSessionActive() override {
        const Phase p = _phase.load();
        return p == Phase::Running || p == Phase::Finishing;
    }
    // Cancels the session and waits until it has finished (storage committed
    // or discarded, completion run). Throws std::errc::resource_deadlock_would_occur
    // when called from the session thread.
    void stopSession() override;
    // Sets the cancel flag only (the user's stop); the session's waits end
    // within a slice and it finishes on its own thread.
    void cancelSession() override;
    // While the device is awaited on the end of a session nobody stopped.
    bool isDeviceFinishing() const override { return _deviceFinishing.load() && !isCancelled(); }
    SessionStage getStage() const override { return isDeviceFinishing() ? SessionStage::Finishing : _stage.load(); }
    // Joins a session thread that has ended (nothing else: a finished session
    // has already run its completion). Never cancels and never waits: when
    // another thread holds the session mutex it leaves the join to a later
    // call. True when it joined one.
    bool stopFinishedSession();
    // The end of the last session, answered after the session gave its
    // words: when the answer tells otherwise, the report is corrected
    // (SessionReport::lateEndAnswer) and the completion runs once more with
    // the corrected outcome. On the controller's status thread; true when it corrected.
    bool takeLateEnd();
    uint16_t getSessionKind() override { return _kind.load(); }
    SessionProgress getProgress() override;

    // The controller hands over its connection at connect and takes it back
    // at disconnect, failed connect and a lost link (`why`). Taking it back
    // stops a session that still uses it (waiting for it: the device's end
    // and verdict, within the waits after a stop); one that only finishes
    // (commit, completion) goes on alone and leaves the high-rate data to the
    // controller, which declares it anew with its next connection.
    void attachConnection(std::shared_ptr<ConnectionBlob> connection);
    void detachConnection(StopCause why = StopCause::Disconnect);
    // Records why a session under way is about to stop, before the controller
    // cancels the commands it has queued, so that a begin cancelled there
    // reads as that cause. detachConnection then stops and joins it.
    void noteStopCause(StopCause why);
    // Used by the next session.
    void setSessionBody(SessionBody body);
    // Replaces how pull and push queries travel (tests); empty restores the connection.
    void setQueryTransport(QueryTransport transport);
    // How long the begin and end commands may take, on the wire and here (kCommandWait unless a test shortens it).
    void setCommandWait(std::chrono::milliseconds wait) { _commandWaitMs = wait.count(); }
    std::chrono::milliseconds commandWait() const { return std::chrono::milliseconds(_commandWaitMs.load()); }
    // Why the last session failed, in technical words (also logged); after a
    // success, what it left out ("saved without 2D map: ...", entries or
    // layers left out), else "".
    std::string lastError() const override;
    // The same as codes the map manager words for the user.
    slam::storage::SessionReport report() const override;

    // The device's command port, where the map section fetches and uploads the
    // 2D composite map (on the host of the controller's first endpoint; with
    // no connected endpoint, nowhere). 0: no command port, the map section
    // holds no map and a load uploads none. A new controller starts with the
    // one VARNEL_COMMAND_PORT names, else kDefaultCommandPort; one it names
    // for a single device goes with that device only (CommandPortSetting.h).
    static constexpr uint16_t kDefaultCommandPort = 1445;
    static constexpr int kCommandConnectWaitMs = 10000;
    // For every device from now on.
    void setCommandPort(uint16_t port) {
        _commandPortOfDeviceSet = false;
        _commandPort = port;
    }
    uint16_t commandPort() const { return _commandPort.load(); }
    // The port the connected device is asked at.
    uint16_t commandPortOfConnectedDevice() const;
    // The state byte, read without a lock (the controller's status thread polls it).
    uint8_t sessionState() const { return _state.load(); }

    // For the session body, on the session thread.
    Controller* owner() const { return _owner; }
    std::shared_ptr<ConnectionBlob> connection() const;
    const std::shared_ptr<StreamingMapStorageIO>& sessionIO() const { return _io; }
    bool isCancelled() const { return _stop.load() != StopCause::None; }
    void setState(uint8_t state);
    void setProgress(const SessionProgress& progress);

protected:
    void init();
    // The device procedure, on the session thread. The transfers record in
    // `facts` what they saw as they go (so that a throw keeps it).
    void _sessionProc();
    void _savingSessionProc(const slam::storage::MapStorageStreamingSessionTicket& ticket, TransferFacts& facts);
    void _loadingSessionProc(const slam::storage::MapStorageStreamingSessionTicket& ticket, TransferFacts& facts);
    bool _saveLocalMapSection(std::string& errorText);
    bool _loadLocalMapSection(std::string& errorText);
    // The device's composite map, written into `out`; false (with the reason
    // in `why`, the problem's code in `problem` and, when the command port
    // could not be connected, what failed in `connectFailure`) when there is
    // none to write.
    bool _writeDeviceCompositeMap(norg::system::io::IStream& out, std::string& why,
                                  slam::storage::Map2DProblem& problem, zenoh::OpenFailure& connectFailure);
    // Parses the map section (once) and uploads it; false (with the reason,
    // as above) when it cannot be read, the device could not be reached or
    // refused the upload as a whole.
    bool _uploadDeviceCompositeMap(const std::vector<uint8_t>& mapBytes, std::string& why,
                                   slam::storage::Map2DProblem& problem, zenoh::OpenFailure& connectFailure);
    // The connected device's host; none when no device is connected, which
    // stops the session as a lost link.
    std::optional<std::string> _deviceHost();
    // The command port the connected device is asked at; `hostUnresolved`:
    // the default one only because the HOST VARNEL_COMMAND_PORT names for one
    // device does not resolve (the device was reached at its Zenoh port).
    struct AskedPort {
        uint16_t port = 0;
        bool hostUnresolved = false;
    };
    AskedPort _askedPort() const;
    // What a 2D map failure at that port says before its reason: the setting,
    // when it is why the device was asked there.
    std::string _askedPortWords(const AskedPort& asked) const;
    // Adds to the text lastError() shows after a session that succeeded (and logs it).
    void _note(const std::string& text);
    // What the 2D map of this session lacks, for report().
    void _noteMap2D(slam::storage::Map2DProblem problem, const AskedPort& asked, zenoh::OpenFailure connectFailure);
    void _noteLeftOut(std::vector<std::string> entries);
    void _setState(uint8_t state) { setState(state); }
    // The session's verdict: its state (or the device's final record), what
    // the user is told, the log. The one place a session's outcome is set.
    void _conclude(const SessionVerdict& verdict);

private:
    // Where the session thread is: Running (the body), Finishing (commit or
    // discard), Completing (inactive, running the completion), Ended.
    enum class Phase : uint8_t { Idle, Running, Finishing, Completing, Ended };
    using CommandFuture = std::future<std::shared_ptr<AsyncCommandResp>>;
    struct CommandCall;
    struct AnswerAfterWait;
    // An end whose answer the session did not hear: the worker's answer to
    // come (none when the worker gave up too), and the device's should it
    // come after the worker's wait.
    struct UnheardEnd {
        CommandFuture worker;
        std::shared_ptr<AnswerAfterWait> afterWait;
        bool valid() const { return afterWait != nullptr; }
    };
    // Asks the session to stop (the first cause is kept).
    void _requestStop(StopCause why);
    SessionCause _stopCause() const { return stopCauseOf(_stop.load(), _kind.load()); }
    void _cancelAndJoinLocked(StopCause why);
    void _sessionThread(SessionBody body);
    // On the session thread, after the body: commit or discard, high-rate
    // data back, the active flag cleared, then the completion.
    void _finish();
    // The begin command: its answer when it opened a device session that is
    // this session's to go on with; else null, with the cause in `why`.
    // `linkLost`: the link went before the device answered it.
    std::shared_ptr<AsyncCommandResp> _begin(uint16_t kind, SessionCause& why, bool& linkLost);
    // Ends the device's session that `begin` opened (its whole reply goes
    // back) and brings the device's reply; when none came in the session's
    // wait, the answer still to come in `late`.
    EndReply _end(const AsyncCommandResp& begin, UnheardEnd& late);
    // Keeps an end whose answer may still come, to correct `given` when it does.
    void _watchLateEnd(UnheardEnd end, const TransferFacts& facts, const SessionVerdict& given);
    // Waits for a command's answer: until it comes, the command wait runs
    // out, or after a stop as the waits above say (`unsentAfterStop`: how
    // long past the stop a command not yet out is waited for). Null when none came.
    std::shared_ptr<AsyncCommandResp> _await(CommandFuture& future, const CommandCall& call,
                                             std::chrono::milliseconds unsentAfterStop);
    QueryOutcome _query(const char* key, const slam::storage::MapStorageStreamingSessionTicket& ticket,
                        const std::vector<uint8_t>* payload, const std::function<bool(const CombinedReply&)>& onReply);
    // Why a pull or push query failed: the stop's cause, the link, the
    // device's silence or refusal, or a reply that could not be read.
    SessionCause _queryCause(const QueryOutcome& outcome, const std::string& what) const;

    Controller* const _owner;
    SessionBody _body;  // guarded by _sessionLock
    std::shared_ptr<ConnectionBlob> _connection;  // guarded by _statusLock
    std::thread _thread;                          // guarded by _sessionLock
    std::atomic<Phase> _phase{Phase::Idle};
    std::atomic<StopCause> _stop{StopCause::None};  // the cancel flag, with its cause
    std::atomic<int64_t> _stopAtNs{0};               // steady clock, when _stop was set
    std::atomic<bool> _disconnecting{false};         // a disconnect asked the stop, first or after another cause
    std::atomic<bool> _deviceFinishing{false};
    std::atomic<SessionStage> _stage{SessionStage::Starting};
    std::mutex _handOffLock;  // orders a detach against switching the high-rate data back on
    bool _detached = false;   // guarded by _handOffLock
    std::atomic<uint8_t> _state{0};  // mirrors _progress.state
    std::atomic<uint16_t> _kind{0};
    mutable std::mutex _statusLock;
    std::mutex _sessionLock;
    std::shared_ptr<StreamingMapStorageIO> _io;  // kept after the session until the next start
    SessionProgress _progress;                   // guarded by _statusLock
    std::function<void(bool)> _onDone;           // set before the session thread starts, run by it
    std::string _lastError;                      // guarded by _statusLock
    slam::storage::SessionReport _report;        // guarded by _statusLock
    QueryTransport _transport;                   // guarded by _statusLock
    std::atomic<int64_t> _commandWaitMs{kCommandWait.count()};
    std::atomic<uint16_t> _commandPort{commandPortFromEnvironment(kDefaultCommandPort)};
    const std::optional<CommandPortOfDeviceSetting> _commandPortOfDevice =
        commandPortOfDeviceFromEnvironment(kDefaultCommandPort);
    // What its HOST resolves to, looked up once, when a session first asks:
    // a name's lookup takes the resolver's time, which the thread that
    // creates the controller (the program's start) never waits for.
    mutable std::once_flag _commandPortOfDeviceLookedUp;
    mutable std::vector<std::string> _commandPortOfDeviceAddresses;  // set once, under the flag
    std::atomic<bool> _commandPortOfDeviceSet{_commandPortOfDevice.has_value()};
    // The end of the last session, answered later than its words.
    struct LateEnd {
        UnheardEnd end;
        TransferFacts facts;
        SessionVerdict given;
        uint64_t serial = 0;
        std::function<void(bool)> onDone;
    };
    std::unique_ptr<LateEnd> _lateEnd;  // guarded by _statusLock
    std::atomic<uint64_t> _serial{0};   // sessions started
    HandlerTable<RemoteMapStoragePullResp> _pullHandlers;  // filled once by init
    HandlerTable<RemoteMapStoragePushResp> _pushHandlers;
};

}  // namespace qz::varnelcore::tools::remote

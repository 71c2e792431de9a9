#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"

#include "remote/controller/Controller.h"
#include "remote/controller/ThreadName.h"

#include <system_error>

namespace qz::varnelcore::tools::remote {

namespace state = slam::storage::session_state;

namespace {
// A controller made without a session body (tests of the session's shell):
// a session ends at once as a failed command.
void noSessionProcedure(StreamingMapStorageRemoteControllerImpl& controller) {
    if (controller.sessionIO()) controller.sessionIO()->close();
    controller.setState(state::kCommandFailed);
}
}  // namespace

StreamingMapStorageRemoteControllerImpl::StreamingMapStorageRemoteControllerImpl(Controller* owner, SessionBody body)
    : _owner(owner), _body(body ? std::move(body) : SessionBody(noSessionProcedure)) {
    init();
}

// The owner detaches (and so stops any session) before destroying this; a
// session still running is cancelled and joined here, since a joinable
// thread would otherwise end the process.
StreamingMapStorageRemoteControllerImpl::~StreamingMapStorageRemoteControllerImpl() {
    std::lock_guard<std::mutex> guard(_sessionLock);
    _cancelAndJoinLocked(StopCause::Disconnect);
}

void StreamingMapStorageRemoteControllerImpl::setSessionBody(SessionBody body) {
    std::lock_guard<std::mutex> guard(_sessionLock);
    _body = body ? std::move(body) : SessionBody(noSessionProcedure);
}

bool StreamingMapStorageRemoteControllerImpl::startSession(uint16_t kind, std::shared_ptr<StreamingMapStorageIO> io,
                                                           std::function<void(bool)> onDone) {
    std::lock_guard<std::mutex> guard(_sessionLock);
    // An active session is stopped (its completion runs); one that has
    // finished by itself is past its completion and only joined.
    _cancelAndJoinLocked(StopCause::User);
    _owner->setHighRateEventsDisabled(true);

    _onDone = std::move(onDone);
    ++_serial;
    _stopAtNs = 0;
    _stop = StopCause::None;
    _disconnecting = false;
    _deviceFinishing = false;
    _stage = SessionStage::Starting;
    _kind = kind;
    _io = std::move(io);
    {
        std::lock_guard<std::mutex> handOff(_handOffLock);
        _detached = false;
    }
    {
        std::lock_guard<std::mutex> status(_statusLock);
        _lastError.clear();
        _report = {};
    }
    setProgress(SessionProgress{});
    setState(state::kRunning);
    _phase = Phase::Running;
    try {
        _thread = std::thread([this, body = _body] { _sessionThread(body); });
    } catch (...) {
        _phase = Phase::Idle;
        _onDone = nullptr;
        setState(state::kIdle);
        _owner->setHighRateEventsDisabled(false);
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start the map storage session");
    }
    return true;
}

void StreamingMapStorageRemoteControllerImpl::_sessionThread(SessionBody body) {
    nameThisThread("vr-storage");
    try {
        body(*this);
    } catch (const std::exception& e) {
        // A body that fails without a verdict has failed.
        if (sessionState() == state::kRunning) _conclude(failedVerdict({slam::storage::SessionFailure::Other, e.what()}));
    } catch (...) {
        if (sessionState() == state::kRunning)
            _conclude(failedVerdict({slam::storage::SessionFailure::Other, "the session failed"}));
    }
    _phase = Phase::Finishing;
    _finish();
    _phase = Phase::Ended;
}

void StreamingMapStorageRemoteControllerImpl::_finish() {
    bool ok = sessionState() == state::kDone;
    if (_io) {
        if (ok && !_io->commit()) {
            // The device gave everything, but the file could not take it (a
            // folder in its place, a full disk): the session failed.
            ok = false;
            _conclude(failedVerdict(
                {slam::storage::SessionFailure::FileWriteFailed, "the map file could not be written: " + _io->failureText()}));
        } else if (!ok) {
            _io->discard();
        }
    }
    {
        std::lock_guard<std::mutex> handOff(_handOffLock);
        if (!_detached) _owner->setHighRateEventsDisabled(false);
    }
    // The file and the device are done with: whoever sees the session
    // inactive waits for neither. The completion sees it inactive too.
    _phase = Phase::Completing;
    if (auto done = std::move(_onDone)) {
        _onDone = nullptr;
        try {
            done(ok);
        } catch (...) {
            // The completion's failure is its own; the session is over either way.
        }
    }
}

void StreamingMapStorageRemoteControllerImpl::stopSession() {
    std::lock_guard<std::mutex> guard(_sessionLock);
    _cancelAndJoinLocked(StopCause::User);
}

void StreamingMapStorageRemoteControllerImpl::cancelSession() {
    if (isSessionActive()) _requestStop(StopCause::User);
}

void StreamingMapStorageRemoteControllerImpl::noteStopCause(StopCause why) {
    if (isSessionActive()) _requestStop(why);
}

void StreamingMapStorageRemoteControllerImpl::_requestStop(StopCause why) {
    // The time first: whoever sees the cause finds the time set.
    int64_t none = 0;
    _stopAtNs.compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count());
    if (why == StopCause::Disconnect) _disconnecting = true;
    StopCause unset = StopCause::None;
    _stop.compare_exchange_strong(unset, why);
}

bool StreamingMapStorageRemoteControllerImpl::stopFinishedSession() {
    if (_phase != Phase::Ended) return false;
    std::unique_lock<std::mutex> guard(_sessionLock, std::try_to_lock);
    // Looked at again under the mutex: a new session may have started meanwhile.
    if (!guard.owns_lock() || _phase != Phase::Ended || !_thread.joinable()) return false;
    _thread.join();
    return true;
}

void StreamingMapStorageRemoteControllerImpl::_cancelAndJoinLocked(StopCause why) {
    if (!_thread.joinable()) return;
    if (_thread.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "a storage session cannot stop itself");
    _requestStop(why);  // no effect on a session whose body is over
    _thread.join();
}

slam::storage::SessionProgress StreamingMapStorageRemoteControllerImpl::getProgress() {
    std::lock_guard<std::mutex> guard(_statusLock);
    return _progress;
}

void StreamingMapStorageRemoteControllerImpl::setState(uint8_t value) {
    std::lock_guard<std::mutex> guard(_statusLock);
    _progress.state = value;
    _state = value;
}

void StreamingMapStorageRemoteControllerImpl::setProgress(const SessionProgress& progress) {
    std::lock_guard<std::mutex> guard(_statusLock);
    _progress = progress;
    _state = progress.state;
}

std::string StreamingMapStorageRemoteControllerImpl::lastError() const {
    std::lock_guard<std::mutex> guard(_statusLock);
    return _lastError;
}

slam::storage::SessionReport StreamingMapStorageRemoteControllerImpl::report() const {
    std::lock_guard<std::mutex> guard(_statusLock);
    return _report;
}

void StreamingMapStorageRemoteControllerImpl::setQueryTransport(QueryTransport transport) {
    std::lock_guard<std::mutex> guard(_statusLock);
    _transport = std::move(transport);
}

void StreamingMapStorageRemoteControllerImpl::attachConnection(std::shared_ptr<ConnectionBlob> connection) {
    std::lock_guard<std::mutex> guard(_statusLock);
    _connection = std::move(connection);
}

void StreamingMapStorageRemoteControllerImpl::detachConnection(StopCause why) {
    {
        std::lock_guard<std::mutex> guard(_sessionLock);
        // A session past its body only commits and completes: the notice of a
        // lost link or a disconnect need not wait for the disk.
        if (_phase == Phase::Running) _cancelAndJoinLocked(why);
        std::lock_guard<std::mutex> handOff(_handOffLock);
        _detached = true;
    }
    std::shared_ptr<ConnectionBlob> gone;
    {
        std::lock_guard<std::mutex> guard(_statusLock);
        gone.swap(_connection);
    }
}

std::shared_ptr<ConnectionBlob> StreamingMapStorageRemoteControllerImpl::connection() const {
    std::lock_guard<std::mutex> guard(_statusLock);
    return _connection;
}

}  // namespace qz::varnelcore::tools::remote

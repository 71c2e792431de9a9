#pragma once
// The map storage controller: one save or load session at a time, on a
// thread of its own, fed with the controller's connection.
//
// This class owns the session's life: start, cancel, join, the progress
// record, the completion and switching the controller's high-rate data off
// for the session's length. What a session does on its thread is the session
// body, given at construction or with setSessionBody(); it reports through
// setState()/setProgress() and polls isCancelled() between steps.
//
// Lock order: the session mutex (held through start and stop, including the
// join and the completion), then the controller's locks taken by
// setHighRateEventsDisabled; the status mutex is a leaf.
#include "remote/connection/ConnectionBlob.h"
#include "storage/StreamingMapStorageRemoteController.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qz::varnelcore::tools::remote {

class Controller;

class StreamingMapStorageRemoteControllerImpl : public slam::storage::StreamingMapStorageRemoteController {
public:
    using SessionProgress = slam::storage::SessionProgress;
    using StreamingMapStorageIO = slam::storage::StreamingMapStorageIO;
    using SessionBody = std::function<void(StreamingMapStorageRemoteControllerImpl&)>;

    // owner: the controller that creates and outlives this object. An empty
    // body: sessions end at once with state 253 (no session procedure).
    explicit StreamingMapStorageRemoteControllerImpl(Controller* owner, SessionBody body = {});
    ~StreamingMapStorageRemoteControllerImpl() override;
    StreamingMapStorageRemoteControllerImpl(const StreamingMapStorageRemoteControllerImpl&) = delete;
    StreamingMapStorageRemoteControllerImpl& operator=(const StreamingMapStorageRemoteControllerImpl&) = delete;

    // StreamingMapStorageRemoteController. startSession throws std::system_error
    // when the session thread cannot be created (nothing is left started).
    bool startSession(uint16_t kind, std::shared_ptr<StreamingMapStorageIO> io, std::function<void(bool)> onDone) override;
    bool isSessionActive() override { return _active.load(); }
    // On a writing storage the result is committed (state 2) or discarded
    // before the completion runs. Throws std::errc::resource_deadlock_would_occur
    // when called from the session thread.
    void stopSession() override;
    uint16_t getSessionKind() override { return _kind.load(); }
    SessionProgress getProgress() override;

    // The controller hands over its connection at connect and takes it back
    // (stopping any session first) at disconnect and failed connect.
    void attachConnection(std::shared_ptr<ConnectionBlob> connection);
    void detachConnection();
    // Used by the next session.
    void setSessionBody(SessionBody body);
    // The state byte, read without a lock (the controller's status thread polls it).
    uint8_t sessionState() const { return _state.load(); }

    // For the session body, on the session thread.
    Controller* owner() const { return _owner; }
    std::shared_ptr<ConnectionBlob> connection() const;
    const std::shared_ptr<StreamingMapStorageIO>& sessionIO() const { return _io; }
    bool isCancelled() const { return _cancel.load(); }
    void setState(uint8_t state);
    void setProgress(const SessionProgress& progress);

private:
    void _stopLocked();
    void _sessionThread(SessionBody body);

    Controller* const _owner;
    SessionBody _body;  // guarded by _sessionLock
    std::shared_ptr<ConnectionBlob> _connection;  // guarded by _statusLock
    std::thread _thread;                          // guarded by _sessionLock
    std::atomic<bool> _active{false};
    std::atomic<bool> _cancel{false};
    std::atomic<uint8_t> _state{0};  // mirrors _progress.state
    std::atomic<uint16_t> _kind{0};
    mutable std::mutex _statusLock;
    std::mutex _sessionLock;
    std::shared_ptr<StreamingMapStorageIO> _io;  // kept after the session until the next start
    SessionProgress _progress;                   // guarded by _statusLock
    std::function<void(bool)> _onDone;           // guarded by _sessionLock
};

}  // namespace qz::varnelcore::tools::remote

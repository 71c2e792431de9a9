#pragma once
// Saving the device's map into a local storage and loading one back, one
// session at a time. Progress and the final result come from the device;
// the completion runs once per session, with true only for state 2 (done).
#include "storage/SessionProgress.h"
#include "storage/SessionReport.h"
#include "storage/StreamingMapStorageIO.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qz::varnelcore::slam::storage {

// What a running session is doing: waiting for the device to begin, the 2D
// map over the command port, the map blocks (whose progress the device
// tells), then waiting for the device to end it.
enum class SessionStage : uint8_t { Starting, Map2D, Blocks, Finishing };

class StreamingMapStorageRemoteController {
public:
    static constexpr uint16_t kSave = 0;
    static constexpr uint16_t kLoad = 1;

    virtual ~StreamingMapStorageRemoteController() = default;
    // Stops an active session first (its completion runs), then starts the
    // new one on a thread of its own. Failures show up later as states. A
    // session ends by itself, connected or not: its own thread commits or
    // discards the storage and then runs the completion, which must not call
    // back into the controller. The completion runs once more when the
    // device answers the end late and that corrects its outcome
    // (SessionReport::lateEndAnswer).
    virtual bool startSession(uint16_t kind, std::shared_ptr<StreamingMapStorageIO> io,
                              std::function<void(bool)> onDone) = 0;
    // True from the start until the session is done with the device and the
    // storage (committed or discarded); its completion runs right after.
    virtual bool isSessionActive() = 0;
    // Cancels the session and waits until it has finished.
    virtual void stopSession() = 0;
    // Asks the session to stop and returns at once: its waits end within a
    // short slice and it finishes on its own thread. For the UI thread,
    // which must not wait for the device or the disk.
    virtual void cancelSession() = 0;
    // True while the transfer is over and the device is awaited on the end
    // of the session (it may take its time with a large map); never after a stop.
    virtual bool isDeviceFinishing() const { return false; }
    // The stage of the running session; a controller that does not tell
    // has the blocks move from start to end.
    virtual SessionStage getStage() const { return isDeviceFinishing() ? SessionStage::Finishing : SessionStage::Blocks; }
    virtual uint16_t getSessionKind() = 0;
    virtual SessionProgress getProgress() = 0;
    // What the last session noted: why it failed, or what a session that
    // succeeded left out (e.g. the device's 2D map). Empty when nothing.
    // Technical words for the log; report() is what the user is told.
    virtual std::string lastError() const { return {}; }
    virtual SessionReport report() const { return {}; }
};

}  // namespace qz::varnelcore::slam::storage

#pragma once
// How a map session ends, decided in one place: from what happened on this
// side (what cut the transfer short, where it happened) and the device's
// reply to the end command. The device's state decides what it did; this
// side's cause only words a failure, and a stop never does by itself.
#include "storage/SessionProgress.h"
#include "storage/SessionReport.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qz::varnelcore::tools::remote {

// Why a session was asked to stop. The first cause is kept.
enum class StopCause : uint8_t { None, User, Disconnect, LinkLost };

// What cut a session short, recorded where it happened; failure None: nothing did.
struct SessionCause {
    slam::storage::SessionFailure failure = slam::storage::SessionFailure::None;
    std::string text;     // technical words, for the log
    uint8_t state = 255;  // the state byte to show when the device's word does not replace it
    uint64_t offset = 0;  // FileCutShort, FileUnreadable: where the file stops making sense

    explicit operator bool() const { return failure != slam::storage::SessionFailure::None; }
};

// The cause a stop gives to what it cut short.
SessionCause stopCauseOf(StopCause stop, uint16_t kind);

// The device's answer to the end command.
struct EndReply {
    enum class Kind : uint8_t {
        None,      // no reply: not sent, not answered in time, or the link went
        Refused,   // the device's own non-zero result code
        TooShort,  // answered with fewer than the 10 bytes of a progress record
        Answered,  // the device's final progress record
    };
    Kind kind = Kind::None;
    int32_t code = 0;
    slam::storage::SessionProgress record;
    bool linkLost = false;  // None: the link went before the device answered
};

// What this side knows once the transfer is over.
struct TransferFacts {
    uint16_t kind = 0;  // 0 save, 1 load
    SessionCause cause;
    StopCause stop = StopCause::None;
    bool allSent = false;    // load: every block went out
    bool fileWhole = true;   // save: every pulled byte is in the file, which ends at a block boundary
    uint8_t lastStatus = 0;  // the device's state in its last pull or push reply (0: none came)
};

struct SessionVerdict {
    bool ok = false;
    uint8_t state = 0;
    std::optional<slam::storage::SessionProgress> record;  // the device's final record, when it sent one
    SessionCause failure;          // when not ok
    bool endUnconfirmed = false;   // kept on the device's last status alone
    slam::storage::LateStop stoppedTooLate = slam::storage::LateStop::None;  // a load stopped after the device had the whole map
    bool map3DKept = false;  // a load whose end the device answered as failed: it kept its own 3D map
    // The link went before the device answered the begin (a failed verdict)
    // or the end (no word on it).
    slam::storage::UnansweredAtLoss linkLostBefore = slam::storage::UnansweredAtLoss::None;
};

// A session that ended with a device session of its own: the device's end
// reply and what this side saw decide.
SessionVerdict endVerdict(const TransferFacts& facts, const EndReply& end);

// A session that ended without one (refused or unanswered begin, a file
// refused before anything was sent): its cause is the verdict.
inline SessionVerdict failedVerdict(SessionCause cause) {
    SessionVerdict verdict;
    verdict.state = cause.state;
    verdict.failure = std::move(cause);
    return verdict;
}

}  // namespace qz::varnelcore::tools::remote

#include "remote/controller/SessionVerdict.h"

#include "storage/StreamingMapStorageRemoteController.h"

namespace qz::varnelcore::tools::remote {

namespace state = slam::storage::session_state;
using slam::storage::SessionFailure;

SessionCause stopCauseOf(StopCause stop, uint16_t kind) {
    if (stop == StopCause::LinkLost) return {SessionFailure::ConnectionLost, "the connection to the device was lost"};
    const std::string what = kind == slam::storage::StreamingMapStorageRemoteController::kSave ? "the save" : "the load";
    if (stop == StopCause::Disconnect) return {SessionFailure::Disconnected, what + " was ended by a disconnect"};
    return {SessionFailure::Stopped, what + " was stopped"};
}

namespace {
slam::storage::LateStop lateStopOf(StopCause stop) {
    switch (stop) {
    case StopCause::User: return slam::storage::LateStop::Cancel;
    case StopCause::Disconnect: return slam::storage::LateStop::Disconnect;
    case StopCause::None:
    case StopCause::LinkLost: break;
    }
    return slam::storage::LateStop::None;
}
}  // namespace

SessionVerdict endVerdict(const TransferFacts& facts, const EndReply& end) {
    const bool save = facts.kind == slam::storage::StreamingMapStorageRemoteController::kSave;
    SessionVerdict verdict;
    const auto fail = [&verdict](SessionCause why, uint8_t stateByte) {
        verdict.failure = std::move(why);
        verdict.state = stateByte;
        return verdict;
    };
    // What went wrong here words the failure; without it, the device's own.
    const auto causeOr = [&facts](SessionFailure failure, std::string text) {
        return facts.cause ? facts.cause : SessionCause{failure, std::move(text)};
    };
    switch (end.kind) {
    case EndReply::Kind::Answered:
        verdict.record = end.record;
        // Only the device's own word that the load failed says it kept its 3D map.
        verdict.map3DKept = !save && end.record.state != state::kDone;
        if (end.record.state != state::kDone)
            return fail(causeOr(SessionFailure::DeviceFailed,
                                "the device ended the session with state " + std::to_string(end.record.state)),
                        end.record.state);
        // The device says it has the map. A save also needs every block in
        // its file; a load cut short here before its last block went out
        // gave the device part of the file only.
        if (save && !facts.fileWhole)
            return fail(causeOr(SessionFailure::Other, "the map file lacks blocks the device handed over"),
                        state::kTransferFailed);
        if (!save && facts.cause && !facts.allSent) return fail(facts.cause, state::kTransferFailed);
        verdict.ok = true;
        verdict.state = state::kDone;
        if (!save) verdict.stoppedTooLate = lateStopOf(facts.stop);
        return verdict;
    case EndReply::Kind::Refused:
        return fail(causeOr(SessionFailure::DeviceRefused,
                            "the device refused to end the session (code " + std::to_string(end.code) + ")"),
                    state::kCommandFailed);
    case EndReply::Kind::TooShort:
        return fail(causeOr(SessionFailure::Other, "the device's end reply is too short"), state::kTransferFailed);
    case EndReply::Kind::None: break;
    }
    // No word from the device on the end: its silence, or a link that went first.
    if (end.linkLost) verdict.linkLostBefore = slam::storage::UnansweredAtLoss::End;
    const std::string unconfirmed =
        end.linkLost ? "the connection to the device was lost before it confirmed the end of the session"
                     : "the device did not confirm the end of the session (code " + std::to_string(end.code) + ")";
    if (save) {
        // Its last status said done and the file holds all it handed over.
        if (facts.fileWhole && facts.lastStatus == state::kDone) {
            verdict.ok = true;
            verdict.state = state::kDone;
            verdict.endUnconfirmed = true;
            return verdict;
        }
        return fail(causeOr(SessionFailure::EndUnconfirmed, "the whole map arrived, but " + unconfirmed),
                    facts.cause ? facts.cause.state : state::kCommandTimeOut);
    }
    // A load: with blocks unsent the device cannot have the whole map, and
    // this side's cause stands; once all went out, only the device knows.
    if (facts.cause && !facts.allSent) return fail(facts.cause, facts.cause.state);
    return fail({SessionFailure::OutcomeUnknown,
                 unconfirmed + (end.linkLost ? "; the device may have taken the map" : "; whether it took the map is unknown")},
                state::kCommandTimeOut);
}

}  // namespace qz::varnelcore::tools::remote

// How a map session ends: the device's end reply together with what this
// side saw, to the verdict and what the user is told.
#include "remote/controller/SessionVerdict.h"

#include <gtest/gtest.h>

using namespace qz::varnelcore::tools::remote;
using qz::varnelcore::slam::storage::SessionFailure;
using qz::varnelcore::slam::storage::SessionProgress;

namespace {

constexpr uint16_t kSave = 0, kLoad = 1;

EndReply answered(uint8_t state) {
    EndReply end;
    end.kind = EndReply::Kind::Answered;
    end.record.progress = state == 2 ? 255 : 40;
    end.record.state = state;
    return end;
}
EndReply refused(int32_t code) { return {EndReply::Kind::Refused, code, {}}; }
EndReply noReply(int32_t code = 1) { return {EndReply::Kind::None, code, {}}; }
EndReply tooShort() { return {EndReply::Kind::TooShort, 0, {}}; }

SessionCause cause(SessionFailure failure) { return {failure, "what happened here"}; }
const SessionCause kNone{};

}  // namespace

TEST(SessionVerdict, TheDevicesEndDecidesAndThisSidesCauseWordsAFailure) {
    struct Case {
        const char* name;
        uint16_t kind;
        SessionCause cause;
        StopCause stop;
        bool allSent, fileWhole;
        uint8_t lastStatus;
        EndReply end;
        bool ok;
        uint8_t state;
        SessionFailure failure;
        bool endUnconfirmed, stoppedTooLate;
    } cases[] = {
        // The device says done.
        {"save ran through", kSave, kNone, StopCause::None, false, true, 1, answered(2), true, 2, SessionFailure::None, false, false},
        {"save stopped with every pulled byte in the file", kSave, cause(SessionFailure::Stopped), StopCause::User, false, true,
         1, answered(2), true, 2, SessionFailure::None, false, false},
        {"save stopped with a pull in flight", kSave, cause(SessionFailure::Stopped), StopCause::User, false, false, 1,
         answered(2), false, 255, SessionFailure::Stopped, false, false},
        {"save whose file failed", kSave, cause(SessionFailure::FileWriteFailed), StopCause::None, false, false, 1,
         answered(2), false, 255, SessionFailure::FileWriteFailed, false, false},
        {"load ran through", kLoad, kNone, StopCause::None, true, true, 1, answered(2), true, 2, SessionFailure::None, false, false},
        {"load stopped with its last push in flight", kLoad, cause(SessionFailure::Stopped), StopCause::User, true, true, 1,
         answered(2), true, 2, SessionFailure::None, false, true},
        {"load stopped while the end was awaited", kLoad, kNone, StopCause::User, true, true, 1, answered(2), true, 2,
         SessionFailure::None, false, true},
        {"load disconnected while the end was awaited", kLoad, kNone, StopCause::Disconnect, true, true, 1, answered(2), true,
         2, SessionFailure::None, false, true},
        {"load the device called done early", kLoad, kNone, StopCause::None, false, true, 2, answered(2), true, 2,
         SessionFailure::None, false, false},
        {"load cut short by its file", kLoad, cause(SessionFailure::FileCutShort), StopCause::None, false, true, 1, answered(2),
         false, 255, SessionFailure::FileCutShort, false, false},
        // The device says otherwise: this side's cause, else the device's failure.
        {"save stopped, device failed", kSave, cause(SessionFailure::Stopped), StopCause::User, false, true, 1, answered(255),
         false, 255, SessionFailure::Stopped, false, false},
        {"load, link lost, device failed", kLoad, cause(SessionFailure::ConnectionLost), StopCause::LinkLost, false, true, 1,
         answered(255), false, 255, SessionFailure::ConnectionLost, false, false},
        {"load ran through, device failed", kLoad, kNone, StopCause::None, true, true, 1, answered(255), false, 255,
         SessionFailure::DeviceFailed, false, false},
        {"save, device's status said failed", kSave, cause(SessionFailure::DeviceFailed), StopCause::None, false, true, 255,
         answered(255), false, 255, SessionFailure::DeviceFailed, false, false},
        {"load stopped after the whole map, device state 7", kLoad, kNone, StopCause::User, true, true, 1, answered(7), false,
         7, SessionFailure::DeviceFailed, false, false},
        {"end refused", kSave, kNone, StopCause::None, false, true, 1, refused(int32_t(0x80000003)), false, 253,
         SessionFailure::DeviceRefused, false, false},
        {"end refused after a refused push", kLoad, cause(SessionFailure::DeviceRefused), StopCause::None, false, true, 1,
         refused(int32_t(0x80000003)), false, 253, SessionFailure::DeviceRefused, false, false},
        {"end reply too short", kLoad, kNone, StopCause::None, true, true, 1, tooShort(), false, 255, SessionFailure::Other,
         false, false},
        // No word from the device on the end.
        {"save its last status called done", kSave, kNone, StopCause::None, false, true, 2, noReply(), true, 2,
         SessionFailure::None, true, false},
        {"save with the device silent", kSave, kNone, StopCause::None, false, true, 1, noReply(), false, 252,
         SessionFailure::EndUnconfirmed, false, false},
        {"save stopped", kSave, cause(SessionFailure::Stopped), StopCause::User, false, true, 1, noReply(), false, 255,
         SessionFailure::Stopped, false, false},
        {"save, link lost", kSave, cause(SessionFailure::ConnectionLost), StopCause::LinkLost, false, false, 1, noReply(4),
         false, 255, SessionFailure::ConnectionLost, false, false},
        {"load ran through", kLoad, kNone, StopCause::None, true, true, 1, noReply(), false, 252, SessionFailure::OutcomeUnknown,
         false, false},
        {"load stopped after the whole map went out", kLoad, cause(SessionFailure::Stopped), StopCause::User, true, true, 1,
         noReply(), false, 252, SessionFailure::OutcomeUnknown, false, false},
        {"load stopped with blocks unsent", kLoad, cause(SessionFailure::Stopped), StopCause::User, false, true, 1, noReply(),
         false, 255, SessionFailure::Stopped, false, false},
        {"load, link lost with blocks unsent", kLoad, cause(SessionFailure::ConnectionLost), StopCause::LinkLost, false, true, 1,
         noReply(4), false, 255, SessionFailure::ConnectionLost, false, false},
        {"load, device's status said failed", kLoad, cause(SessionFailure::DeviceFailed), StopCause::None, false, true, 255,
         noReply(), false, 255, SessionFailure::DeviceFailed, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind == kSave ? "save: " : "load: ") + c.name);
        TransferFacts facts;
        facts.kind = c.kind;
        facts.cause = c.cause;
        facts.stop = c.stop;
        facts.allSent = c.allSent;
        facts.fileWhole = c.fileWhole;
        facts.lastStatus = c.lastStatus;
        const SessionVerdict v = endVerdict(facts, c.end);
        EXPECT_EQ(v.ok, c.ok);
        EXPECT_EQ(int(v.state), int(c.state));
        EXPECT_EQ(int(v.failure.failure), int(c.failure));
        EXPECT_EQ(v.endUnconfirmed, c.endUnconfirmed);
        EXPECT_EQ(v.stoppedTooLate, c.stoppedTooLate);
        if (!c.ok) {
            EXPECT_FALSE(v.failure.text.empty());
        }
        // The device's final record is shown whenever it sent one.
        EXPECT_EQ(v.record.has_value(), c.end.kind == EndReply::Kind::Answered);
    }
}

TEST(SessionVerdict, AStopIsWordedByItsCause) {
    EXPECT_EQ(int(stopCauseOf(StopCause::User, kSave).failure), int(SessionFailure::Stopped));
    EXPECT_EQ(int(stopCauseOf(StopCause::Disconnect, kLoad).failure), int(SessionFailure::Stopped));
    EXPECT_EQ(int(stopCauseOf(StopCause::LinkLost, kSave).failure), int(SessionFailure::ConnectionLost));
}

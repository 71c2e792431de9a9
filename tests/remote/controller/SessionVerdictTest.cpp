// How a map session ends: the device's end reply together with what this
// side saw, to the verdict and what the user is told.
#include "remote/controller/SessionVerdict.h"

#include "storage/Map2DUploadWords.h"
#include "tests/support/Map2DRecords.h"

#include <gtest/gtest.h>

using namespace qz::varnelcore::tools::remote;
using qz::varnelcore::slam::storage::LateStop;
using qz::varnelcore::slam::storage::Map2DUpload;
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
constexpr LateStop kNo = LateStop::None, kCancel = LateStop::Cancel, kDisconnect = LateStop::Disconnect;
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
        bool endUnconfirmed;
        LateStop stoppedTooLate;
        bool map3DKept = false;  // only the device's end answer that the load failed says so
    } cases[] = {
        // The device says done.
        {"save ran through", kSave, kNone, StopCause::None, false, true, 1, answered(2), true, 2, SessionFailure::None, false, kNo},
        {"save stopped with every pulled byte in the file", kSave, cause(SessionFailure::Stopped), StopCause::User, false, true,
         1, answered(2), true, 2, SessionFailure::None, false, kNo},
        {"save stopped with a pull in flight", kSave, cause(SessionFailure::Stopped), StopCause::User, false, false, 1,
         answered(2), false, 255, SessionFailure::Stopped, false, kNo},
        {"save whose file failed", kSave, cause(SessionFailure::FileWriteFailed), StopCause::None, false, false, 1,
         answered(2), false, 255, SessionFailure::FileWriteFailed, false, kNo},
        {"load ran through", kLoad, kNone, StopCause::None, true, true, 1, answered(2), true, 2, SessionFailure::None, false, kNo},
        {"load stopped with its last push in flight", kLoad, cause(SessionFailure::Stopped), StopCause::User, true, true, 1,
         answered(2), true, 2, SessionFailure::None, false, kCancel},
        {"load stopped while the end was awaited", kLoad, kNone, StopCause::User, true, true, 1, answered(2), true, 2,
         SessionFailure::None, false, kCancel},
        {"load disconnected while the end was awaited", kLoad, kNone, StopCause::Disconnect, true, true, 1, answered(2), true,
         2, SessionFailure::None, false, kDisconnect},
        {"load the device called done early", kLoad, kNone, StopCause::None, false, true, 2, answered(2), true, 2,
         SessionFailure::None, false, kNo},
        {"load cut short by its file", kLoad, cause(SessionFailure::FileCutShort), StopCause::None, false, true, 1, answered(2),
         false, 255, SessionFailure::FileCutShort, false, kNo},
        // The device says otherwise: this side's cause, else the device's failure.
        {"save stopped, device failed", kSave, cause(SessionFailure::Stopped), StopCause::User, false, true, 1, answered(255),
         false, 255, SessionFailure::Stopped, false, kNo},
        {"load, link lost, device failed", kLoad, cause(SessionFailure::ConnectionLost), StopCause::LinkLost, false, true, 1,
         answered(255), false, 255, SessionFailure::ConnectionLost, false, kNo, true},
        {"load ran through, device failed", kLoad, kNone, StopCause::None, true, true, 1, answered(255), false, 255,
         SessionFailure::DeviceFailed, false, kNo, true},
        {"save, device's status said failed", kSave, cause(SessionFailure::DeviceFailed), StopCause::None, false, true, 255,
         answered(255), false, 255, SessionFailure::DeviceFailed, false, kNo},
        {"load stopped after the whole map, device state 7", kLoad, kNone, StopCause::User, true, true, 1, answered(7), false,
         7, SessionFailure::DeviceFailed, false, kNo, true},
        {"end refused", kSave, kNone, StopCause::None, false, true, 1, refused(int32_t(0x80000003)), false, 253,
         SessionFailure::DeviceRefused, false, kNo},
        {"end refused after a refused push", kLoad, cause(SessionFailure::DeviceRefused), StopCause::None, false, true, 1,
         refused(int32_t(0x80000003)), false, 253, SessionFailure::DeviceRefused, false, kNo},
        {"end reply too short", kLoad, kNone, StopCause::None, true, true, 1, tooShort(), false, 255, SessionFailure::Other,
         false, kNo},
        // No word from the device on the end.
        {"save its last status called done", kSave, kNone, StopCause::None, false, true, 2, noReply(), true, 2,
         SessionFailure::None, true, kNo},
        {"save with the device silent", kSave, kNone, StopCause::None, false, true, 1, noReply(), false, 252,
         SessionFailure::EndUnconfirmed, false, kNo},
        {"save stopped", kSave, cause(SessionFailure::Stopped), StopCause::User, false, true, 1, noReply(), false, 255,
         SessionFailure::Stopped, false, kNo},
        {"save, link lost", kSave, cause(SessionFailure::ConnectionLost), StopCause::LinkLost, false, false, 1, noReply(4),
         false, 255, SessionFailure::ConnectionLost, false, kNo},
        {"load ran through", kLoad, kNone, StopCause::None, true, true, 1, noReply(), false, 252, SessionFailure::OutcomeUnknown,
         false, kNo},
        {"load stopped after the whole map went out", kLoad, cause(SessionFailure::Stopped), StopCause::User, true, true, 1,
         noReply(), false, 252, SessionFailure::OutcomeUnknown, false, kNo},
        {"load stopped with blocks unsent", kLoad, cause(SessionFailure::Stopped), StopCause::User, false, true, 1, noReply(),
         false, 255, SessionFailure::Stopped, false, kNo},
        {"load, link lost with blocks unsent", kLoad, cause(SessionFailure::ConnectionLost), StopCause::LinkLost, false, true, 1,
         noReply(4), false, 255, SessionFailure::ConnectionLost, false, kNo},
        {"load, device's status said failed", kLoad, cause(SessionFailure::DeviceFailed), StopCause::None, false, true, 255,
         noReply(), false, 255, SessionFailure::DeviceFailed, false, kNo},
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
        EXPECT_EQ(int(v.stoppedTooLate), int(c.stoppedTooLate));
        EXPECT_EQ(v.map3DKept, c.map3DKept);
        if (!c.ok) {
            EXPECT_FALSE(v.failure.text.empty());
        }
        // The device's final record is shown whenever it sent one.
        EXPECT_EQ(v.record.has_value(), c.end.kind == EndReply::Kind::Answered);
    }
}

// A disconnect is never worded as the user's stop.
TEST(SessionVerdict, AStopIsWordedByItsCause) {
    struct Case {
        StopCause stop;
        uint16_t kind;
        SessionFailure failure;
    } cases[] = {{StopCause::User, kSave, SessionFailure::Stopped},
                 {StopCause::Disconnect, kLoad, SessionFailure::Disconnected},
                 {StopCause::Disconnect, kSave, SessionFailure::Disconnected},
                 {StopCause::LinkLost, kSave, SessionFailure::ConnectionLost}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.stop));
        EXPECT_EQ(int(stopCauseOf(c.stop, c.kind).failure), int(c.failure));
    }
}

// The logged error text says what the device's maps hold, layer by layer as
// the device answered, and no more: a layer whose wait was given up is not
// confirmed, one it refused is as it was, and the 3D map was kept only when
// the device's end answer said the load failed.
TEST(SessionVerdict, TheLoggedTextSaysOnlyWhatTheDeviceAnswered) {
    using namespace map2d_records;
    struct Case {
        Map2DUpload upload;
        Records layers;
        bool map3DKept;
        SessionFailure failure;
        const char* text;
    } cases[] = {
        {Map2DUpload::NotSent, {}, true, SessionFailure::Stopped, ""},
        {Map2DUpload::Unchanged, {}, true, SessionFailure::Stopped,
         "The device's 2D map was left unchanged; its 3D map was kept"},
        {Map2DUpload::Replaced, {}, true, SessionFailure::DeviceFailed,
         "The device's 2D map was replaced by the file's; its 3D map was kept"},
        // No end answer (a link reset, a late answer, a killed device): the 3D map is not confirmed.
        {Map2DUpload::Replaced, {}, false, SessionFailure::ConnectionLost,
         "The device's 2D map was replaced by the file's; 3D map: not confirmed"},
        // The failure itself says that only the device knows.
        {Map2DUpload::Replaced, {}, false, SessionFailure::OutcomeUnknown,
         "The device's 2D map was replaced by the file's"},
        // A one-request layer whose wait a stop gave up on may hold the file's content.
        {Map2DUpload::Partly, {unconfirmed("explore")}, false, SessionFailure::Stopped,
         "The device's 2D map: explore map: not confirmed (may be cleared, partly replaced or the file's); the rest "
         "unchanged; 3D map: not confirmed"},
        {Map2DUpload::Partly,
         {replaced("explore"), replaced("virtual_walls"), unconfirmed("virtual_tracks"), unconfirmed("home_dock_pose")},
         true, SessionFailure::Stopped,
         "The device's 2D map: partly replaced by the file's (explore map, virtual walls); virtual tracks, home dock "
         "pose: not confirmed (may be cleared, partly replaced or the file's); the rest unchanged; its 3D map was kept"},
        // Left cleared only when the device answered the clear and refused the add.
        {Map2DUpload::Partly, {cleared("virtual_walls"), replaced("dbow")}, true, SessionFailure::DeviceFailed,
         "The device's 2D map: partly replaced by the file's (DBoW map); virtual walls: left cleared; the rest unchanged; "
         "its 3D map was kept"},
        // A layer the table does not know keeps its identifier.
        {Map2DUpload::Partly, {replaced("some_new_layer")}, true, SessionFailure::Stopped,
         "The device's 2D map: partly replaced by the file's (some_new_layer); the rest unchanged; its 3D map was kept"},
        // A layer the device refused is as it was, also when the load failed for its 3D part.
        {Map2DUpload::Partly, {replaced("explore"), refused("point_of_interest"), refused("landmark")}, true,
         SessionFailure::DeviceFailed,
         "The device's 2D map: partly replaced by the file's (explore map); points of interest, landmarks: as it was "
         "(the device refused the file's); the rest unchanged; its 3D map was kept"},
        // The home pose goes also when the docks were refused.
        {Map2DUpload::Partly, {replaced("explore"), homePoseOnly()}, true, SessionFailure::Stopped,
         "The device's 2D map: partly replaced by the file's (explore map); home dock pose: partly replaced (the file's "
         "home pose, the device's own home docks); the rest unchanged; its 3D map was kept"},
        {Map2DUpload::Partly, {notSent("explore"), replaced("virtual_walls")}, true, SessionFailure::DeviceFailed,
         "The device's 2D map: partly replaced by the file's (virtual walls); explore map: as it was (the file's could "
         "not be sent); the rest unchanged; its 3D map was kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        qz::varnelcore::slam::storage::SessionReport report;
        report.failure = c.failure;
        report.map2DUpload = c.upload;
        report.layers2D = c.layers;
        report.map3DKept = c.map3DKept;
        EXPECT_EQ(qz::varnelcore::slam::storage::map2DUploadText(report), c.text);
    }
}

// The 2D map is said to be the file's only when every layer went and the
// device took each whole: a layer it refused, or took only in part, keeps
// the upload from being a replacement.
TEST(SessionVerdict, The2DMapIsTheFilesOnlyWhenEveryLayerWasTaken) {
    using namespace map2d_records;
    struct Case {
        bool allSent;
        Records layers;
        Map2DUpload upload;
    } cases[] = {
        {true, {replaced("explore"), replaced("virtual_walls")}, Map2DUpload::Replaced},
        {true, {}, Map2DUpload::Replaced},
        {false, {replaced("explore")}, Map2DUpload::Partly},
        {false, {}, Map2DUpload::Unchanged},
        {true, {replaced("explore"), refused("virtual_walls")}, Map2DUpload::Partly},
        {true, {replaced("explore"), homePoseOnly()}, Map2DUpload::Partly},
        {true, {replaced("explore"), notSent("vslam")}, Map2DUpload::Partly},
    };
    for (const auto& c : cases) {
        norg::robot_platforms::CompositeMapUploadReport upload;
        upload.allLayersSent = c.allSent;
        upload.layers = c.layers;
        EXPECT_EQ(int(qz::varnelcore::slam::storage::map2DUploadOf(upload)), int(c.upload))
            << c.allSent << " " << c.layers.size();
    }
}

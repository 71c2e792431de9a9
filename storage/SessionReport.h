#pragma once
// What the user is told about a map session: why it failed, and what a
// session that succeeded left out. Plain codes: the map manager words them in
// the user's language, the technical detail goes to the log.
#include "norg/robot_platforms/CompositeMapUploadReport.h"
#include "zenoh/OpenFailure.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::varnelcore::slam::storage {

// Why a session failed.
enum class SessionFailure : uint8_t {
    None,
    Stopped,          // the user stopped it
    Disconnected,     // the user disconnected from the device (or quit) during it
    DeviceBusy,       // the device is busy with another map transfer (begin refused with -15)
    DeviceRefused,    // the device refused the session, the map blocks or the end of the session
    ConnectionLost,   // the connection to the device went during the session
    NoAnswer,         // the device did not answer a command or a block query in time
    DeviceFailed,     // the device reported that the transfer failed (its state, e.g. 255)
    NotConnected,     // asked for while not connected to a device (or while reconnecting)
    NotAMapFile,      // load: the file does not have the layout of a map file
    FileCutShort,     // load: the file ends early or its blocks do not fit it (at `offset`)
    FileUnreadable,   // load: reading the file failed (at `offset`)
    FileWriteFailed,  // save: the map file could not be written
    EndUnconfirmed,   // save: the whole map arrived, but the device did not answer the end of the session
    OutcomeUnknown,   // load: every block went out, but the device did not say whether it took the map
    Other,            // anything else (the log says what)
};

// The device's begin reply code for "busy with another map transfer".
inline constexpr int32_t kDeviceBusyCode = -15;

// Why the 2D map was left out: of the saved file, or of what a load gave the device.
enum class Map2DProblem : uint8_t {
    None,
    PortUnconnected,   // no connection to the command port (`portConnect` says why)
    PortTimedOut,      // the command port did not connect or answer in time
    PortFailed,        // the command port answered with an error or the connection broke
    SectionUnreadable, // load: the file's 2D map section could not be read
};

// Load: what the 2D upload did to the device's 2D map. Its layers go before
// the blocks, so a load that fails later leaves the device with its 3D map
// and this 2D map.
enum class Map2DUpload : uint8_t {
    NotSent,   // nothing reached the device's command port
    Unchanged, // the upload began, no layer was sent
    Partly,    // not every layer is the file's: the report's layers say what each holds
    Replaced,  // every layer of the file went, and the device took each whole
};

// The layers of `layers` that hold `held`, in order.
inline std::vector<std::string> layersHolding(const std::vector<norg::robot_platforms::LayerRecord>& layers,
                                              norg::robot_platforms::LayerOutcome held) {
    std::vector<std::string> out;
    for (const auto& layer : layers)
        if (norg::robot_platforms::outcomeOf(layer) == held) out.push_back(layer.layer);
    return out;
}

// The upload's outcome: the file's when every layer went and the device took
// each whole; unchanged when none went.
inline Map2DUpload map2DUploadOf(const norg::robot_platforms::CompositeMapUploadReport& upload) {
    const bool whole = std::all_of(upload.layers.begin(), upload.layers.end(), [](const auto& layer) {
        return norg::robot_platforms::outcomeOf(layer) == norg::robot_platforms::LayerOutcome::Replaced;
    });
    if (upload.allLayersSent && whole) return Map2DUpload::Replaced;
    return upload.layers.empty() ? Map2DUpload::Unchanged : Map2DUpload::Partly;
}

// Layer and entry names as a report lists them: "a, b, c".
inline std::string joinedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// What stopped a session after the device had taken the whole map.
enum class LateStop : uint8_t { None, Cancel, Disconnect };

// The device's answer the link went before: to the begin or to the end.
enum class UnansweredAtLoss : uint8_t { None, Begin, End };

struct SessionReport {
    SessionFailure failure = SessionFailure::None;
    uint64_t offset = 0;  // FileCutShort: the byte offset where the file stops making sense
    Map2DProblem map2D = Map2DProblem::None;
    uint16_t commandPort = 0;  // the port a Port* problem was met on
    // The host VARNEL_COMMAND_PORT names for this device, when it does not
    // resolve and the device was asked at the default port for that alone.
    std::string commandPortHostUnresolved;
    // PortUnconnected: what failed, in the kinds a connect to the device reports.
    zenoh::OpenFailure portConnect = zenoh::OpenFailure::None;
    // Save: the file is in place, but whether it survives a power cut is not known.
    bool notDurable = false;
    // The device said done in its own status and the map was kept, but it did
    // not answer the end of the session.
    bool endUnconfirmed = false;
    // The device answered the end after the session had given its words:
    // this report corrects them.
    bool lateEndAnswer = false;
    // A load the user stopped (or disconnected from) after the device had
    // taken the whole map: the device loaded it.
    LateStop stoppedTooLate = LateStop::None;
    // Entries a save left out (a layer keys entries by name); empty when none.
    std::vector<std::string> entriesLeftOut;
    Map2DUpload map2DUpload = Map2DUpload::NotSent;
    // What the device answered to each request of each layer the upload
    // dealt with, in the order they went; the layers it did not reach are as
    // they were.
    std::vector<norg::robot_platforms::LayerRecord> layers2D;
    // The device's answer to the end said the load failed: it kept its 3D map.
    bool map3DKept = false;
    // The link went while the begin or the end awaited the device's answer.
    UnansweredAtLoss linkLostBefore = UnansweredAtLoss::None;

    bool hasNote() const {
        return map2D != Map2DProblem::None || !entriesLeftOut.empty() || map2DUpload == Map2DUpload::Partly ||
               map2DUpload == Map2DUpload::Unchanged || notDurable || endUnconfirmed || stoppedTooLate != LateStop::None;
    }
};

}  // namespace qz::varnelcore::slam::storage

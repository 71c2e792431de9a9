/*
 * Puts a map transfer into the user's words while it runs and once it has ended. During the run,
 * the session kind and stage select catalogue keys, and the progress byte becomes a percentage set
 * into a template. At the end a SessionReport is read either by transferFailureText, for one
 * message, or by transferNoteTexts, for a list of notes. Both look their words up through `text`
 * and share the wording of the 2D map upload. Nothing is kept between calls, so each result
 * follows from the arguments and the catalogue.
 */
#include "gui/windows/MapTransferRules.h"

#include "gui/windows/ConnectFailureText.h"
#include "gui/windows/WindowWidgets.h"
#include "i18n/FloatFormat.h"
#include "i18n/Translator.h"
#include "storage/Map2DUploadWords.h"
#include "storage/StreamingMapStorageRemoteController.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

std::string transferOperationKey(int sessionKind) {
  switch (sessionKind) {
    case 0: return "Downloading";
    case 1: return "Uploading";
    // The empty string is what transferStageKeys tests for before it adds " blocks".
    default: return {};
  }
}

// For kind 1, Map2D gives {"progress.map2d", "Uploading"} and Blocks gives {"progress.msg",
// "Uploading blocks"}. Finishing carries no operation whatever the kind.
TransferStageKeys transferStageKeys(int sessionKind, qz::varnelcore::slam::storage::SessionStage stage) {
  using qz::varnelcore::slam::storage::SessionStage;
  const std::string operation = transferOperationKey(sessionKind);
  switch (stage) {
    case SessionStage::Starting: return {"progress.starting", operation};
    case SessionStage::Map2D: return {"progress.map2d", operation};
    case SessionStage::Finishing: return {"progress.finishing", {}};
    // Leaves the switch for the return below, which also serves a stage value that matches no
    // case.
    case SessionStage::Blocks: break;
  }
  // An unknown kind stays empty here; adding the suffix to it would make the key " blocks".
  return {"progress.msg", operation.empty() ? operation : operation + " blocks"};
}

// Multiplying by a double first keeps the fraction: 128 gives 12800.0 / 255.0, about 50.2, where
// integer division would give 50.
double transferPercent(std::uint8_t progress) { return progress * 100.0 / 255.0; }

std::string transferProgressText(const std::string& templateText, const std::string& operationName,
                                 std::uint8_t progress) {
  return i18n::Translator::interpolate(i18n::formatSingleFloat(templateText, transferPercent(progress)),
                                       {{"opname", operationName}});
}

namespace {

namespace storage = qz::varnelcore::slam::storage;
using storage::Map2DProblem;
using storage::SessionFailure;

constexpr Texts text{"mapmgr_win"};
// The two report functions compare the kind with this constant, while transferOperationKey
// switches on the literals 0 and 1. Both places must agree if the kinds are ever renumbered.
constexpr std::uint16_t kSave = storage::StreamingMapStorageRemoteController::kSave;

// The catalogue key of a failure's reason; null when there is nothing to add.
const char* reasonKey(SessionFailure failure, bool save, storage::UnansweredAtLoss linkLostBefore) {
  // The link went before the device answered: what that leaves is said.
  const bool beginLost = linkLostBefore == storage::UnansweredAtLoss::Begin;
  // Read only for EndUnconfirmed and OutcomeUnknown, as beginLost is only for ConnectionLost. Any
  // other failure gets the same key wherever the link was lost.
  const bool endLost = linkLostBefore == storage::UnansweredAtLoss::End;
  switch (failure) {
    case SessionFailure::Stopped: return "reason.stopped";
    case SessionFailure::Disconnected: return "reason.disconnected";
    case SessionFailure::DeviceBusy: return "reason.device_busy";
    case SessionFailure::DeviceRefused: return save ? "reason.device_refused_save" : "reason.device_refused_load";
    case SessionFailure::ConnectionLost: return beginLost ? "reason.connection_lost_begin" : "reason.connection_lost";
    case SessionFailure::NoAnswer: return "reason.no_answer";
    case SessionFailure::DeviceFailed: return "reason.device_failed";
    case SessionFailure::NotConnected: return "reason.not_connected";
    case SessionFailure::NotAMapFile: return "reason.not_a_map_file";
    case SessionFailure::FileCutShort: return "reason.file_cut_short";
    case SessionFailure::FileUnreadable: return "reason.file_unreadable";
    case SessionFailure::FileWriteFailed: return "reason.file_write_failed";
    case SessionFailure::EndUnconfirmed: return endLost ? "reason.end_unconfirmed_save_link_lost" : "reason.end_unconfirmed_save";
    case SessionFailure::OutcomeUnknown: return endLost ? "reason.outcome_unknown_link_lost" : "reason.outcome_unknown";
    // With null, transferFailureText shows the operation's sentence alone, without a "because".
    case SessionFailure::None:
    case SessionFailure::Other: return nullptr;
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a new failure. At run time such a value counts as having no reason.
  return nullptr;
}

// What went wrong on the command port, in the user's words. A connect that
// failed is worded as the connection window words it.
std::string problemText(const storage::SessionReport& report) {
  // Called only after transferNoteTexts has ruled out None and SectionUnreadable, so the default
  // words the remaining problems of the port.
  switch (report.map2D) {
    case Map2DProblem::PortUnconnected: {
      const char* key = connectFailureReasonKey(report.portConnect);
      // Both the found key and the fallback are looked up in the connection window's namespace,
      // not in the "mapmgr_win" that `text` uses.
      return i18n::tr(key ? key : "the connection failed", kConnectionNamespace);
    }
    case Map2DProblem::PortTimedOut: return text("problem.timed_out");
    default: return text("problem.failed");
  }
}

// The 2D map's words in the user's language.
std::string inUsersLanguage(const storage::Map2DWord& word, const i18n::TranslationArgs& args) {
  // Passed as a callback to map2DUploadText by both report functions, so failure message and notes
  // take their 2D words from the same catalogue.
  return text(word.key, args);
}

}  // namespace

std::string transferFailureText(std::uint16_t sessionKind, const storage::SessionReport& report) {
  const bool save = sessionKind == kSave;
  // OutcomeUnknown is tested before the direction, so its sentence wins over the two plain
  // failures.
  const std::string what = text(report.failure == SessionFailure::OutcomeUnknown ? "Map upload not confirmed"
                                : save                                            ? "Failed to download map file"
                                                                                  : "Failed to upload the map file");
  const char* key = reasonKey(report.failure, save, report.linkLostBefore);
  // The reason is translated first and then set into the outer sentence as "why". Every reason is
  // given the offset, so a catalogue text can use it without a change here.
  const std::string message =
      key ? text("Transfer failed because", {{"what", what}, {"why", text(key, {{"offset", std::to_string(report.offset)}})}})
          : what;
  // Only a load can have 2D words added. When there are none the message is returned as it is, so
  // the joining text never wraps an empty part.
  const std::string map2D = save ? std::string() : storage::map2DUploadText(report, inUsersLanguage);
  if (map2D.empty()) return message;
  return text("map2d.after_failure", {{"message", message}, {"map2d", map2D}});
}

// Notes are collected unwrapped, in a fixed order: 2D map, unresolved host, entries, upload state,
// durability, end, late stop. Several can apply at once, and a new one must be added before the
// final loop to get its "Note" wrapping.
std::vector<std::string> transferNoteTexts(std::uint16_t sessionKind, const storage::SessionReport& report) {
  const bool save = sessionKind == kSave;
  // A load whose 2D upload reached the device with some layer: the 2D words
  // say what each layer holds, never that the 2D map was not loaded.
  const bool layersWent = !save && (report.map2DUpload == storage::Map2DUpload::Partly ||
                                    report.map2DUpload == storage::Map2DUpload::Replaced);
  std::vector<std::string> notes;
  // Tested before layersWent is considered, so an unreadable section is reported even when some
  // layers went.
  if (report.map2D == Map2DProblem::SectionUnreadable) {
    notes.push_back(text("note.loaded_3d_only_unreadable"));
  } else if (report.map2D != Map2DProblem::None && !layersWent) {
    notes.push_back(text(save ? "note.saved_3d_only" : "note.loaded_3d_only_port",
                         {{"port", std::to_string(report.commandPort)}, {"problem", problemText(report)}}));
    // The port was the default only because the setting's host does not resolve.
    if (!report.commandPortHostUnresolved.empty())
      notes.push_back(text("note.command_port_host_unresolved", {{"host", report.commandPortHostUnresolved},
                                                                  {"port", std::to_string(report.commandPort)}}));
  }
  // One note covers all the entries: three left out give a count of "3", not three notes.
  if (!report.entriesLeftOut.empty())
    notes.push_back(text("note.entries_left_out", {{"count", std::to_string(report.entriesLeftOut.size())}}));
  // A load the device took whole, whose 2D map is not wholly the file's (and
  // not told so by the command port's note).
  if (!save && (report.map2DUpload == storage::Map2DUpload::Partly ||
                (report.map2DUpload == storage::Map2DUpload::Unchanged && report.map2D == Map2DProblem::None)))
    notes.push_back(storage::map2DUploadText(report, inUsersLanguage));
  if (report.notDurable) notes.push_back(text("note.not_durable"));
  // This flag belongs to a transfer that succeeded; SessionFailure::EndUnconfirmed is the failed
  // counterpart, worded by reasonKey.
  if (report.endUnconfirmed)
    notes.push_back(text(report.linkLostBefore == storage::UnansweredAtLoss::End ? "note.end_unconfirmed_link_lost"
                                                                               : "note.end_unconfirmed"));
  if (report.stoppedTooLate != storage::LateStop::None)
    notes.push_back(text(report.stoppedTooLate == storage::LateStop::Cancel ? "note.stopped_too_late"
                                                                           : "note.disconnected_too_late"));
  // Rewrites each note in place by reference; with nothing to report the list stays empty.
  for (auto& note : notes) note = text("Map transfer note", {{"note", note}});
  return notes;
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#pragma once
// Rules of the map manager's transfer line that need no GUI: the name of the
// running operation and the progress text built from a catalogue template.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/SessionReport.h"
#include "storage/StreamingMapStorageRemoteController.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

// Catalogue key ("mapmgr_win") naming a session kind: "Downloading" for a
// save (0), "Uploading" for a load (1), empty for any other kind.
std::string transferOperationKey(int sessionKind);

// What a running transfer's footer says in a stage, as catalogue keys
// ("mapmgr_win"): its words, and the name of the operation that fills their
// `{{ opname }}` (empty: none, or an unknown kind). While the blocks move,
// the words are the progress text ("progress.msg") of the blocks' operation
// ("Downloading blocks"); before, the 2D map's; at the end, the device
// finishing.
struct TransferStageKeys {
  const char* words;
  std::string operation;
};
TransferStageKeys transferStageKeys(int sessionKind, qz::varnelcore::slam::storage::SessionStage stage);

// Percentage of a progress byte: 0 -> 0, 128 -> 50.2, 255 -> 100.
double transferPercent(std::uint8_t progress);

// The progress line from the catalogue template (as stored, placeholders
// not yet filled), through i18n::formatSingleFloat: the number is formatted
// into a checked template first and `{{ opname }}` filled in afterwards, so a
// '%' in the operation name is never read as a conversion. Any other template
// ("%s", "%n", "%d", two numbers) is shown as plain text followed by the
// percentage.
std::string transferProgressText(const std::string& templateText, const std::string& operationName,
                                 std::uint8_t progress);

// The failure toast of a transfer ("mapmgr_win" texts): the operation's
// failure with the reason in the user's words when the report names one. A
// load whose outcome only the device knows is told as not confirmed.
std::string transferFailureText(std::uint16_t sessionKind, const qz::varnelcore::slam::storage::SessionReport& report);

// The notes of a transfer that succeeded, one text per thing it left out (the
// 2D map and why, entries, the layers of a load's 2D map that are not the
// file's), each already wrapped as a "Note: ...".
std::vector<std::string> transferNoteTexts(std::uint16_t sessionKind,
                                           const qz::varnelcore::slam::storage::SessionReport& report);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

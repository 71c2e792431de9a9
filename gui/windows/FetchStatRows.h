#pragma once
// The rows of the fetch statistics window, built from the store's
// statistics block. Rows are keyed by a fixed number; a row is the
// translated label and its numbers, kept apart so that the numbers can
// change without moving the label. Texts are drawn as plain text, never as a
// format, so a label or number may hold any character.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "gui/windows/SteadyText.h"
#include "remote/store/StoreRecords.h"

namespace qz::varnelcore::tools::remote {
class MapObjectStore;
}

namespace norg::robot_platforms::tarnwell::gui::ui {

using FetchStatRows = std::map<int, LabelledValue>;
using qz::varnelcore::tools::remote::datatype::MapFetchStatistics;

inline constexpr const char* kFetchStatNamespace = "data_stat_win";
inline constexpr int kLoopClosureRow = 1000;

// Rebuilds each statistics row whose values differ between previous and
// current; with force every statistics row is rebuilt. Returns the number of
// rows written.
int updateFetchStatRows(const MapFetchStatistics& previous, const MapFetchStatistics& current, bool force,
                        FetchStatRows& rows);

// The widest value the row is laid out for before it comes: its counts of
// `digits` digits, joined as the row joins them, so that each row keeps the
// room of its own widest value from its first show (a pair of counts does
// not take a percentage's room).
std::string widestFetchValue(int row, int digits);
// How many digits the counts have at most: those of their type's largest value.
inline constexpr int kMostCountDigits = 20;
// The fewest digits a row keeps room for on one line before its value takes
// the line below its label (counts up to a hundred million), and the fewest
// however narrow the window.
inline constexpr int kOneLineCountDigits = 8;
inline constexpr int kFewestCountDigits = 5;

// (held + 1) * 100 / (total + 1), truncated; exact for every 64-bit input.
uint64_t fetchPercentage(uint64_t held, uint64_t total);

// The loop-closure row for this many loop closures; "-" when not counted
// since the store was last cleared.
LabelledValue loopClosureRow(std::optional<uint64_t> loopClosures);

// Loop closures of the store's active map: the valid entries of its key
// frames' loop-closure edge lists, halved (each edge is listed at both ends).
// Empty without an active map. Takes the map's and each key frame's lock.
std::optional<uint64_t> countActiveMapLoopClosures(const qz::varnelcore::tools::remote::MapObjectStore& store);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

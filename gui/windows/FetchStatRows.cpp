#include "gui/windows/FetchStatRows.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include "i18n/Translator.h"
#include "remote/store/MapObjectStore.h"
#include "remote/store/MapObjects.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

constexpr int kNone = -1;
constexpr uint64_t kInvalidId = 0xFFFFFFFFFFFFFFFFull;

// One statistics row: its number, label, the statistics values it shows
// (0-based in MapFetchStatistics::values() order) and how they are joined.
struct RowSpec {
  int row;
  const char* label;
  int first;
  int second;  // kNone: one value only
  const char* separator;
  bool percentage;  // " <first+1 over second+1>%" after the pair
};

// Listed in the order they are first inserted.
constexpr std::array<RowSpec, 9> kRows = {{
    {1, "Total KF(Fetched/All)", 11, 8, "/", true},       // key frames held / total
    {2, "Total MP(Fetched/All)", 10, 7, "/", true},       // map points held / total
    {3, "Total Map(Fetched/All)", 12, 9, "/", false},     // maps held / listed
    {4, "Active KF Count", 14, kNone, "", false},
    {5, "Active MP Count", 13, kNone, "", false},
    {6, "KF Fetches(a,p)", 5, 1, ",", false},             // arrived, pending
    {7, "MP Fetches(a,p)", 4, 0, ", ", false},
    {8, "LIDAR Scan Fetches(a,p)", 6, 3, ", ", false},
    {0, "Active Map", 15, kNone, "", false},
}};

// The row's value from its counts and percentage, as texts.
std::string joined(const RowSpec& spec, const std::string& first, const std::string& second,
                   const std::string& percentage) {
  std::string text = first;
  if (spec.second != kNone) {
    text += spec.separator;
    text += second;
  }
  if (spec.percentage) {
    text += ' ';
    text += percentage;
    text += '%';
  }
  return text;
}

LabelledValue rowOf(const RowSpec& spec, const std::array<uint64_t, 16>& v) {
  const uint64_t second = spec.second != kNone ? v[spec.second] : 0;
  return {i18n::tr(spec.label, kFetchStatNamespace),
          joined(spec, std::to_string(v[spec.first]), std::to_string(second),
                 std::to_string(fetchPercentage(v[spec.first], second)))};
}

static_assert(kMostCountDigits == std::numeric_limits<uint64_t>::digits10 + 1, "the digits of the largest count");

}  // namespace

std::string widestFetchValue(int row, int digits) {
  const std::string count(static_cast<std::size_t>(std::max(1, digits)), '0');
  for (const RowSpec& spec : kRows)
    if (spec.row == row) return joined(spec, count, count, "100");
  return count;  // the loop-closure count
}

uint64_t fetchPercentage(uint64_t held, uint64_t total) {
  // 128 bits: held + 1 and the product overflow 64 bits for device-sent counts.
  using Wide = unsigned __int128;
  return static_cast<uint64_t>((Wide(held) + 1) * 100 / (Wide(total) + 1));
}

int updateFetchStatRows(const MapFetchStatistics& previous, const MapFetchStatistics& current, bool force,
                        FetchStatRows& rows) {
  const auto before = previous.values();
  const auto now = current.values();
  int written = 0;
  for (const RowSpec& spec : kRows) {
    bool changed = before[spec.first] != now[spec.first] ||
                   (spec.second != kNone && before[spec.second] != now[spec.second]);
    if (!changed && !force) continue;
    rows[spec.row] = rowOf(spec, now);
    ++written;
  }
  return written;
}

LabelledValue loopClosureRow(std::optional<uint64_t> loopClosures) {
  return {i18n::tr("Loop Closure Edges in Active Map", kFetchStatNamespace),
          loopClosures ? std::to_string(*loopClosures) : std::string("-")};
}

std::optional<uint64_t> countActiveMapLoopClosures(const qz::varnelcore::tools::remote::MapObjectStore& store) {
  std::shared_ptr<qz::varnelcore::tools::remote::MapObject> map = store.getActiveMap();
  if (!map) return std::nullopt;
  uint64_t entries = 0;
  std::lock_guard<std::recursive_mutex> mapGuard(map->lock);
  for (const auto& keyFrame : map->keyFrames) {
    std::lock_guard<std::recursive_mutex> keyFrameGuard(keyFrame->lock);
    for (uint64_t id : keyFrame->edges[0].ids)
      if (id != kInvalidId) ++entries;
  }
  return entries / 2;
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

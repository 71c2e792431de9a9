#include "gui/client/ClientExports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "gui/client/ImageFile.h"
#include "gui/client/StagedFile.h"
#include "i18n/FloatFormat.h"
#include "mapping/grid/LogOdds.h"
#include "mapping/handle/OccupancyGrid2DRef.h"
#include "remote/store/MapObjectStore.h"

namespace qz::varnelcore::tools::remote::gui {

namespace {

// Quaternions shorter than this cannot be normalised meaningfully.
constexpr float kMinQuaternionNorm = 1e-5f;

// Picks the map, then writes the staged file with writeLines (which returns
// the number of lines written) under the chosen map's lock. The maps lock is
// held throughout (the store's lock order: maps lock, then a map's lock, then
// an object's lock). No line: the staging file goes, the target stays.
template <typename WriteLines>
ExportResult exportChosenMap(MapObjectStore& store, const std::filesystem::path& path, WriteLines&& writeLines) {
  std::lock_guard<std::recursive_mutex> maps(store.getMapsLock());
  const std::shared_ptr<MapObject> map = chooseExportMap(store);
  if (!map) return ExportResult::NothingToExport;
  StagedFile file(path);
  std::FILE* out = file.open();
  if (!out) return ExportResult::Failed;
  std::size_t lines = 0;
  {
    std::lock_guard<std::recursive_mutex> g(map->lock);
    lines = writeLines(*map, out);
  }
  if (lines == 0) return ExportResult::NothingToExport;
  return file.commit() ? ExportResult::Written : ExportResult::Failed;
}

// A number at its decimals, as every text export writes it.
struct Fixed {
  double value;
  int decimals;
};

// One line of space-separated numbers. A value that rounds to zero is written
// without a sign ("0.000000", never "-0.000000"): readers that compare the
// text, or parse the sign apart, see one zero.
void writeNumbers(std::FILE* out, std::initializer_list<Fixed> numbers) {
  std::string line;
  for (const Fixed& n : numbers) {
    if (!line.empty()) line += ' ';
    line += i18n::fixedDecimals(n.value, n.decimals);
  }
  line += '\n';
  std::fputs(line.c_str(), out);
}

}  // namespace

std::shared_ptr<MapObject> chooseExportMap(const MapObjectStore& store) {
  std::shared_ptr<MapObject> kept;
  for (const std::shared_ptr<MapObject>& candidate : store.getMaps()) {
    if (!kept) {
      kept = candidate;
      continue;
    }
    std::scoped_lock g(candidate->lock);
    std::scoped_lock k(kept->lock);
    if (candidate->keyFrames.size() > kept->keyFrames.size()) kept = candidate;
  }
  return kept;
}

ExportResult exportTrajectoryEuRoC(MapObjectStore& store, const std::filesystem::path& path) {
  return exportChosenMap(store, path, [](const MapObject& map, std::FILE* out) {
    std::size_t lines = 0;
    for (const std::shared_ptr<KeyFrameObject>& kf : map.keyFrames) {
      std::lock_guard<std::recursive_mutex> g(kf->lock);
      const auto& r = kf->record;
      const float w = r.pose.q[0], x = r.pose.q[1], y = r.pose.q[2], z = r.pose.q[3];
      const float norm = std::sqrt(w * w + x * x + y * y + z * z);
      if (!std::isfinite(norm) || norm < kMinQuaternionNorm) continue;  // no rotation to write
      writeNumbers(out, {{r.timestamp * 1e9, 6},
                         {r.pose.t[0], 9},
                         {r.pose.t[1], 9},
                         {r.pose.t[2], 9},
                         {x / norm, 9},
                         {y / norm, 9},
                         {z / norm, 9},
                         {w / norm, 9}});
      ++lines;
    }
    return lines;
  });
}

ExportResult exportMapPointCloud(MapObjectStore& store, const std::filesystem::path& path) {
  return exportChosenMap(store, path, [](const MapObject& map, std::FILE* out) {
    for (const std::shared_ptr<MapPointObject>& p : map.mapPoints) {
      std::lock_guard<std::recursive_mutex> g(p->lock);
      writeNumbers(out, {{p->position[0], 6}, {p->position[1], 6}, {p->position[2], 6}});
    }
    return map.mapPoints.size();
  });
}

ExportResult saveComapImage(const std::filesystem::path& path, mapping::OccupancyGrid2DRef* grid, int format) {
  if (format != 0) return ExportResult::Failed;
  if (!grid) return ExportResult::NothingToExport;
  mapping::MapArea area;
  grid->getObservedArea(area);
  float originX = 0, originY = 0;
  int columns = 0, rows = 0;
  std::vector<std::uint8_t> cells;
  const bool read = grid->readCellsToVector(area.minX, area.minY, area.maxX - area.minX, area.maxY - area.minY,
                                            originX, originY, columns, rows, cells, true, false);
  if (columns <= 0 || rows <= 0) return ExportResult::NothingToExport;  // no grid yet, or no observed area
  if (!read || cells.size() < static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows))
    return ExportResult::Failed;
  // A grid reset for the first scan but never seen: only unknown cells.
  const std::uint8_t unknown = mapping::cellToGrey(mapping::kCellUnknown);
  if (std::all_of(cells.begin(), cells.end(), [unknown](std::uint8_t c) { return c == unknown; }))
    return ExportResult::NothingToExport;
  return writeImageFile(path, cv::Mat(rows, columns, CV_8UC1, cells.data())) ? ExportResult::Written
                                                                             : ExportResult::Failed;
}

}  // namespace qz::varnelcore::tools::remote::gui

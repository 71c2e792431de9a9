#pragma once
// The GUI client's exports over the map object store and a 2D map: the key
// frame trajectory in the EuRoC text layout, the map points as a text point
// cloud and a 2D map as a grey bitmap. Text files have LF line ends; every
// file is written beside its target and renamed over it only on success.

#include <filesystem>
#include <memory>

namespace qz::varnelcore::mapping {
class OccupancyGrid2DRef;
}

namespace qz::varnelcore::tools::remote {
class MapObjectStore;
struct MapObject;
}  // namespace qz::varnelcore::tools::remote

namespace qz::varnelcore::tools::remote::gui {

// How an export ended. Nothing to export (no map, or a map without any of
// the exported data) leaves the target as it was and writes no file.
enum class ExportResult { Written, NothingToExport, Failed };

// The map with the most key frames, the lowest id among equals; null when
// the store holds no map. The caller holds the store's maps lock.
std::shared_ptr<MapObject> chooseExportMap(const MapObjectStore& store);

// One line per key frame of the chosen map, ascending id: time in ns (6
// decimals), translation and the normalised quaternion x y z w (9
// decimals). Key frames whose quaternion cannot be normalised are left out.
// Nothing to export without a map or a line to write; Failed, target
// untouched, when any write fails.
ExportResult exportTrajectoryEuRoC(MapObjectStore& store, const std::filesystem::path& path);
// One line "x y z" (6 decimals) per map point of the chosen map, ascending id.
ExportResult exportMapPointCloud(MapObjectStore& store, const std::filesystem::path& path);

// The observed area of grid as an 8-bit grey image, one pixel per cell, row
// 0 at the lowest y; the encoder follows the extension. Only format 0
// (bitmap) is known, others fail. Nothing to export without a grid, without
// cells or when every cell is unknown.
ExportResult saveComapImage(const std::filesystem::path& path, mapping::OccupancyGrid2DRef* grid, int format);

}  // namespace qz::varnelcore::tools::remote::gui

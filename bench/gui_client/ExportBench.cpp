// Cost of the point cloud export for a million map points beside a plain
// fprintf loop writing the same million lines to a file, in the same run.
// The export adds the store's locks, the ordered walk of the map's set and
// the write beside the target with its rename.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/client/ClientExports.h"
#include "remote/store/MapObjectStore.h"
#include "tests/gui/unit/SceneDataFill.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main() {
  constexpr std::uint64_t kPoints = 1000000;
  qz::varnelcore::tools::remote::MapObjectStore store;
  varnel::scenetest::addMap(store, 1);
  std::vector<float> xyz;
  xyz.reserve(kPoints * 3);
  for (std::uint64_t i = 0; i < kPoints; ++i) {
    const float x = static_cast<float>(i % 1000) * 0.01f, y = static_cast<float>(i / 1000) * 0.01f,
                z = static_cast<float>(i % 7) * 0.1f;
    varnel::scenetest::addMapPoint(store, 1, i + 1, x, y, z);
    xyz.insert(xyz.end(), {x, y, z});
  }
  const fs::path dir = fs::temp_directory_path() / ("varnel-export-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  double exportMs = 1e9, plainMs = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    namespace client = qz::varnelcore::tools::remote::gui;
    if (client::exportMapPointCloud(store, dir / "points.txt") != client::ExportResult::Written) {
      std::fprintf(stderr, "export failed\n");
      return 1;
    }
    exportMs = std::min(exportMs, msSince(t0));

    t0 = Clock::now();
    std::FILE* f = std::fopen((dir / "plain.txt").c_str(), "w");
    if (!f) return 1;
    for (std::uint64_t i = 0; i < kPoints; ++i)
      std::fprintf(f, "%.6f %.6f %.6f\n", static_cast<double>(xyz[3 * i]), static_cast<double>(xyz[3 * i + 1]),
                   static_cast<double>(xyz[3 * i + 2]));
    std::fclose(f);
    plainMs = std::min(plainMs, msSince(t0));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("1000000 map points: export %.1f ms, plain fprintf loop %.1f ms\n", exportMs, plainMs);
  std::printf("BENCH gui_export_points_1m_ratio %.2f x target < 2\n", exportMs / plainMs);
  return 0;
}

#pragma once
// Holds one occupancy grid and hands it out read-only. The grid is written by
// one thread (a map builder); readers on any thread take their own snapshot
// of the grid's window on every call, so several readers never share one.
#include "mapping/handle/OccupancyGrid2DRef.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace qz::varnelcore::mapping {

class COccupancyGridMap2D;

class OccupancyMapImpl : public OccupancyGrid2DRef {
public:
    static constexpr uint64_t kMaxCellCount = 0x40000000;  // 1073741824 cells
    static constexpr float kMinResolution = 0.01f;
    static constexpr float kMaxResolution = 0.5f;

    OccupancyMapImpl();
    ~OccupancyMapImpl() override;
    OccupancyMapImpl(const OccupancyMapImpl&) = delete;
    OccupancyMapImpl& operator=(const OccupancyMapImpl&) = delete;

    // Replaces the grid by a new, all-unknown one over the given bounds. The
    // old grid is dropped first, so a failed reset (resolution outside
    // 0.01..0.5, no cell, more than kMaxCellCount cells, no memory) leaves the
    // handle empty.
    // The cells' fill stops (false, the handle empty) once *keepRunning turns
    // false; null: never.
    bool resetGrid(float minX, float minY, float maxX, float maxY, float resolution,
                   const std::atomic<bool>* keepRunning = nullptr);

    // The grid for its one writer; null while the handle is empty. Readers
    // holding a reference keep a replaced grid alive until they finish.
    std::shared_ptr<COccupancyGridMap2D> grid() const;

    float getResolution() override;
    void getObservedArea(MapArea& out) override;
    void getBounds(MapArea& out) override;
    bool readCells(float x, float y, float width, float height, float& originX, float& originY, int& columns,
                   int& rows, uint8_t* buffer, uint64_t bufferSize, bool toGrey, bool raw) override;
    bool readCellsToVector(float x, float y, float width, float height, float& originX, float& originY,
                           int& columns, int& rows, std::vector<uint8_t>& out, bool toGrey, bool raw) override;

private:
    void _rememberBounds(float xMin, float xMax, float yMin, float yMax);

    mutable std::mutex _gridLock;  // guards the pointer, never held while reading cells
    std::shared_ptr<COccupancyGridMap2D> _grid;
    std::mutex _boundsLock;
    MapArea _bounds;
};

}  // namespace qz::varnelcore::mapping

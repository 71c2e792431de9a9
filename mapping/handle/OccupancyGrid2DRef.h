#pragma once
// Read-only view of one 2D occupancy map ("comap"), as the scene, the map
// tiles and the exporters see it. Free of MRPT: widely included.
#include <cstdint>
#include <vector>

namespace qz::varnelcore::mapping {

// An area of the map in metres, in the order the readers expect.
struct MapArea {
    float maxY = 0;
    float maxX = 0;
    float minY = 0;
    float minX = 0;
};

class OccupancyGrid2DRef {
public:
    virtual ~OccupancyGrid2DRef() = default;

    // Cell size in metres; 0 without a grid.
    virtual float getResolution() = 0;
    // Observed area grown by two cells, clipped to the grid; all 0 without a grid.
    virtual void getObservedArea(MapArea& out) = 0;
    // The grid's bounds as seen by the latest read (no refresh of their own).
    virtual void getBounds(MapArea& out) = 0;

    // Reads the cells of the window (x, y, width, height) in metres, snapped
    // to the grid. Writes the window's origin (lower-left corner of the first
    // cell) and its size in cells on every path. Rows are stored lowest y
    // first, columns contiguous. A null buffer or a size of 0 asks for the
    // geometry only. Cells are signed log-odds bytes (0 unknown, positive
    // free, negative occupied) or, with toGrey, grey levels (0 occupied, 127
    // unknown, up to 254 free). Without raw, isolated occupied cells (no
    // neighbour above 60) read as unknown. False when the buffer is too small
    // or the window has no column in common with the grid.
    virtual bool readCells(float x, float y, float width, float height, float& originX, float& originY,
                           int& columns, int& rows, uint8_t* buffer, uint64_t bufferSize, bool toGrey,
                           bool raw) = 0;
    // The same into a vector sized to fit; false when the window holds no cell.
    virtual bool readCellsToVector(float x, float y, float width, float height, float& originX,
                                   float& originY, int& columns, int& rows, std::vector<uint8_t>& out,
                                   bool toGrey, bool raw) = 0;
};

}  // namespace qz::varnelcore::mapping

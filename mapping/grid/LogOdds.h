#pragma once
// Conversions between the grid's signed 8-bit log-odds cells and
// probabilities. A cell holds the belief that it is free: positive free,
// negative occupied, 0 unknown; -128 reads like -127.
#include <cstdint>

namespace qz::varnelcore::mapping {

using GridCell = int8_t;

constexpr GridCell kCellUnknown = 0;
constexpr GridCell kCellFree = 127;
constexpr GridCell kCellOccupied = -127;

// Probability that the cell is free, 0..1.
float cellToProbability(GridCell cell);
// Grey level: 0 surely occupied, 127 unknown, 254 surely free.
uint8_t cellToGrey(GridCell cell);
// Log-odds cell for a probability; the input is clamped to 0..1 (NaN -> 0.5).
GridCell probabilityToCell(float p);

} // namespace qz::varnelcore::mapping

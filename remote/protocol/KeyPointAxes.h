#pragma once
// Which of a key point's two floats is which image axis. The device sends the
// vertical image coordinate (row) first and the horizontal one (column)
// second, in pixels of the camera image; its own preview draws the points so.
// (The message layout's field names, x then y, say the opposite; the data
// follows this order.) The camera preview reads points and the simulated
// device writes them through these two functions only.

namespace qz::varnelcore::slam::event::remote {

struct ImagePosition {
    float column = 0;  // horizontal, pixels from the left edge
    float row = 0;     // vertical, pixels from the top edge
};

// The image position of a key point from its first and second float.
constexpr ImagePosition keyPointPosition(float first, float second) { return {second, first}; }

// The two floats, in wire order, of a key point at this image position.
struct KeyPointFloats {
    float first = 0;
    float second = 0;
};
constexpr KeyPointFloats keyPointFloats(ImagePosition p) { return {p.row, p.column}; }

}  // namespace qz::varnelcore::slam::event::remote

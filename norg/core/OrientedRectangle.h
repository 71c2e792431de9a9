#pragma once

#include "norg/core/Rectangle.h"

#include <algorithm>
#include <cmath>

namespace norg::core {

// A band of half width `halfwidth` on both sides of the segment
// (sx, sy) -> (ex, ey), without caps beyond the ends. `boundingBox` is a cache
// derived from the five defining fields: call updateBoundingBox() after
// changing any of them.
struct OrientedRectangleF {
    float sx = 0;
    float sy = 0;
    float ex = 0;
    float ey = 0;
    float halfwidth = 0;
    RectangleF boundingBox;

    OrientedRectangleF() { updateBoundingBox(); }
    OrientedRectangleF(float sx_, float sy_, float ex_, float ey_, float halfwidth_)
        : sx(sx_), sy(sy_), ex(ex_), ey(ey_), halfwidth(halfwidth_)
    {
        updateBoundingBox();
    }

    // Float arithmetic throughout so the box matches the device's bit for bit.
    // A zero-length segment has angle 0: its box is a vertical bar.
    void updateBoundingBox()
    {
        const float theta = std::atan2(ey - sy, ex - sx);
        const float s = std::sin(theta) * halfwidth;
        const float c = std::cos(theta) * halfwidth;
        const float xs[4] = {sx + s, sx - s, ex + s, ex - s};
        const float ys[4] = {sy + c, sy - c, ey + c, ey - c};
        const auto [minX, maxX] = std::minmax_element(std::begin(xs), std::end(xs));
        const auto [minY, maxY] = std::minmax_element(std::begin(ys), std::end(ys));
        boundingBox = RectangleF(*minX, *minY, *maxX - *minX, *maxY - *minY);
    }

    // Equal when the defining fields are; the box follows from them.
    bool operator==(const OrientedRectangleF& o) const
    {
        return sx == o.sx && sy == o.sy && ex == o.ex && ey == o.ey && halfwidth == o.halfwidth;
    }
};

} // namespace norg::core

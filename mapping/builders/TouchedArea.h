#pragma once
// Growing a changed area of the map by one more rectangle.
#include "norg/core/Rectangle.h"

#include <algorithm>

namespace qz::varnelcore::mapping {

// An empty area becomes r; otherwise the smallest rectangle holding both.
inline void addToArea(norg::core::RectangleF& area, const norg::core::RectangleF& r)
{
    if (area.empty()) {
        area = r;
        return;
    }
    const float left = std::min(area.x, r.x), bottom = std::min(area.y, r.y);
    const float right = std::max(area.x + area.width, r.x + r.width);
    const float top = std::max(area.y + area.height, r.y + r.height);
    area = norg::core::RectangleF(left, bottom, right - left, top - bottom);
}

}  // namespace qz::varnelcore::mapping

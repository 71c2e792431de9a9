/*
 * Cleans a bitmap map's cells around virtual tracks. filterOperationalMap turns the tracks into
 * capsules, runs one window filter over a full copy of the cells, then takes filtered values only
 * where a cell centre lies in an expand capsule. The window filters share the windowFits guard,
 * read the input and write a second buffer that is swapped in at the end, so a result never
 * depends on a neighbour already changed in the same pass.
 */
#include "norg/features/location_provider/OperationalMapFilter.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace norg::features::location_provider {

using algorithm::GridCellHelper::OrientedCircleEndsBoundingArea;
using algorithm::GridCellHelper::Point2f;

namespace {

// Cells are stored unsigned but ordered as signed: byte 200 compares as -56, so it lies below 0.
std::int8_t signedAt(const std::vector<std::uint8_t>& cells, std::size_t k) {
    return static_cast<std::int8_t>(cells[k]);
}

// The guard shared by the window filters, in 64 bits so that no window size
// can overflow 2c + 1.
bool windowFits(std::int32_t rows, std::int32_t columns, std::int32_t c, std::size_t count) {
    // An even half width, 0 included, is refused. With c = 3 the side is 7, so the map needs at
    // least 7 rows and 7 columns.
    if (rows < 0 || columns < 0 || c < 0 || c % 2 == 0) return false;
    const std::int64_t side = 2 * std::int64_t(c) + 1;
    return std::uint64_t(rows) * std::uint64_t(columns) == count && rows >= side && columns >= side;
}

// Median of the window around (x, y) in signed order; window holds scratch space.
std::int8_t windowMedian(const std::vector<std::uint8_t>& cells, std::size_t columns, std::size_t x, std::size_t y,
                         std::size_t c, std::vector<std::int8_t>& window) {
    window.clear();
    // y - c and x - c are unsigned and would wrap near the edge, so callers must pass a centre at
    // least c cells away from each border.
    for (std::size_t wy = y - c; wy <= y + c; ++wy)
        for (std::size_t wx = x - c; wx <= x + c; ++wx) window.push_back(signedAt(cells, wy * columns + wx));
    // The side 2c + 1 is odd, so the count is odd and the median is a real cell value: c = 1 gives
    // nine values and index 4, the fifth smallest.
    auto middle = window.begin() + std::ptrdiff_t(window.size() / 2);
    std::nth_element(window.begin(), middle, window.end());
    return *middle;
}

// Every cell takes the smallest (or largest) value of its window clipped to the map.
void applyExtremeFilter(std::int32_t rows, std::int32_t columns, std::int32_t c, std::vector<std::uint8_t>& cells,
                        bool minimum) {
    if (!windowFits(rows, columns, c, cells.size())) return;
    std::vector<std::uint8_t> out(cells);
    const std::int64_t h = rows, w = columns;
    for (std::int64_t y = 0; y < h; ++y) {
        // Clipping lets border cells be filtered too, unlike in the median and fill filters: with
        // c = 1, column 0 looks at columns 0 and 1 only.
        const std::int64_t y0 = std::max<std::int64_t>(0, y - c), y1 = std::min<std::int64_t>(h - 1, y + c);
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int64_t x0 = std::max<std::int64_t>(0, x - c), x1 = std::min<std::int64_t>(w - 1, x + c);
            std::int8_t best = signedAt(cells, std::size_t(y * w + x));
            for (std::int64_t wy = y0; wy <= y1; ++wy)
                for (std::int64_t wx = x0; wx <= x1; ++wx) {
                    const std::int8_t v = signedAt(cells, std::size_t(wy * w + wx));
                    best = minimum ? std::min(best, v) : std::max(best, v);
                }
            out[std::size_t(y * w + x)] = static_cast<std::uint8_t>(best);
        }
    }
    cells.swap(out);
}

// Inclusive cell index range whose centres may fall inside [lo, hi] on one
// axis; two cells of slack absorb the rounding of the centre arithmetic.
std::pair<std::int64_t, std::int64_t> cellRange(float lo, float hi, float origin, float resolution, std::int64_t count) {
    // Without usable numbers the whole axis is returned, which costs time but loses no cell, as
    // the caller still tests each centre. The negated comparison sends a NaN resolution here as
    // well.
    if (!(resolution > 0) || !std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(origin))
        return {0, count - 1};
    // The centre of index i is origin + (i + 0.5) * resolution, solved here for i. With origin 0,
    // resolution 0.5, lo 3 and hi 5, first is floor(5.5) - 2 = 3 and last is ceil(9.5) + 2 = 12.
    const double first = std::floor((double(lo) - origin) / resolution - 0.5) - 2;
    const double last = std::ceil((double(hi) - origin) / resolution - 0.5) + 2;
    const auto clampIndex = [count](double v) {
        // Clamping happens in double because converting an out-of-range double to an integer is
        // undefined. The limits -1 and count lie just off the map, so a box wholly beside it ends
        // as an empty range with first above last.
        return std::int64_t(std::clamp(v, -1.0, double(count)));
    };
    return {std::max<std::int64_t>(0, clampIndex(first)), std::min<std::int64_t>(count - 1, clampIndex(last))};
}

}  // namespace

// Cells closer than c to a border keep their value, as their window would not be complete. The
// guard ensures h - r > r, so the unsigned loop bounds cannot wrap.
void applyMedianFilter(std::int32_t rows, std::int32_t columns, std::int32_t c, std::vector<std::uint8_t>& cells) {
    if (!windowFits(rows, columns, c, cells.size())) return;
    std::vector<std::uint8_t> out(cells);
    std::vector<std::int8_t> window;
    const std::size_t h = std::size_t(rows), w = std::size_t(columns), r = std::size_t(c);
    for (std::size_t y = r; y < h - r; ++y)
        for (std::size_t x = r; x < w - r; ++x)
            out[y * w + x] = static_cast<std::uint8_t>(windowMedian(cells, w, x, y, r, window));
    cells.swap(out);
}

void applyMinFilter(std::int32_t rows, std::int32_t columns, std::int32_t c, std::vector<std::uint8_t>& cells) {
    applyExtremeFilter(rows, columns, c, cells, true);
}

void applyMaxFilter(std::int32_t rows, std::int32_t columns, std::int32_t c, std::vector<std::uint8_t>& cells) {
    applyExtremeFilter(rows, columns, c, cells, false);
}

// Replaces a negative cell by its window's median when that median is clearly positive. With c =
// 1, a cell at -20 among three cells at -50 and five at 40 has the median 40 and becomes 40; if
// one of those neighbours were 0, it would stay -20.
void applyFillFilter(std::int32_t rows, std::int32_t columns, std::int32_t c, std::vector<std::uint8_t>& cells) {
    if (!windowFits(rows, columns, c, cells.size())) return;
    std::vector<std::uint8_t> out(cells);
    std::vector<std::int8_t> window;
    const std::size_t h = std::size_t(rows), w = std::size_t(columns), r = std::size_t(c);
    for (std::size_t y = r; y < h - r; ++y)
        for (std::size_t x = r; x < w - r; ++x) {
            // Only a clearly negative cell can change; a near-zero value
            // anywhere in the window keeps it as it is.
            if (signedAt(cells, y * w + x) >= -3) continue;
            bool nearZero = false;
            for (std::size_t wy = y - r; wy <= y + r && !nearZero; ++wy)
                for (std::size_t wx = x - r; wx <= x + r && !nearZero; ++wx) {
                    const std::int8_t v = signedAt(cells, wy * w + wx);
                    nearZero = v >= -3 && v <= 3;
                }
            if (nearZero) continue;
            // The median comes last because it is the costly step, and it reads cells, not out, so
            // cells filled earlier do not help to fill others.
            const std::int8_t m = windowMedian(cells, w, x, y, r, window);
            if (m > 22) out[y * w + x] = static_cast<std::uint8_t>(m);
        }
    cells.swap(out);
}

// Capsule i belongs to line i. filterOperationalMap relies on this to pair a track's expand
// capsule with its purge capsule by index.
std::vector<OrientedCircleEndsBoundingArea> buildLineCapsules(const std::vector<core::Line>& lines, float radius) {
    std::vector<OrientedCircleEndsBoundingArea> capsules;
    capsules.reserve(lines.size());
    for (const auto& line : lines) capsules.emplace_back(line.start, line.end, radius);
    return capsules;
}

bool filterOperationalMap(const std::vector<core::Line>& tracks, Map& map,
                          const OperationalMapFilterParameters& parameters) {
    if (tracks.empty()) return true;
    const auto& impl = map.getImpl();
    // The result is written through the bitmap form; other kinds stay as they are.
    if (!impl || impl->getMapType() != MapType::Bitmap) return false;
    const auto expand = buildLineCapsules(tracks, parameters.expandRadius);
    // An empty purge list is what switches the forcing off: the index test in the last loop then
    // fails for each track.
    const auto purge = parameters.forcePurgeRadius > 0 ? buildLineCapsules(tracks, parameters.forcePurgeRadius)
                                                       : std::vector<OrientedCircleEndsBoundingArea>{};
    const float r = impl->getMapResolution().x();
    const Eigen::Vector2f origin = impl->getMapPosition();
    const Eigen::Vector2i dimension = impl->getMapDimension();
    const std::int32_t w = dimension.x(), h = dimension.y();
    const std::vector<std::uint8_t>& cells = impl->getMapData();
    if (w < 0 || h < 0 || std::uint64_t(w) * std::uint64_t(h) != cells.size()) return false;

    // result starts as the unfiltered map and work becomes the filtered one. If the window size is
    // refused, work stays equal to the map and only the forced 127 can change cells.
    std::vector<std::uint8_t> result(cells);
    std::vector<std::uint8_t> work(cells);
    switch (parameters.mode) {
    case 0: applyMedianFilter(h, w, parameters.windowSize, work); break;
    case 1:
        // The order matters: the minimum removes high spots narrower than the window, and the
        // maximum then grows the remaining ones back. The reverse order would close low gaps
        // instead.
        applyMinFilter(h, w, parameters.windowSize, work);
        applyMaxFilter(h, w, parameters.windowSize, work);
        break;
    default: applyFillFilter(h, w, parameters.windowSize, work); break;
    }

    // Each cell belongs to the first expand capsule (in track order) that
    // contains its centre. Only the cells inside a capsule's bounding box
    // are tested, row by row, so the cost follows the tracks' area.
    struct Span {
        std::int64_t x0, x1, y0, y1;
    };
    std::vector<Span> spans;
    spans.reserve(expand.size());
    for (const auto& capsule : expand) {
        const auto& box = capsule.getBoundingBox();
        const auto [x0, x1] = cellRange(box.minX, box.maxX, origin.x(), r, w);
        const auto [y0, y1] = cellRange(box.minY, box.maxY, origin.y(), r, h);
        spans.push_back({x0, x1, y0, y1});
    }
    std::vector<std::int64_t> owner(std::size_t(w), -1);
    for (std::int64_t y = 0; y < h; ++y) {
        // The row buffer is reused, so owners of the previous row must be cleared first.
        std::fill(owner.begin(), owner.end(), -1);
        const float cy = (float(y) + 0.5f) * r + origin.y();
        for (std::size_t i = 0; i < expand.size(); ++i) {
            const Span& s = spans[i];
            if (y < s.y0 || y > s.y1) continue;
            for (std::int64_t x = s.x0; x <= s.x1; ++x) {
                // The first track keeps the cell even if a later one is nearer. A cell in the
                // expand capsules of tracks 0 and 1 but only in the purge capsule of track 1
                // therefore gets the filtered value, not 127.
                if (owner[std::size_t(x)] >= 0) continue;
                const Point2f p((float(x) + 0.5f) * r + origin.x(), cy);
                if (expand[i].contains(p)) owner[std::size_t(x)] = std::int64_t(i);
            }
        }
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int64_t i = owner[std::size_t(x)];
            if (i < 0) continue;
            const std::size_t k = std::size_t(y * w + x);
            const Point2f p((float(x) + 0.5f) * r + origin.x(), cy);
            // Forcing is tested only for owned cells, so a purge radius larger than the expand
            // radius has no effect beyond the expand capsules.
            const bool forced = std::size_t(i) < purge.size() && purge[std::size_t(i)].contains(p);
            result[k] = forced ? 127 : work[k];
        }
    }
    // result is a separate buffer because cells refers to the map's own data, which must stay
    // unchanged while it is being read.
    BitmapMap(impl).setMapData(origin.x(), origin.y(), w, h, r, result, 0);
    return true;
}

}  // namespace norg::features::location_provider

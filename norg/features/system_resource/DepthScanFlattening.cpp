/*
 * Turns a depth frame into a flat scan of nearest distances, one point per image column or per
 * degree. Each flatten function checks the frame, presets the output with evenly spaced angles and
 * walks the pixels. A pixel gets its angle from its column and a distance; the two variants with a
 * camera configuration also compute a height, which must lie in the configured band, and the
 * distance from which that height is visible. The nearest hit wins a slot, and slots without one
 * keep their preset values.
 */
#include "norg/features/system_resource/DepthScanFlattening.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norg::features::system_resource {

namespace {

constexpr double kHalfPi = std::numbers::pi / 2;
constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kDegree = 0.017453292f;
constexpr int kDegreeBins = 180;

// Negative sizes must be refused before the unsigned casts, which would turn them into huge
// numbers. An empty frame with no depth values is valid.
bool frameValid(const DepthCameraImage& image) {
    return image.width >= 0 && image.height >= 0 &&
           std::uint64_t(image.width) * std::uint64_t(image.height) == image.depth.size();
}

// One item per column, from the max horizontal angle down in equal steps.
void initColumns(const DepthCameraImage& image, std::vector<FlattenedScanPoint>& out) {
    out.assign(std::size_t(image.width), FlattenedScanPoint{});
    // Dividing by width - 1 puts the last column on the minimum angle: five columns from 0.4 to
    // -0.4 give a step of 0.2. A hit later replaces the preset angle by the pixel's own.
    const float step = (image.maxHorizontalAngle - image.minHorizontalAngle) / float(image.width - 1);
    float angle = image.maxHorizontalAngle;
    for (auto& item : out) {
        item.angle = angle;
        angle -= step;
    }
}

// The frame's depth values, cleaned by a minimum then maximum filter when configured.
std::vector<float> preparedDepth(const DepthCameraImage& image, const DepthCameraConfig& config) {
    // A copy, so that filtering leaves the caller's frame unchanged.
    std::vector<float> depth = image.depth;
    if (config.enable_use_morphology_filter) {
        // The minimum must run first. It wipes out a lone far pixel among near ones, while a lone
        // near pixel away from the border survives: it grows to a 3x3 block and the maximum
        // shrinks it back.
        minFilter3x3(image.height, image.width, depth);
        maxFilter3x3(image.height, image.width, depth);
    }
    return depth;
}

bool depthUsable(const DepthCameraImage& image, float w) {
    // A NaN depth fails these comparisons and is unusable. The epsilon keeps zero depths out even
    // when minDepth is 0.
    return w <= image.maxDepth && w >= image.minDepth && w >= kEpsilon;
}

void filter3x3(std::int32_t rows, std::int32_t columns, std::vector<float>& values, bool minimum) {
    // Frames smaller than the window, or whose size does not match, stay unfiltered.
    if (rows < 3 || columns < 3 || std::uint64_t(rows) * std::uint64_t(columns) != values.size()) return;
    std::vector<float> out(values.size());
    const std::size_t h = std::size_t(rows), w = std::size_t(columns);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float best = values[y * w + x];
            // The window is clipped at the borders, so a corner uses 2x2 values. Testing y before
            // subtracting keeps the unsigned index from wrapping.
            for (std::size_t wy = y ? y - 1 : 0; wy <= std::min(h - 1, y + 1); ++wy)
                for (std::size_t wx = x ? x - 1 : 0; wx <= std::min(w - 1, x + 1); ++wx)
                    best = minimum ? std::min(best, values[wy * w + wx]) : std::max(best, values[wy * w + wx]);
            out[y * w + x] = best;
        }
    values.swap(out);
}

}  // namespace

void minFilter3x3(std::int32_t rows, std::int32_t columns, std::vector<float>& values) {
    filter3x3(rows, columns, values, true);
}

void maxFilter3x3(std::int32_t rows, std::int32_t columns, std::vector<float>& values) {
    filter3x3(rows, columns, values, false);
}

// Uses the raw depth of each row, with no morphology filter, mounting pose or height band.
void flattenDepthScan(const DepthCameraImage& image, std::vector<FlattenedScanPoint>& out) {
    if (!frameValid(image)) {
        out.clear();
        return;
    }
    initColumns(image, out);
    const std::size_t w = std::size_t(image.width);
    for (std::size_t r = 0; r < std::size_t(image.height); ++r)
        for (std::size_t c = 0; c < w; ++c) {
            const float depth = image.depth[r * w + c];
            // Written as a negated range test so that NaN is skipped too.
            if (!(image.minDepth <= depth && depth <= image.maxDepth)) continue;
            // Columns right of cx get negative angles: with fx = 100 and cx = 320, column 420
            // gives -atan(1), or -45 degrees.
            const float a = -std::atan((float(c) - image.cx) * (1 / image.fx));
            if (!(std::abs(double(a)) < kHalfPi)) continue;
            // Depth is measured along the optical axis, so the range grows towards the sides:
            // depth 2 at 45 degrees is about 2.83 away.
            const float d = depth / std::cos(a);
            auto& item = out[c];
            // A stored distance up to minDepth counts as an empty slot; otherwise only a nearer
            // hit replaces it.
            if (item.distance <= image.minDepth || item.distance > d) {
                item.distance = d;
                item.angle = a;
            }
        }
}

void flattenDepthScanByColumn(const DepthCameraImage& image, const DepthCameraConfig& config,
                              std::vector<FlattenedScanPoint>& out) {
    if (!frameValid(image)) {
        out.clear();
        return;
    }
    initColumns(image, out);
    const std::vector<float> depth = preparedDepth(image, config);
    const float mountHeight = float(config.installation_pose.z);
    const float pitch = float(config.installation_pose.pitch);
    // The ground distance covered by minDepth at this tilt: 0.2 m at 60 degrees gives 0.1 m. It
    // serves both as the mark of an empty slot and as the lower limit of the visible distance.
    const float nearest = std::abs(std::cos(pitch)) * image.minDepth;
    const std::size_t w = std::size_t(image.width);
    for (std::size_t r = 0; r < std::size_t(image.height); ++r) {
        const float rho = std::atan((float(r) - image.cy) * (1 / image.fy));
        // Rows below cy have a positive rho, and pitch tilts downward, so tau is the pixel's angle
        // below the horizontal. Rows at or past straight up or down are skipped, since the tangent
        // is of no use there.
        const float tau = rho + pitch;
        if (!(double(tau) > -kHalfPi && double(tau) < kHalfPi)) continue;
        for (std::size_t c = 0; c < w; ++c) {
            const float value = depth[r * w + c];
            if (!depthUsable(image, value)) continue;
            const float a = -std::atan((float(c) - image.cx) * (1 / image.fx));
            const float rise = std::tan(tau) * value;
            // A positive rise points down for an upright camera and up for an inverted one: mount
            // height 0.5 and rise 0.2 give 0.3 or 0.7.
            const float h = config.inversion ? mountHeight + rise : mountHeight - rise;
            // Both limits have to be configured: with their defaults of -1 only a height of
            // exactly -1 would pass.
            if (!(config.min_filter_height <= h && h <= config.max_filter_height)) continue;
            const float across = std::tan(a) * value;
            // value / cos(rho) is the ray's length in the vertical plane, and cos(tau) projects it
            // onto the ground: value 2 with rho 0 and a pitch of 60 degrees gives 1.
            const float along = value / std::cos(rho) * std::cos(tau);
            const float d = std::sqrt(across * across + along * along);
            auto& item = out[c];
            if (nearest > item.distance || item.distance > d) {
                // A height away from the mount enters the view only where the upper or lower edge
                // ray reaches it. With mount height 0.5, h = 0.1 and the lower edge 45 degrees
                // down, that is 0.4 m, which replaces a nearest of 0.2.
                float visible = nearest;
                if (h > mountHeight)
                    visible = std::max(visible, (h - mountHeight) / std::abs(std::tan(pitch + image.minVerticalAngle)));
                else if (h < mountHeight)
                    visible = std::max(visible, (mountHeight - h) / std::abs(std::tan(pitch + image.maxVerticalAngle)));
                item = {d, a, h, visible};
            }
        }
    }
}

void flattenDepthScanByDegree(const DepthCameraImage& image, const DepthCameraConfig& config,
                              std::vector<FlattenedScanPoint>& out) {
    if (!frameValid(image)) {
        out.clear();
        return;
    }
    const float mountHeight = float(config.installation_pose.z);
    const float pitch = float(config.installation_pose.pitch);
    if (double(pitch) < -kHalfPi || double(pitch) > kHalfPi || double(image.maxVerticalAngle) > kHalfPi ||
        double(image.minVerticalAngle) < -kHalfPi)
        return;
    // Heights between which the nearest visible distance is that of the near field.
    const float top = mountHeight - image.minDepth / std::cos(image.minVerticalAngle) *
                                        std::sin(image.minVerticalAngle + pitch);
    // The height where the lower edge ray passes the minimum depth; top is the same for the upper
    // edge. With mount height 0.5, minDepth 0.2, a lower edge of 45 degrees and no pitch, bottom
    // is 0.5 - 0.2 = 0.3.
    const float bottom = mountHeight - image.minDepth / std::cos(image.maxVerticalAngle) *
                                           std::sin(image.maxVerticalAngle + pitch);
    out.assign(kDegreeBins, FlattenedScanPoint{});
    // Bin 0 starts at +90 degrees and angles fall by one degree per bin, so straight ahead lies
    // near bin 90.
    float angle = 1.5707964f;
    for (auto& item : out) {
        item.angle = angle;
        angle -= kDegree;
    }
    const std::vector<float> depth = preparedDepth(image, config);
    const std::size_t w = std::size_t(image.width);
    for (std::size_t r = 0; r < std::size_t(image.height); ++r) {
        const float rho = std::atan((float(r) - image.cy) * (1 / image.fy));
        const float tau = rho + pitch;
        if (!(std::abs(double(tau)) < kHalfPi)) continue;
        for (std::size_t c = 0; c < w; ++c) {
            const float value = depth[r * w + c];
            if (!depthUsable(image, value)) continue;
            const float a = -std::atan((float(c) - image.cx) * (1 / image.fx));
            // The ray's length in the vertical plane; the sine of tau gives its drop and the
            // cosine its ground distance. Length 2 at 30 degrees drops 1 and reaches about 1.73.
            const float slant = value / std::cos(rho);
            const float rise = std::sin(tau) * slant;
            const float h = config.inversion ? mountHeight + rise : mountHeight - rise;
            if (!(config.min_filter_height <= h && h <= config.max_filter_height)) continue;
            const float across = std::tan(a) * value;
            const float along = std::cos(tau) * slant;
            const float d = std::sqrt(across * across + along * along);
            // Rounding can put a direction at exactly -90 degrees (bin 180),
            // and a non-finite angle has no bin at all.
            const float bin = float(kHalfPi - double(a)) / kDegree;
            // This test must precede the int conversion, which is undefined for a non-finite
            // value.
            if (!std::isfinite(bin)) continue;
            // An angle of 0.5 rad gives (1.5708 - 0.5) / 0.01745, about 61.4, hence bin 61.
            // Several columns can share a bin, where the nearest hit wins and brings its own exact
            // angle.
            auto& item = out[std::size_t(std::clamp(int(bin), 0, kDegreeBins - 1))];
            if (item.distance < 1e-4f || item.distance > d) {
                // The plane of minimum depth is tilted by the pitch, so the ground distance where
                // it meets h shifts with height: pitch 45 degrees, minDepth 0.2 and h 0.1 above
                // the mount give 0.283 + 0.1 = 0.383.
                const float base = image.minDepth / std::cos(pitch) + std::tan(pitch) * (h - mountHeight);
                float visible = base;
                if (!(bottom <= h && h <= top)) {
                    const float edge = h > mountHeight ? image.minVerticalAngle : image.maxVerticalAngle;
                    // Outside bottom to top the view's edge ray limits visibility, so the larger
                    // of the two distances counts.
                    visible = std::max(base, std::abs(h - mountHeight) / std::abs(std::tan(pitch + edge)));
                }
                item = {d, a, h, visible};
            }
        }
    }
    // Keep the bins from the first column's direction to one past the last
    // column's, never past the last bin.
    const float a0 = std::atan(image.cx * (1 / image.fx));
    // The pixel angle formula with its minus sign moved inside: column 0 leaves cx, and column
    // width - 1 leaves cx - width + 1.
    const float a1 = std::atan((image.cx - float(image.width) + 1) * (1 / image.fx));
    const double degree = 0.01745329238474369;
    const auto binOf = [degree](float a, double fallback) {
        const double bin = (kHalfPi - double(a)) / degree;
        // If an angle is not finite, the fallback cuts nothing on that side: 0 for the first
        // column, 180 for the last.
        return std::isfinite(bin) ? std::clamp(std::trunc(bin), 0.0, double(kDegreeBins)) : fallback;
    };
    const std::size_t first = std::size_t(binOf(a0, 0));
    // end is exclusive, hence 2 and not 1 for one extra bin: a first bin of 50 and a last of 130
    // give end 132 and keep bins 50 to 131, 82 points.
    const std::size_t end = std::min<std::size_t>(std::size_t(binOf(a1, kDegreeBins)) + 2, kDegreeBins);
    // The tail goes first, because erasing the front would shift the positions that end refers to.
    // The front cut is then limited to what is left, so it cannot run past the vector's end.
    out.erase(out.begin() + std::ptrdiff_t(end), out.end());
    out.erase(out.begin(), out.begin() + std::ptrdiff_t(std::min(first, out.size())));
}

}  // namespace norg::features::system_resource

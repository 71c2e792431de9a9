/*
 * Casts one ray per image column against the building, paints that column as ceiling, wall band
 * and floor, and does so once for each eye of a body pose. The same code packs a grey image as PNG
 * and picks key points from brightness edges. renderStereo has to run before makeKeyPoints, which
 * reads the pixels of the finished frame, so the points lie on what was drawn. No state is kept
 * between calls: the random picks start from the seed and frame index alone.
 */
#include "tools/devicesim/CameraRenderer.h"

#include "remote/protocol/KeyPointAxes.h"
#include "tools/devicesim/SimRandom.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qz::varnelcore::tools::devicesim {

namespace {

void renderOne(const Building& building, const Eigen::Vector3d& eye, double yaw, uint32_t w, uint32_t h, Bytes& out) {
    out.assign(size_t(w) * h, 0);
    const int floor = Building::floorAt(eye.z());
    // Pinhole focal length in pixels; a width of 640 gives 320 / tan(0.6), about 468. The
    // calib_info answer uses the same formula, so the two must change together.
    const double focal = 0.5 * w / std::tan(0.5 * 1.2);  // about 69 degrees across
    const double horizon = 0.5 * h;
    const double below = eye.z() - floor * Building::kFloorHeight;  // eye above its floor
    const double above = Building::kFloorHeight - below;
    for (uint32_t c = 0; c < w; ++c) {
        const double off = std::atan2(0.5 * w - (c + 0.5), focal);  // left of the centre is positive yaw
        const double angle = yaw + off;
        const double dist = building.rayCast(floor, eye.head<2>(), angle, 40.0);
        // rayCast measures along the slanted ray, while the projection needs depth along the
        // viewing axis. Without the cosine a flat wall would bow towards the image sides.
        const double d = dist < 0 ? 40.0 : dist * std::cos(off);
        const double top = horizon - focal * above / d;
        const double bottom = horizon + focal * below / d;
        const Eigen::Vector2d hit = eye.head<2>() + (dist < 0 ? 40.0 : dist) * Eigen::Vector2d(std::cos(angle), std::sin(angle));
        // The stripe changes each time x + y grows by 0.5 m: a sum of 3.2 gives floor(6.4) = 6, a
        // bright stripe, and 3.6 gives 7, a dark one. The pattern is fixed to the world, so both
        // eyes see the same stripes.
        const bool stripe = int(std::floor((hit.x() + hit.y()) * 2.0)) % 2 == 0;
        const uint8_t wall = uint8_t(std::clamp(200.0 - 8.0 * d + (stripe ? 30.0 : 0.0), 20.0, 250.0));
        for (uint32_t r = 0; r < h; ++r) {
            uint8_t v;
            if (r < top) v = 60;                                        // ceiling
            else if (r > bottom) v = uint8_t(90 + (r * 60) / h);        // floor
            else v = wall;
            out[size_t(r) * w + c] = v;
        }
    }
}

}  // namespace

StereoFrame renderStereo(const Building& building, const SE3d& bodyPose, uint32_t width, uint32_t height) {
    StereoFrame f;
    f.width = width;
    f.height = height;
    const Eigen::Matrix3d r = bodyPose.rotationMatrix();
    const double yaw = std::atan2(r(1, 0), r(0, 0));
    const Eigen::Vector3d eye = bodyPose.translation();
    // Body y points left, so the right eye has a negative offset, which r turns into world axes.
    // Both eyes share one yaw, so their viewing axes are parallel.
    const Eigen::Vector3d rightEye = eye + r * Eigen::Vector3d(0, -0.12, 0);
    renderOne(building, eye, yaw, width, height, f.left);
    renderOne(building, rightEye, yaw, width, height, f.right);
    return f;
}

Bytes encodePng(const Bytes& pixels, uint32_t width, uint32_t height) {
    // The Mat below wraps the caller's memory without copying it, so a short buffer has to be
    // turned away first.
    if (pixels.size() < size_t(width) * height || width == 0 || height == 0) return {};
    const cv::Mat m(int(height), int(width), CV_8UC1, const_cast<uint8_t*>(pixels.data()));
    std::vector<uchar> buf;
    if (!cv::imencode(".png", m, buf, {cv::IMWRITE_PNG_COMPRESSION, 1})) return {};
    return Bytes(buf.begin(), buf.end());
}

namespace {

// The edge pixels of one image (column, row), in row-major order.
std::vector<wire::ImagePosition> edgePixels(const Bytes& pixels, uint32_t w, uint32_t h) {
    std::vector<wire::ImagePosition> out;
    if (pixels.size() < size_t(w) * h) return out;
    auto at = [&](uint32_t c, uint32_t r) { return int(pixels[size_t(r) * w + c]); };
    // Not on the outermost rows and columns: a point there is half outside.
    for (uint32_t r = 1; r + 1 < h; ++r) {
        // Starting at 1 keeps the left and upper neighbours inside the image, and c + 1 < w also
        // holds up for w == 0, where w - 1 would wrap.
        for (uint32_t c = 1; c + 1 < w; ++c) {
            const int v = at(c, r);
            if (std::abs(v - at(c - 1, r)) >= kFeatureContrast || std::abs(v - at(c, r - 1)) >= kFeatureContrast)
                out.push_back({float(c), float(r)});
        }
    }
    return out;
}

void pickKeyPoints(SimRandom& rng, uint32_t count, const std::vector<wire::ImagePosition>& edges,
                   std::vector<KeyPointOut>& out) {
    out.clear();
    if (edges.empty() || count == 0) return;
    // Spread over the whole image: every stride-th edge pixel from a random start.
    const double stride = std::max(1.0, double(edges.size()) / count);
    // With 1000 edges and a count of 300 the stride is 3.33, so a start of 1.5 picks edges 1, 4,
    // 8, 11 and so on. With fewer edges than count the stride is 1 and no edge is picked twice.
    double next = rng.uniform(0, stride);
    while (out.size() < count && size_t(next) < edges.size()) {
        const wire::KeyPointFloats floats = wire::keyPointFloats(edges[size_t(next)]);
        const double u = rng.uniform();
        KeyPointOut p;
        p.x = floats.first;
        p.y = floats.second;
        // One draw decides both bits, so a point is tracked (below 0.8), new (above 0.9) or
        // neither, but never both.
        p.flags = uint8_t((u < 0.8 ? 1 : 0) | (u > 0.9 ? 2 : 0));
        out.push_back(p);
        next += stride;
    }
}

}  // namespace

void makeKeyPoints(uint64_t seed, uint64_t frameIndex, uint32_t count, const StereoFrame& frame,
                   std::vector<KeyPointOut>& left, std::vector<KeyPointOut>& right) {
    // Both images draw from one generator, left first, so swapping the two calls would change both
    // lists.
    SimRandom rng(seed, frameIndex ^ 0x4B50000000000000ull);
    pickKeyPoints(rng, count, edgePixels(frame.left, frame.width, frame.height), left);
    pickKeyPoints(rng, count, edgePixels(frame.right, frame.width, frame.height), right);
}

}  // namespace qz::varnelcore::tools::devicesim

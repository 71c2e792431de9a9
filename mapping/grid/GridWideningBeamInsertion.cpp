// Widening-beam insertion of a 2D scan: every ray is a thin triangle from
// the sensor, freed up to one cell short of its range, and a short occupied
// segment across the beam at the range itself. Plain sine and cosine; no
// forced-free square, update areas or tuned update.
#include "mapping/grid/AngledRangeScan.h"
#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/grid/GridInsertionPaths.h"
#include "mapping/grid/GridShapeFill.h"

#include "norg/core/log/LogSource.h"

#include <cmath>
#include <limits>

namespace qz::varnelcore::mapping {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool nearFlat(double angle, double tolerance)
{
    const double a = std::fabs(angle);
    return a <= tolerance || std::fabs(a - kPi) <= tolerance;
}

// One ray as the insertion sees it.
struct Beam
{
    double angle = 0;
    float range = 0;   // R: the distance the beam reaches
    bool use = false;  // valid, or invalid and taken as free space
    bool hit = false;  // valid and below the insertion limit: mark the end
};

// The scan's rays with their angles and ranges (per-ray angle list or the
// evenly spread aperture), as the simple rays compute them.
class BeamSource
{
public:
    BeamSource(const mrpt::obs::CObservation2DRangeScan& scan, double phi, bool bottomUp, size_t stride,
               float maxDist, bool invalidAsFree)
        : scan_(scan), angled_(dynamic_cast<const AngledRangeScan*>(&scan)), stride_(stride), maxDist_(maxDist),
          invalidAsFree_(invalidAsFree), lastValid_(maxDist)
    {
        useAngles_ = angled_ && angled_->useRayAngles && angled_->rayAngles.size() == scan.getScanSize();
        ascending_ = scan.rightToLeft != bottomUp;
        step_ = static_cast<float>(stride) * scan.aperture / static_cast<float>(scan.getScanSize());
        running_ = ascending_ ? phi - scan.aperture / 2.0 : phi + scan.aperture / 2.0;
        phi_ = phi;
    }

    Beam at(size_t i)
    {
        Beam b;
        b.angle = useAngles_ ? phi_ + angled_->rayAngles[i] : running_;
        if (!useAngles_)
            running_ += ascending_ ? step_ : -step_;
        const float range = scan_.getScanRange(i);
        const bool valid = scan_.getScanRangeValidity(i) && !std::isnan(range) && range >= 0.0f &&
                           std::isfinite(b.angle);
        if (valid) {
            b.range = std::min(range, maxDist_);
            lastValid_ = range;
            b.use = true;
            b.hit = range < maxDist_;
        } else if (invalidAsFree_ && std::isfinite(b.angle)) {
            b.range = std::min(0.5f * lastValid_, maxDist_);
            b.use = true;
        }
        return b;
    }

private:
    const mrpt::obs::CObservation2DRangeScan& scan_;
    const AngledRangeScan* angled_;
    size_t stride_;
    float maxDist_;
    bool invalidAsFree_;
    float lastValid_;
    bool useAngles_ = false, ascending_ = false;
    float step_ = 0;
    double running_ = 0, phi_ = 0;
};

} // namespace

bool insertWideningBeams(COccupancyGridMap2D& grid, const mrpt::obs::CObservation2DRangeScan& scan,
                         const mrpt::poses::CPose3D& robot)
{
    const auto& opt = grid.insertionOptions;
    const mrpt::poses::CPose3D sensor = robot + scan.sensorPose;
    const float px = static_cast<float>(sensor.x());
    const float py = static_cast<float>(sensor.y());
    const double phi = sensor.yaw();
    // Refused before any cell is touched.
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(phi) || !std::isfinite(robot.x()) ||
        !std::isfinite(robot.y()) || !std::isfinite(scan.aperture))
        return false;
    const double tol = opt.horizontalTolerance;
    if (!nearFlat(scan.sensorPose.pitch(), tol) || !nearFlat(scan.sensorPose.roll(), tol))
        return false;
    if (opt.useMapAltitude && std::fabs(opt.mapAltitude - sensor.z()) > 0.001)
        return false;
    const size_t rayCount = scan.getScanSize();
    if (rayCount == 0 || grid.cellCount() == 0)
        return false;
    const bool bottomUp = sensor.getRotationMatrix()(2, 2) < 0;
    const size_t stride = std::max<size_t>(opt.decimation, 1);
    const float maxDist = opt.maxDistanceInsertion;
    const bool invalidAsFree = opt.considerInvalidRangesAsFreeSpace;

    // End points' bounding box, then one window move.
    float minX = std::numeric_limits<float>::max(), maxX = -minX, minY = minX, maxY = -minX;
    {
        BeamSource beams(scan, phi, bottomUp, stride, maxDist, invalidAsFree);
        for (size_t i = 0; i < rayCount; i += stride) {
            const Beam b = beams.at(i);
            const float r = b.use ? b.range : 0.0f;
            const float x = px + static_cast<float>(std::cos(b.angle)) * r;
            const float y = py + static_cast<float>(std::sin(b.angle)) * r;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    fitWindowToBox(grid, minX, maxX, minY, maxY, robot.x(), robot.y());

    const CellSteps steps = CellSteps::forCertainty(opt.maxOccupancyUpdateCertainty);
    const float res = grid.resolution();
    const float halfWidth = scan.aperture / 720.0f;
    CellWriter writer(grid);
    BeamSource beams(scan, phi, bottomUp, stride, maxDist, invalidAsFree);
    for (size_t i = 0; i < rayCount; i += stride) {
        const Beam b = beams.at(i);
        if (!b.use || b.range < res)
            continue;
        // Single precision, as MRPT's published method computes the corners.
        const float a = static_cast<float>(b.angle);
        const auto pointAt = [&](float angle, float r, ShapeCorner& out) {
            return cornerInWindow(grid, px + std::cos(angle) * r, py + std::sin(angle) * r, out);
        };
        ShapeCorner s, p1, p2;
        const float inner = b.range - res;
        if (cornerInWindow(grid, px, py, s) && pointAt(a - halfWidth, inner, p1) && pointAt(a + halfWidth, inner, p2))
            fillTriangle(writer, s, p1, p2, steps);
        else
            COccupancyGridMap2D::logSource().debug("%s", kOutsideWindowMessage);
        if (!b.hit)
            continue;
        ShapeCorner e1, e2;
        if (pointAt(a - halfWidth, b.range, e1) && pointAt(a + halfWidth, b.range, e2))
            walkSegment(e1, e2, [&](int64_t cx, int64_t cy) {
                writer.update(cx, cy, [&](int v) { return steps.occupied(v); });
            });
        else
            COccupancyGridMap2D::logSource().debug("%s", kOutsideWindowMessage);
    }
    return true;
}

} // namespace qz::varnelcore::mapping

// Range-sensor (sonar) insertion: every reading is a cone of the sensor's
// aperture along its heading, freed up to one cell short of the range, with
// its far edge at the range marked occupied.
#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/grid/GridInsertionPaths.h"
#include "mapping/grid/GridShapeFill.h"

#include "norg/core/log/LogSource.h"

#include <cmath>
#include <limits>

namespace qz::varnelcore::mapping {

bool insertRangeReadings(COccupancyGridMap2D& grid, const mrpt::obs::CObservationRange& obs,
                         const mrpt::poses::CPose3D& robot)
{
    const auto& opt = grid.insertionOptions;
    mrpt::poses::CPose3D sensorOnRobot;
    obs.getSensorPose(sensorOnRobot);
    const mrpt::poses::CPose3D sensor = robot + sensorOnRobot;
    const float px = static_cast<float>(sensor.x());
    const float py = static_cast<float>(sensor.y());
    const double phi = sensor.yaw();
    const double aperture = obs.sensorConeApperture;
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(phi) || !std::isfinite(robot.x()) ||
        !std::isfinite(robot.y()) || !std::isfinite(aperture))
        return false;
    if (opt.useMapAltitude && std::fabs(opt.mapAltitude - sensor.z()) > 0.001)
        return false;
    if (obs.sensedData.empty() || grid.cellCount() == 0)
        return false;
    const size_t stride = std::max<size_t>(opt.decimation, 1);
    const float maxDist = opt.maxDistanceInsertion;

    // The range each reading reaches, or a negative value for one skipped.
    std::vector<float> reach;
    std::vector<bool> hit;
    float lastValid = maxDist;
    for (size_t i = 0; i < obs.sensedData.size(); i += stride) {
        const float d = obs.sensedData[i].sensedDistance;
        // A distance that is no number counts as no reading at all.
        const bool valid = std::isfinite(d) && d >= 0.0f && d < maxDist;
        if (valid) {
            lastValid = d;
            reach.push_back(d);
        } else {
            reach.push_back(opt.considerInvalidRangesAsFreeSpace ? std::min(0.5f * lastValid, maxDist) : -1.0f);
        }
        hit.push_back(valid);
    }

    // End points along the heading; one window move.
    const float cosPhi = static_cast<float>(std::cos(phi)), sinPhi = static_cast<float>(std::sin(phi));
    float minX = std::numeric_limits<float>::max(), maxX = -minX, minY = minX, maxY = -minX;
    for (const float r : reach) {
        const float d = r > 0.0f ? r : 0.0f;
        minX = std::min(minX, px + cosPhi * d);
        maxX = std::max(maxX, px + cosPhi * d);
        minY = std::min(minY, py + sinPhi * d);
        maxY = std::max(maxY, py + sinPhi * d);
    }
    fitWindowToBox(grid, minX, maxX, minY, maxY, robot.x(), robot.y());

    const CellSteps steps = CellSteps::forCertainty(opt.maxOccupancyUpdateCertainty);
    // A hit certainty below one half caps the hit cells at its log-odds.
    const float hitCertainty = std::clamp(std::isnan(opt.sonarHitCertainty) ? 0.5f : opt.sonarHitCertainty, 0.0f, 1.0f);
    const bool capped = hitCertainty < 0.5f;
    const int cap = probabilityToCell(hitCertainty);
    const auto markHit = [&](int v) { return capped && v > cap ? static_cast<GridCell>(cap) : steps.occupied(v); };

    const float res = grid.resolution();
    // The cone's edges, in single precision as MRPT's published method.
    const float halfAperture = 0.5f * obs.sensorConeApperture;
    const float right = static_cast<float>(phi) - halfAperture, left = static_cast<float>(phi) + halfAperture;
    CellWriter writer(grid);
    const auto pointAt = [&](float angle, float r, ShapeCorner& out) {
        return cornerInWindow(grid, px + std::cos(angle) * r, py + std::sin(angle) * r, out);
    };
    for (size_t k = 0; k < reach.size(); ++k) {
        const float r = reach[k];
        if (r < 0.0f || r < res)
            continue;
        ShapeCorner s, p1, p2;
        if (cornerInWindow(grid, px, py, s) && pointAt(right, r - res, p1) && pointAt(left, r - res, p2))
            fillTriangle(writer, s, p1, p2, steps);
        else
            COccupancyGridMap2D::logSource().debug("%s", kOutsideWindowMessage);
        if (!hit[k])
            continue;
        ShapeCorner e1, e2;
        if (pointAt(right, r, e1) && pointAt(left, r, e2))
            walkSegment(e1, e2, [&](int64_t cx, int64_t cy) { writer.update(cx, cy, markHit); });
        else
            COccupancyGridMap2D::logSource().debug("%s", kOutsideWindowMessage);
    }
    return true;
}

} // namespace qz::varnelcore::mapping

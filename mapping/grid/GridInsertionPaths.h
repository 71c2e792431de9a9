#pragma once
// The grid's insertion paths besides the simple-ray scan insertion: the
// widening-beam model for 2D scans and cone-shaped range sensors (sonars).
// Both fold one observation into the grid through its public window API,
// move the window at most once before any cell changes, and write only
// cells inside the window.
#include <mrpt/obs/CObservation2DRangeScan.h>
#include <mrpt/obs/CObservationRange.h>
#include <mrpt/poses/CPose3D.h>

namespace qz::varnelcore::mapping {

class COccupancyGridMap2D;

// Logged when a shape of an observation reaches outside the window after it moved.
inline constexpr const char* kOutsideWindowMessage =
    "Lidar observation out of the slide window. Please enlarge mapping area in config file.";

// Each ray is a thin triangle (free) ending in a short segment (occupied).
// False, with nothing changed, for a scan without rays, a non-finite pose or
// aperture, a sensor that is not horizontal or off the map altitude.
bool insertWideningBeams(COccupancyGridMap2D& grid, const mrpt::obs::CObservation2DRangeScan& scan,
                         const mrpt::poses::CPose3D& robot);

// Each reading is a cone (free) centred on the sensor's heading, ending in
// its far edge (occupied). False, with nothing changed, for no reading, a
// non-finite pose or cone aperture, or a sensor off the map altitude.
bool insertRangeReadings(COccupancyGridMap2D& grid, const mrpt::obs::CObservationRange& obs,
                         const mrpt::poses::CPose3D& robot);

} // namespace qz::varnelcore::mapping

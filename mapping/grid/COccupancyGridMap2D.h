#pragma once
// The system's 2D occupancy grid: a sliding window of log-odds cells
// (SlidingWindowGrid) behind MRPT's metric-map interface, so map builders
// insert scans through CMetricMap::insertObservation and observers receive
// MRPT's insertion event.
//
// Our own class in our own namespace; deliberately not registered in MRPT's
// class registry: the linked MRPT already registers its own grid under the
// name "COccupancyGridMap2D", and that name must keep resolving to MRPT's.
// Heavy (MRPT) header: GUI code reads the map through GridSnapshot or the
// map handle instead.
#include "mapping/grid/SlidingWindowGrid.h"

#include <mrpt/config/CLoadableOptions.h>
#include <mrpt/maps/CMetricMap.h>
#include <mrpt/maps/COccupancyGridMap2D.h>
#include <mrpt/poses/CPose2D.h>

#include <cstdint>
#include <string>
#include <vector>

namespace norg::system::util {
class LogSource;
}

namespace qz::varnelcore::mapping {

class COccupancyGridMap2D : public mrpt::maps::CMetricMap, public SlidingWindowGrid
{
    DEFINE_SERIALIZABLE(COccupancyGridMap2D, qz::varnelcore::mapping)

public:
    // A rectangle in map metres; contains (px, py) when x <= px < x + width
    // and y <= py < y + height.
    struct UpdateArea
    {
        float x = 0, y = 0, width = 0, height = 0;
        bool contains(float px, float py) const
        {
            return x <= px && px < x + width && y <= py && py < y + height;
        }
    };

    class TInsertionOptions : public mrpt::config::CLoadableOptions
    {
    public:
        void loadFromConfigFile(const mrpt::config::CConfigFileBase& source,
                                const std::string& section) override;
        void dumpToTextStream(std::ostream& out) const override;

        float mapAltitude = 0;
        bool useMapAltitude = false;
        float maxDistanceInsertion = 15.0f;
        float maxOccupancyUpdateCertainty = 0.65f;
        float sonarHitCertainty = 0.6f;
        bool considerInvalidRangesAsFreeSpace = true;
        uint16_t decimation = 1;
        float horizontalTolerance = 0.0008726646f;  // 0.05 degrees
        float CFD_features_gaussian_size = 1.0f;
        float CFD_features_median_size = 3.0f;
        bool wideningBeamsWithDistance = false;
        // Half side (m) of the square around the sensor forced free after
        // each scan; 0 disables.
        float lidarForceFreeRadius = 0;
        // Tuned hit update that keeps obstacles near the end of a ray.
        bool tuneforBetterMapping = false;
        // With an empty updateAreas, no ray updates any cell.
        bool updateOnlyInAreas = false;
        // When not empty, rays update only cells whose centre (map metres)
        // lies in one of these.
        std::vector<UpdateArea> updateAreas;
    };

    // MRPT's likelihood options, unchanged: nothing here computes a
    // likelihood, but the stream form carries them.
    using TLikelihoodOptions = mrpt::maps::COccupancyGridMap2D::TLikelihoodOptions;

    COccupancyGridMap2D() : COccupancyGridMap2D(-20.0f, 20.0f, -20.0f, 20.0f, 0.05f) {}
    COccupancyGridMap2D(float xMin, float xMax, float yMin, float yMax, float resolution);
    // Copies cells, geometry and options, never the observers: an observer
    // registered with the original stays with the original only.
    COccupancyGridMap2D(const COccupancyGridMap2D& other);
    COccupancyGridMap2D& operator=(const COccupancyGridMap2D& other);
    ~COccupancyGridMap2D() override;

    TInsertionOptions insertionOptions;
    TLikelihoodOptions likelihoodOptions;

    using SlidingWindowGrid::moveWindow;
    void moveWindow(float wantedXMin, float wantedXMax, float wantedYMin, float wantedYMax,
                    const mrpt::poses::CPose2D& pose);

    bool isEmpty() const override { return empty_; }
    std::string asString() const override;
    void getVisualizationInto(mrpt::opengl::CSetOfObjects& outObj) const override;
    // Writes <prefix>_gridmap.png (grey, y up) and <prefix>_limits.txt.
    void saveMetricMapRepresentationToFile(const std::string& filNamePrefix) const override;
    // MRPT's occupancy grid stream (see COccupancyGridMap2DStream.cpp): a
    // version byte, then the version 5 layout; reading takes versions 0 to 5.
    // No class header: the class is not in MRPT's registry, so CArchive's
    // object framing cannot read it back. Reading checks every size and
    // leaves the map untouched on a bad stream.
    void writeToStream(mrpt::serialization::CArchive& out) const;
    void readFromStream(mrpt::serialization::CArchive& in);

    // Grey bitmap of the window, one pixel per cell, y up; false on failure.
    bool saveAsBitmapFile(const std::string& fileName) const;

    // The one log source of the class ("mrpt.slam.COccupancyGridMap2D"),
    // shared by every insertion path; made at program start.
    static norg::system::util::LogSource& logSource();

private:
    void internal_clear() override;
    bool internal_insertObservation(const mrpt::obs::CObservation& obs,
                                    const std::optional<const mrpt::poses::CPose3D>& robotPose) override;
    double internal_computeObservationLikelihood(const mrpt::obs::CObservation& obs,
                                                 const mrpt::poses::CPose3D& takenFrom) const override;
    bool internal_canComputeObservationLikelihood(const mrpt::obs::CObservation&) const override
    {
        return false;
    }
    void OnPostSuccesfulInsertObs(const mrpt::obs::CObservation&) override { empty_ = false; }
    void onCellsDiscarded() override { empty_ = true; }

    bool empty_ = true;
};

} // namespace qz::varnelcore::mapping

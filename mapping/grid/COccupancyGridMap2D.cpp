/*
 * Joins the sliding cell window to MRPT's metric-map interface: options, copying, clearing and
 * export. Cells and geometry live in SlidingWindowGrid, while the generic map parameters and the
 * observers belong to CMetricMap, so copying has to treat the two bases differently. Both the
 * bitmap file and the 3D view are drawn from greyImage, which reads cells by their logical
 * position in the window. An insertion or a stream read marks the map as filled, and discarding
 * the cells marks it empty again.
 */
#include "mapping/grid/COccupancyGridMap2D.h"

#include "norg/core/log/LogSource.h"

#include <mrpt/config/CConfigFileBase.h>
#include <mrpt/img/CImage.h>
#include <mrpt/opengl/CSetOfObjects.h>
#include <mrpt/opengl/CTexturedPlane.h>

#include <cstdio>
#include <fstream>

// The class is never added to MRPT's registry (see the header). Its runtime
// name differs from MRPT's grid in the short form too: MRPT's archives store
// short class names and resolve them through the registry, so a shared
// short name would make a stream of ours parse as MRPT's grid.
INTERNAL_IMPLEMENTS_MRPT_OBJECT(COccupancyGridMap2D, CMetricMap, qz::varnelcore::mapping,
                                "qz::varnelcore::mapping::VarnelSlidingOccupancyGrid2D")

namespace qz::varnelcore::mapping {

namespace {

norg::system::util::LogSource gridLog("mrpt.slam.COccupancyGridMap2D");

constexpr float kPi = 3.1415927f;

mrpt::img::CImage greyImage(const SlidingWindowGrid& grid)
{
    const uint32_t cols = grid.columnCount(), rows = grid.rowCount();
    mrpt::img::CImage img(cols, rows, mrpt::img::CH_GRAY);
    // Row 0 of the image is the top (largest y).
    for (uint32_t cy = 0; cy < rows; ++cy) {
        // With 100 rows, cell row 0 lands in image row 99. The pointer is fetched anew for each
        // row because image rows may be padded.
        uint8_t* line = img(0, rows - 1 - cy);
        for (uint32_t cx = 0; cx < cols; ++cx)
            line[cx] = cellToGrey(grid.cell(cx, cy));
    }
    return img;
}

} // namespace

// ---------------------------------------------------------------- options

void COccupancyGridMap2D::TInsertionOptions::loadFromConfigFile(
    const mrpt::config::CConfigFileBase& source, const std::string& section)
{
    // Each read passes the present value as its default, so a key absent from the section changes
    // nothing. sonarHitCertainty, updateOnlyInAreas and updateAreas are not read here and keep
    // what code has set.
    mapAltitude = source.read_float(section, "mapAltitude", mapAltitude);
    maxDistanceInsertion = source.read_float(section, "maxDistanceInsertion", maxDistanceInsertion);
    maxOccupancyUpdateCertainty =
        source.read_float(section, "maxOccupancyUpdateCertainty", maxOccupancyUpdateCertainty);
    useMapAltitude = source.read_bool(section, "useMapAltitude", useMapAltitude);
    considerInvalidRangesAsFreeSpace =
        source.read_bool(section, "considerInvalidRangesAsFreeSpace", considerInvalidRangesAsFreeSpace);
    // Read as int; out-of-range values keep the current decimation.
    const int dec = source.read_int(section, "decimation", decimation);
    // The range is tested before narrowing, since 70000 would turn into 4464 as a uint16_t.
    if (dec >= 1 && dec <= 65535)
        decimation = static_cast<uint16_t>(dec);
    // The file holds degrees and the member radians. The default is therefore converted to degrees
    // first and the result back: 0.0008726646 goes in as 0.05 and returns as the same angle, apart
    // from float rounding.
    horizontalTolerance =
        source.read_float(section, "horizontalTolerance", horizontalTolerance * 180.0f / kPi) * kPi / 180.0f;
    CFD_features_gaussian_size =
        source.read_float(section, "CFD_features_gaussian_size", CFD_features_gaussian_size);
    CFD_features_median_size = source.read_float(section, "CFD_features_median_size", CFD_features_median_size);
    wideningBeamsWithDistance =
        source.read_bool(section, "wideningBeamsWithDistance", wideningBeamsWithDistance);
    lidarForceFreeRadius = source.read_float(section, "lidarForceFreeRadius", lidarForceFreeRadius);
    tuneforBetterMapping = source.read_bool(section, "tuneforBetterMapping", tuneforBetterMapping);
}

// Prints the same options that loadFromConfigFile reads, so a new option belongs in both.
void COccupancyGridMap2D::TInsertionOptions::dumpToTextStream(std::ostream& out) const
{
    out << "\n----------- [COccupancyGridMap2D::TInsertionOptions] ------------ \n\n";
    dumpVar_float(out, "mapAltitude", mapAltitude);
    dumpVar_float(out, "maxDistanceInsertion", maxDistanceInsertion);
    dumpVar_float(out, "maxOccupancyUpdateCertainty", maxOccupancyUpdateCertainty);
    dumpVar_bool(out, "useMapAltitude", useMapAltitude);
    dumpVar_bool(out, "considerInvalidRangesAsFreeSpace", considerInvalidRangesAsFreeSpace);
    dumpVar_int(out, "decimation", decimation);
    // Printed in radians, unlike the degrees of the configuration file; a dumped number copied
    // into that file would mean an angle about 57 times too small.
    dumpVar_float(out, "horizontalTolerance", horizontalTolerance);
    dumpVar_float(out, "CFD_features_gaussian_size", CFD_features_gaussian_size);
    dumpVar_float(out, "CFD_features_median_size", CFD_features_median_size);
    dumpVar_bool(out, "wideningBeamsWithDistance", wideningBeamsWithDistance);
    dumpVar_float(out, "lidarForceFreeRadius", lidarForceFreeRadius);
    dumpVar_bool(out, "tuneforBetterMapping", tuneforBetterMapping);
    out << "\n";
}

// ---------------------------------------------------------------- grid

norg::system::util::LogSource& COccupancyGridMap2D::logSource()
{
    return gridLog;
}

COccupancyGridMap2D::COccupancyGridMap2D(float xMin, float xMax, float yMin, float yMax, float resolution)
    : SlidingWindowGrid(xMin, xMax, yMin, yMax, resolution)
{
}

COccupancyGridMap2D::COccupancyGridMap2D(const COccupancyGridMap2D& other)
    : mrpt::maps::CMetricMap(),  // fresh observer set: observers are never copied
      SlidingWindowGrid(other),
      insertionOptions(other.insertionOptions),
      likelihoodOptions(other.likelihoodOptions),
      empty_(other.empty_)
{
    // CMetricMap was built afresh above, so its parameters have to be carried over by hand;
    // without this the copy would fall back to the default 3D export setting.
    genericMapParams = other.genericMapParams;
}

// CMetricMap's own assignment is left out on purpose of the observers, which means each new member
// of this class must be added both here and in the copy constructor.
COccupancyGridMap2D& COccupancyGridMap2D::operator=(const COccupancyGridMap2D& other)
{
    if (this != &other) {
        // Only the map's own state; this map keeps its own observers.
        SlidingWindowGrid::operator=(other);
        genericMapParams = other.genericMapParams;
        insertionOptions = other.insertionOptions;
        likelihoodOptions = other.likelihoodOptions;
        empty_ = other.empty_;
    }
    return *this;
}

COccupancyGridMap2D::~COccupancyGridMap2D() = default;

void COccupancyGridMap2D::moveWindow(float wantedXMin, float wantedXMax, float wantedYMin, float wantedYMax,
                                     const mrpt::poses::CPose2D& pose)
{
    // Only the position is passed on; the heading has no effect on a window given by x and y
    // limits.
    SlidingWindowGrid::moveWindow(wantedXMin, wantedXMax, wantedYMin, wantedYMax, pose.x(), pose.y());
}

// MRPT's clear() calls this and then publishes its clear event to the observers.
void COccupancyGridMap2D::internal_clear()
{
    clearMapData();
}

// MRPT reads the result as a log-likelihood, so 0 scores each pose alike.
// internal_canComputeObservationLikelihood answers false for callers that ask first.
double COccupancyGridMap2D::internal_computeObservationLikelihood(const mrpt::obs::CObservation&,
                                                                  const mrpt::poses::CPose3D&) const
{
    // Likelihood and matching are not used by this program.
    return 0.0;
}

std::string COccupancyGridMap2D::asString() const
{
    // Extremely large bounds would not fit; snprintf then cuts the text short and still terminates
    // it.
    char text[200];
    std::snprintf(text, sizeof text, "Sliding occupancy grid %ux%u cells, res %.3f m, x [%.2f, %.2f], y [%.2f, %.2f]",
                  columnCount(), rowCount(), static_cast<double>(resolution()), static_cast<double>(xMin()),
                  static_cast<double>(xMax()), static_cast<double>(yMin()), static_cast<double>(yMax()));
    return text;
}

void COccupancyGridMap2D::getVisualizationInto(mrpt::opengl::CSetOfObjects& outObj) const
{
    // The export switch travels with the map, both in copies and in the stream. Without cells
    // there is no image to use as a texture.
    if (!genericMapParams.enableSaveAs3DObject || cellCount() == 0)
        return;
    auto plane = mrpt::opengl::CTexturedPlane::Create(xMin(), xMax(), yMin(), yMax());
    mrpt::img::CImage img = greyImage(*this);
    img.flipVertical();  // texture rows run with y
    plane->assignImage(img);
    // The plane's corners are already in map metres, so the location adds nothing but the height.
    // mapAltitude is used here whatever useMapAltitude says.
    plane->setLocation(0, 0, insertionOptions.mapAltitude);
    outObj.insert(plane);
}

bool COccupancyGridMap2D::saveAsBitmapFile(const std::string& fileName) const
{
    if (cellCount() == 0)
        return false;
    // The extension of the file name selects the image format.
    return greyImage(*this).saveToFile(fileName);
}

void COccupancyGridMap2D::saveMetricMapRepresentationToFile(const std::string& filNamePrefix) const
{
    // The result is not checked, so the limits file is attempted even for a grid without cells.
    saveAsBitmapFile(filNamePrefix + "_gridmap.png");
    std::ofstream limits(filNamePrefix + "_limits.txt");
    // The limits tie pixels to metres: with -20 to 20 across 800 columns, one pixel is 0.05 m.
    // Default stream formatting keeps six significant digits, so 1234.567 is written as 1234.57.
    limits << xMin() << " " << xMax() << " " << yMin() << " " << yMax() << "\n";
}

} // namespace qz::varnelcore::mapping

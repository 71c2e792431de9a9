#pragma once
// Fills one occupancy grid from the LIDAR scans attached to the key frames
// of the map object store.
#include "mapping/comap/ComapOptions.h"
#include "norg/core/Rectangle.h"

namespace qz::varnelcore::tools::remote {
class MapObjectStore;
}

namespace qz::varnelcore::mapping {

class LIDARMapBuilder {
public:
    using MapObjectStore = tools::remote::MapObjectStore;
    using Options = tools::remote::LIDAR2DComapGeneratingOptions;

    virtual ~LIDARMapBuilder() = default;
    // Clears the grid and its observed area, and forgets every key frame seen.
    virtual void reset() = 0;
    // Builds the grid anew from every key frame (the active map's only, when
    // the options say so). False when the active map is asked for and there
    // is none, or when the builder was told to stop meanwhile. Each inserted scan's rectangle is added to touched.
    virtual bool rebuild(MapObjectStore& store, const Options& options, norg::core::RectangleF& touched,
                         bool yieldBetweenScans) = 0;
    // Inserts the scans of the active map's key frames newer than the last
    // one seen. False without an active map, without a newer key frame, or
    // when told to stop meanwhile.
    virtual bool update(MapObjectStore& store, const Options& options, norg::core::RectangleF& touched) = 0;
};

}  // namespace qz::varnelcore::mapping

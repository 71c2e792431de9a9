#pragma once
// The one entry point of the 2D map ("comap") subsystem: a preview map kept
// current from the device's key-frame LIDAR scans, full maps built on
// demand, and the floors found from the key-frame heights.
//
// The data provider creates the manager through a factory when it is built
// (the factory also starts the manager's monitor) and destroys it before the
// map object store.
#include "mapping/comap/ComapOptions.h"
#include "mapping/floors/FloorInfo.h"
#include "mapping/handle/OccupancyGrid2DRef.h"
#include "norg/core/Rectangle.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qz::varnelcore::tools::remote {

class DataProvider;

using mapping::FloorHeightHistogram;
using mapping::FloorInfo;
using mapping::MapArea;
using mapping::OccupancyGrid2DRef;

class LIDAR2DComapManager {
public:
    virtual ~LIDAR2DComapManager() = default;

    // The floor holding the latest key frame; false when none is known.
    virtual bool getCurrentFloor(FloorInfo& out) = 0;
    // Copies the floors; returns their number.
    virtual size_t getFloors(int& currentFloorId, std::vector<FloorInfo>& out) = 0;
    virtual void getFloorHeightHistogram(FloorHeightHistogram& out) = 0;
    // {largest, smallest} allowed resolution in metres.
    virtual std::pair<float, float> getResolutionRange() = 0;
    virtual unsigned getMaxCellCount() = 0;

    // Asks the preview to rebuild from scratch; false while it is stopped.
    virtual bool requestRefresh() = 0;
    // False when already running or the options are invalid.
    virtual bool startPreview(const LIDAR2DComapGeneratingOptions& options) = 0;
    virtual bool isPreviewRunning() = 0;
    // Why the preview stopped on its own (its grid could not be allocated);
    // empty while it runs, after a clean stop and before the first start.
    virtual std::string getPreviewError() { return {}; }
    virtual void stopPreview() = 0;
    // The part of the preview (metres) changed since the last call, and
    // whether the latest pass rebuilt it; dirty is all zero (fullRefresh
    // untouched) while the preview is stopped.
    virtual void getPreviewUpdate(norg::core::RectangleF& dirty, bool& fullRefresh) = 0;
    virtual void getPreviewOptions(LIDAR2DComapGeneratingOptions& out) = 0;
    // With automatic floor selection the preview follows the current floor's
    // height range; turning it off drops the height range.
    virtual void setAutoFloor(bool on) = 0;
    virtual bool isAutoFloor() = 0;
    // Valid for the manager's life; empty until the preview first runs.
    virtual OccupancyGrid2DRef* getPreviewMap() = 0;
    // Builds a new, independent map (blocking; run it off the UI thread).
    // With waitForData, waits up to timeoutMs for 90% of the key frames.
    // Null on invalid options, time-out, no active map when only the active
    // map is asked for, or no memory; and once *keepRunning turns false
    // (looked at between waits, key frames and slices of the grid's fill and
    // clear), so that whoever gives the map up never waits for a whole wait,
    // fill or build. Null keepRunning: never.
    virtual std::shared_ptr<OccupancyGrid2DRef> generateFullComap(const LIDAR2DComapGeneratingOptions& options,
                                                                  bool waitForData, unsigned timeoutMs,
                                                                  const std::atomic<bool>* keepRunning = nullptr) = 0;
};

// Builds the manager over the provider (the provider is fully built at this
// point) and starts its monitor.
using LIDAR2DComapManagerFactory = std::function<std::unique_ptr<LIDAR2DComapManager>(DataProvider& provider)>;

}  // namespace qz::varnelcore::tools::remote

#pragma once
// The 2D map ("comap") manager as the data provider holds it: the provider
// creates one through a factory when it is built (the factory also starts
// the manager's monitor) and destroys it before the map object store.
// The full set of operations belongs to the mapping implementation.
#include <functional>
#include <memory>

namespace qz::varnelcore::tools::remote {

class DataProvider;

// Options of a 2D map; metres, the map centred on the origin.
struct LIDAR2DComapGeneratingOptions {
    float resolution = 0.05f;
    float upperHeight = 0.0f;
    float lowerHeight = 0.0f;
    bool heightRangePresent = false;
    float extentY = 300.0f;
    float extentX = 300.0f;
    bool activeMapOnly = true;
};

class LIDAR2DComapManager {
public:
    virtual ~LIDAR2DComapManager() = default;
    virtual bool startPreview(const LIDAR2DComapGeneratingOptions& options) = 0;
    virtual bool isPreviewRunning() = 0;
    virtual void stopPreview() = 0;
    virtual void getPreviewOptions(LIDAR2DComapGeneratingOptions& out) = 0;
    virtual void setAutoFloor(bool on) = 0;
    virtual bool isAutoFloor() = 0;
    virtual bool requestRefresh() = 0;
};

// Builds the manager over the provider (the provider is fully built at this
// point) and starts its monitor.
using LIDAR2DComapManagerFactory = std::function<std::unique_ptr<LIDAR2DComapManager>(DataProvider& provider)>;

}  // namespace qz::varnelcore::tools::remote

#pragma once
// The comap manager: a preview thread keeps the preview map current (rebuilt
// on request, otherwise updated with new key frames) and a monitor thread
// watches the store, debounces its changes into rebuild requests and runs
// the floor detection. Store changes arrive through the listener overrides,
// which only mark.
#include "mapping/builders/WalkedKeyFrames.h"
#include "mapping/comap/LIDAR2DComapManager.h"
#include "mapping/floors/FloorDetector.h"
#include "mapping/handle/OccupancyMapImpl.h"
#include "remote/store/MapObjects.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qz::varnelcore::mapping {
class FastLIDARMapBuilder;
}

namespace qz::varnelcore::tools::remote {

class MapObjectStore;

class LIDAR2DComapManagerImpl : public LIDAR2DComapManager, public MapObjUpdateListener {
public:
    // The store must outlive the manager. passLimit: the longest sleep of the
    // preview and monitor threads between passes when nothing wakes them.
    explicit LIDAR2DComapManagerImpl(MapObjectStore& store,
                                     std::chrono::milliseconds passLimit = std::chrono::milliseconds(500));
    // Stops the monitor, then the preview.
    ~LIDAR2DComapManagerImpl() override;
    LIDAR2DComapManagerImpl(const LIDAR2DComapManagerImpl&) = delete;
    LIDAR2DComapManagerImpl& operator=(const LIDAR2DComapManagerImpl&) = delete;

    // Starts the monitor thread (once; the data provider does this).
    void startMonitor();
    // The data provider's factory: builds the manager over the provider's
    // store and starts its monitor.
    static LIDAR2DComapManagerFactory factory();

    bool getCurrentFloor(FloorInfo& out) override;
    size_t getFloors(int& currentFloorId, std::vector<FloorInfo>& out) override;
    void getFloorHeightHistogram(FloorHeightHistogram& out) override;
    std::pair<float, float> getResolutionRange() override { return {0.5f, 0.01f}; }
    unsigned getMaxCellCount() override { return unsigned(kComapMaxCellCount); }
    bool requestRefresh() override;
    bool startPreview(const LIDAR2DComapGeneratingOptions& options) override;
    bool isPreviewRunning() override { return _previewRunning.load(); }
    std::string getPreviewError() override;
    void stopPreview() override;
    void getPreviewUpdate(norg::core::RectangleF& dirty, bool& fullRefresh) override;
    void getPreviewOptions(LIDAR2DComapGeneratingOptions& out) override;
    void setAutoFloor(bool on) override;
    bool isAutoFloor() override { return _autoFloor.load(); }
    OccupancyGrid2DRef* getPreviewMap() override { return &_previewMap; }
    std::shared_ptr<OccupancyGrid2DRef> generateFullComap(const LIDAR2DComapGeneratingOptions& options,
                                                          bool waitForData, unsigned timeoutMs,
                                                          const std::atomic<bool>* keepRunning = nullptr) override;

    void onKeyFrameUpdated(const std::shared_ptr<KeyFrameObject>& keyFrame, const datatype::KeyFrameInfo* info,
                           const SE3f* sensorTransform) override;
    void onMapUpdated(const std::shared_ptr<MapObject>& map, const datatype::RemoteMapInfoPayload* info) override;
    void onMapDataReset() override;
    void onLidarScanUpdated(const std::shared_ptr<KeyFrameObject>& keyFrame,
                            const datatype::SingleLayerLidarScanInfo* scan) override;

    // Whether a store change is waiting to be turned into a refresh.
    bool isChangeMarked() const { return _mark.load(); }

private:
    void _markChange();
    void _previewWorkerProc();
    void _mapChangeMonitorProc();
    LIDAR2DComapGeneratingOptions _optionsCopy();

    MapObjectStore& _store;
    const std::chrono::milliseconds _passLimit;

    std::mutex _stateLock;  // options and auto-floor changes
    LIDAR2DComapGeneratingOptions _options;
    std::atomic<bool> _previewRunning{false};
    std::atomic<bool> _autoFloor{false};
    std::string _previewError;  // under the state lock

    mapping::OccupancyMapImpl _previewMap;
    std::shared_ptr<mapping::FastLIDARMapBuilder> _previewBuilder;  // under the state lock
    mapping::FloorDetector _detector;

    std::mutex _startStopLock;  // serialises start and stop of the preview
    std::thread _previewThread;
    std::atomic<bool> _rebuildRequest{false};
    std::mutex _previewLock;  // dirty area, full-refresh flag, the preview's wait
    std::condition_variable _previewWake;
    norg::core::RectangleF _dirty;
    bool _fullRefresh = false;

    std::thread _monitorThread;
    std::atomic<bool> _monitorRunning{false};
    std::mutex _monitorWaitLock;
    std::condition_variable _monitorWake;

    std::atomic<bool> _mark{false};
    std::atomic<uint64_t> _markTimeUs{0};

    // How far the preview builder has looked in each map; the scans that
    // arrived for key frames it had passed, and their count when the preview
    // last began a rebuild.
    mapping::WalkedKeyFrames _previewWalked;
    std::atomic<uint64_t> _lateScans{0};
    std::atomic<uint64_t> _lateScansAtRebuild{0};
};

}  // namespace qz::varnelcore::tools::remote

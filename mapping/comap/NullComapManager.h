/*
 * Answers the whole manager interface at once with fixed values, using no thread, store or grid.
 * Two things last between calls, the options most recently given to startPreview and the
 * auto-floor switch; both can be read back, but nothing acts on them. The factory ignores the
 * provider it is given.
 */
#pragma once
// A 2D map manager that builds nothing: the preview never runs. Used by
// tests of the provider.
#include "mapping/comap/LIDAR2DComapManager.h"

#include <atomic>
#include <mutex>

namespace qz::varnelcore::tools::remote {

class NullComapManager : public LIDAR2DComapManager {
public:
    bool getCurrentFloor(FloorInfo& out) override {
        // Reset even though the result is false, so a caller's earlier floor does not linger in
        // it.
        out = FloorInfo{};
        return false;
    }
    size_t getFloors(int& currentFloorId, std::vector<FloorInfo>& out) override {
        currentFloorId = 0;
        out.clear();
        return 0;
    }
    void getFloorHeightHistogram(FloorHeightHistogram& out) override { out = FloorHeightHistogram{}; }
    // The same limits as LIDAR2DComapManagerImpl reports.
    std::pair<float, float> getResolutionRange() override { return {0.5f, 0.01f}; }
    unsigned getMaxCellCount() override { return unsigned(kComapMaxCellCount); }
    bool requestRefresh() override { return false; }
    bool startPreview(const LIDAR2DComapGeneratingOptions& options) override {
        std::lock_guard<std::mutex> g(_lock);
        // Kept without validation and although the start is refused, so getPreviewOptions returns
        // what was asked for.
        _options = options;
        return false;
    }
    bool isPreviewRunning() override { return false; }
    void stopPreview() override {}
    // The full-refresh flag stays untouched, as the interface states for a stopped preview.
    void getPreviewUpdate(norg::core::RectangleF& dirty, bool&) override { dirty = norg::core::RectangleF(); }
    void getPreviewOptions(LIDAR2DComapGeneratingOptions& out) override {
        std::lock_guard<std::mutex> g(_lock);
        out = _options;
    }
    void setAutoFloor(bool on) override { _autoFloor = on; }
    bool isAutoFloor() override { return _autoFloor; }
    // Null here, unlike in LIDAR2DComapManagerImpl, so a caller has to test it before use.
    OccupancyGrid2DRef* getPreviewMap() override { return nullptr; }
    std::shared_ptr<OccupancyGrid2DRef> generateFullComap(const LIDAR2DComapGeneratingOptions&, bool, unsigned,
                                                          const std::atomic<bool>* = nullptr) override {
        return nullptr;
    }

    static LIDAR2DComapManagerFactory factory() {
        return [](DataProvider&) { return std::make_unique<NullComapManager>(); };
    }

private:
    // Guards the options, which are several fields copied as one; the auto-floor switch is atomic
    // and needs no lock.
    std::mutex _lock;
    LIDAR2DComapGeneratingOptions _options;
    std::atomic<bool> _autoFloor{false};
};

}  // namespace qz::varnelcore::tools::remote

#pragma once
// A 2D map manager that builds nothing: the preview never runs. Used until
// the mapping implementation is plugged in, and by tests of the provider.
#include "mapping/comap/LIDAR2DComapManager.h"

#include <atomic>

namespace qz::varnelcore::tools::remote {

class NullComapManager : public LIDAR2DComapManager {
public:
    bool startPreview(const LIDAR2DComapGeneratingOptions& options) override {
        _options = options;
        return false;
    }
    bool isPreviewRunning() override { return false; }
    void stopPreview() override {}
    void getPreviewOptions(LIDAR2DComapGeneratingOptions& out) override { out = _options; }
    void setAutoFloor(bool on) override { _autoFloor = on; }
    bool isAutoFloor() override { return _autoFloor; }
    bool requestRefresh() override { return false; }

    static LIDAR2DComapManagerFactory factory() {
        return [](DataProvider&) { return std::make_unique<NullComapManager>(); };
    }

private:
    LIDAR2DComapGeneratingOptions _options;
    std::atomic<bool> _autoFloor{false};
};

}  // namespace qz::varnelcore::tools::remote

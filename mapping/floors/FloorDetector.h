#pragma once
// Finds the floors of a building from the heights of the key frames: a
// weighted histogram of 0.5 m bins, smoothed; its peaks are floors, the
// height axis is split half-way between neighbouring peaks, and the floor
// holding the latest key frame is the current one.
//
// Fed by one thread (rebuild/update); the published results are read under
// the detector lock from any thread.
#include "mapping/builders/PoseJumpFilter.h"
#include "mapping/floors/FloorInfo.h"

#include <map>
#include <mutex>
#include <optional>

namespace qz::varnelcore::tools::remote {
class MapObjectStore;
struct KeyFrameObject;
}  // namespace qz::varnelcore::tools::remote

namespace qz::varnelcore::mapping {

class FloorDetector {
public:
    static constexpr float kBinSize = 0.5f;
    static constexpr float kMinPeakWeight = 8.0f;
    static constexpr double kHeightLimit = 10000.0;

    FloorDetector() { reset(); }

    void reset();
    // Recomputes from every key frame of every map (the active map last).
    void rebuild(tools::remote::MapObjectStore& store);
    // Adds the active map's key frames newer than the last one seen.
    void update(tools::remote::MapObjectStore& store);

    // The current floor, true; or a floor made from the histogram's first
    // bin, false, when the current id names no published floor.
    bool findCurrentFloor(FloorInfo& out) const;
    std::vector<FloorInfo> floors(int32_t& currentFloorId) const;
    FloorHeightHistogram histogram() const;

    // One key-frame pose into the working histogram (monitor thread).
    void addHeightSample(const Pose6& pose);
    // Publishes the histogram, the floors and the current floor.
    void recomputeFloors();
    // Bin indices of the peaks of a smoothed histogram, ascending.
    static std::vector<int> detectFloorPeaks(const std::vector<float>& smoothed);

private:
    struct Bin {
        float weight = 0;
        float meanHeight = 0;
    };

    void _clearWorking();
    void _addKeyFrame(tools::remote::KeyFrameObject& keyFrame);

    std::map<int32_t, Bin> _bins;
    float _lowestHeight = 0;
    float _highestHeight = 0;
    uint64_t _highestKeyFrameId = 0;
    std::optional<Pose6> _previousPose;
    PoseJumpFilter _jumpFilter;

    mutable std::mutex _lock;  // innermost: nothing else is locked while held
    FloorHeightHistogram _histogram;
    std::vector<FloorInfo> _floors;
    int32_t _currentFloorId = 0;
};

}  // namespace qz::varnelcore::mapping

#pragma once
// The map builder: poses each key frame's scan at the scan's own time by
// interpolating between remembered key-frame poses, drops key frames whose
// pose jumps, tilts too far or lies outside the height range, filters the
// scan, levels it and inserts it into the target grid.
#include "mapping/builders/LIDARMapBuilder.h"
#include "mapping/builders/PoseJumpFilter.h"
#include "mapping/builders/ScanSegmentFilter.h"
#include "mapping/builders/WalkedKeyFrames.h"
#include "remote/geometry/SE3.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace qz::varnelcore::tools::remote {
struct KeyFrameObject;
struct MapObject;
namespace datatype {
struct SingleLayerLidarScanInfo;
}
}  // namespace qz::varnelcore::tools::remote

namespace qz::varnelcore::mapping {

class OccupancyMapImpl;

struct TimedPose {
    double time = 0;  // seconds
    tools::remote::SE3f pose;
};

// The last kCapacity key-frame poses; a new one overwrites the oldest.
class TimedPoseHistory {
public:
    static constexpr size_t kCapacity = 30;
    void push(const TimedPose& p);
    void clear() { _count = 0; }
    size_t size() const { return _count; }
    // i = 0 is the oldest.
    const TimedPose& at(size_t i) const { return _entries[(_head + kCapacity - _count + i) % kCapacity]; }

private:
    std::array<TimedPose, kCapacity> _entries{};
    size_t _head = 0;  // next slot to write
    size_t _count = 0;
};

struct KeyFrameScanEntry {
    std::shared_ptr<const tools::remote::datatype::SingleLayerLidarScanInfo> scan;
    Pose6 pose{};  // x, y, z, yaw, pitch, roll
    tools::remote::SE3f se3;
    bool inserted = false;  // passed the entry checks
};

class FastLIDARMapBuilder : public LIDARMapBuilder {
public:
    static constexpr double kMaxPoseGap = 10.0;     // s between the poses a scan lies between
    static constexpr double kSameTime = 1e-6;       // s; closer times are the same instant
    static constexpr float kMaxTilt = 0.52359879f;  // 30 degrees of roll or pitch
    static constexpr float kMaxScanAngle = 0.17453292f;  // 10 degrees

    // The target must outlive the builder. Resets it at once: with
    // keepRunning (as setKeepRunning), that clear of its cells stops once it
    // turns false.
    explicit FastLIDARMapBuilder(OccupancyMapImpl& target, const std::atomic<bool>* keepRunning = nullptr);

    void reset() override;
    bool rebuild(MapObjectStore& store, const Options& options, norg::core::RectangleF& touched,
                 bool yieldBetweenScans) override;
    bool update(MapObjectStore& store, const Options& options, norg::core::RectangleF& touched) override;

    // Rebuilds and updates stop between key frames (and return false) once
    // *keepRunning turns false, so the owner's stop never waits for a whole
    // pass over a large map. Null: never stop early. Must outlive the builder.
    void setKeepRunning(const std::atomic<bool>* keepRunning) { _keepRunning = keepRunning; }
    // Publishes in *walked how far the builder has looked at key frames in
    // each map. Null: nothing published. Must outlive the builder.
    void setWalked(WalkedKeyFrames* walked) { _walked = walked; }

    uint64_t highestKeyFrameId() const { return _highestKeyFrameId; }
    // The entries of the last rebuild or update, in insertion order.
    const std::vector<KeyFrameScanEntry>& lastEntries() const { return _entries; }

    static bool passesEntryChecks(const KeyFrameScanEntry& entry, const Options& options);

private:
    void _collectKeyFrame(tools::remote::KeyFrameObject& keyFrame);
    bool _stopped() const { return _keepRunning && !_keepRunning->load(std::memory_order_relaxed); }
    void _beginWalk() const
    {
        if (_walked)
            _walked->beginWalk();
    }
    void _endWalk(const tools::remote::MapObject* updatedMap, const Options& options) const;
    bool _collectMapKeyFrames(tools::remote::MapObject& map);
    bool _insertEntries(const Options& options, norg::core::RectangleF& touched, bool yieldBetweenScans);
    void _insertScan(const KeyFrameScanEntry& entry, norg::core::RectangleF& rect);

    OccupancyMapImpl& _target;
    uint64_t _highestKeyFrameId = 0;
    uint32_t _historyMapId = 0;  // the map the remembered poses belong to
    TimedPoseHistory _history;
    PoseJumpFilter _jumpFilter;
    ScanSegmentFilter _segmentFilter;
    std::vector<KeyFrameScanEntry> _entries;
    ScanBeams _beams;  // scratch
    const std::atomic<bool>* _keepRunning = nullptr;
    WalkedKeyFrames* _walked = nullptr;
};

}  // namespace qz::varnelcore::mapping

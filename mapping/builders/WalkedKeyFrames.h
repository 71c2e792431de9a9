#pragma once
// How far a builder has looked at the store's key frames, per map, read by
// other threads: a scan that arrives for a key frame the builder has looked
// at, or for one in a map its updates never walk, reaches the grid only with
// the next rebuild.
#include <cstdint>
#include <mutex>

namespace qz::varnelcore::mapping {

class WalkedKeyFrames {
public:
    // A pass begins: until it ends every key frame counts as looked at.
    void beginWalk();
    // A pass ended. Updates walk updatedMap's key frames above upTo (none
    // when hasUpdatedMap is false); otherMapsDrawn: the grid shows the other
    // maps too, which only a rebuild draws.
    void endWalk(bool hasUpdatedMap, uint32_t updatedMap, uint64_t upTo, bool otherMapsDrawn);
    // Nothing looked at (before the first pass).
    void clear();
    bool passed(uint32_t mapId, uint64_t keyFrameId) const;

private:
    mutable std::mutex _lock;
    bool _walking = false;
    bool _hasUpdatedMap = false;
    uint32_t _updatedMap = 0;
    uint64_t _upTo = 0;
    bool _otherMapsDrawn = false;
};

}  // namespace qz::varnelcore::mapping

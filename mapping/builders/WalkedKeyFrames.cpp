/*
 * Tells whether a builder has already gone past a key frame, using the bounds its latest finished
 * pass published.
 */
#include "mapping/builders/WalkedKeyFrames.h"

namespace qz::varnelcore::mapping {

void WalkedKeyFrames::beginWalk()
{
    std::lock_guard<std::mutex> g(_lock);
    _walking = true;
}

void WalkedKeyFrames::endWalk(bool hasUpdatedMap, uint32_t updatedMap, uint64_t upTo, bool otherMapsDrawn)
{
    std::lock_guard<std::mutex> g(_lock);
    _walking = false;
    _hasUpdatedMap = hasUpdatedMap;
    _updatedMap = updatedMap;
    _upTo = upTo;
    _otherMapsDrawn = otherMapsDrawn;
}

void WalkedKeyFrames::clear()
{
    endWalk(false, 0, 0, false);
}

bool WalkedKeyFrames::passed(uint32_t mapId, uint64_t keyFrameId) const
{
    std::lock_guard<std::mutex> g(_lock);
    // The new bounds are unknown until the pass ends, so a scan arriving now counts as late,
    // whichever key frame it belongs to.
    if (_walking)
        return true;
    if (_hasUpdatedMap && mapId == _updatedMap)
        return keyFrameId <= _upTo;
    return _otherMapsDrawn;
}

}  // namespace qz::varnelcore::mapping

#pragma once
// The small decisions of the comap manager, kept apart so they can be
// checked on their own: when a store change calls for a rebuild and when
// enough of the device's key frames are held.
#include "remote/protocol/RemoteMessages.h"

#include <algorithm>
#include <cstdint>

namespace qz::varnelcore::tools::remote {

// A key frame moved enough to redraw the map: more than 0.1 m in x or y, or
// turned by more than 5 degrees.
bool keyFrameMovedEnough(const slam::event::remote::RemotePosePayload& stored, const slam::event::remote::RemotePosePayload& incoming);

// A map lost more than half of its key frames.
bool mapShrankEnough(uint64_t storedKeyFrames, uint64_t newKeyFrames);

// (held + 1) / (total + 1) in floating point.
double heldRatio(uint64_t held, uint64_t total);

// One monitor pass over the key-frame counts. While waiting, the pass that
// finds every key frame held refreshes (once) and stops waiting; otherwise a
// ratio below 0.5 (a new or reset map being fetched) starts waiting again.
// Returns whether this pass refreshes.
bool monitorWaitStep(bool& waiting, uint64_t held, uint64_t total);

// Scans that arrive for key frames the preview has already walked past reach
// it only with a rebuild, and they come in batches over several fetch passes.
// The watch asks for one rebuild once they are all in: when a fetch plan
// built after the latest of them finds no LIDAR frame pending, every scan
// asked for until then has arrived.
class LateScanWatch {
public:
    // late: late scans so far; lateAtRebuild: that count when the preview
    // last began a rebuild; plansBuilt and pendingLidarFrames: the store's
    // latest statistics. True: rebuild now.
    bool step(uint64_t late, uint64_t lateAtRebuild, uint64_t plansBuilt, uint64_t pendingLidarFrames);

private:
    uint64_t _seen = 0;        // the late count at the previous step
    uint64_t _planAtSeen = 0;  // plans built when it last changed
};

// A full map may be built once 90% of the key frames are held, and the LIDAR
// scans of 90% of those: a map built from key frames whose scans are still
// being fetched lacks their walls.
inline bool enoughForFullComap(uint64_t held, uint64_t total, uint64_t scansPending = 0) {
    return heldRatio(held, total) >= 0.9 && heldRatio(held - std::min(scansPending, held), held) >= 0.9;
}

}  // namespace qz::varnelcore::tools::remote

#pragma once
// The small decisions of the comap manager, kept apart so they can be
// checked on their own: when a store change calls for a rebuild and when
// enough of the device's key frames are held.
#include "remote/protocol/RemoteMessages.h"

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

// A full map may be built once 90% of the key frames are held.
inline bool enoughForFullComap(uint64_t held, uint64_t total) { return heldRatio(held, total) >= 0.9; }

}  // namespace qz::varnelcore::tools::remote

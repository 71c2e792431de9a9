#pragma once
// Records that the fetcher assembles from device messages and hands to the
// map object store, and the fetch plans and statistics the store hands back.
#include "remote/protocol/RemoteMessages.h"
#include "remote/store/IdRange.h"

#include <array>
#include <cstdint>
#include <forward_list>
#include <map>
#include <utility>
#include <vector>

namespace qz::varnelcore::tools::remote::datatype {

using slam::event::remote::RemoteKeyFrameInfoPayload;
using slam::event::remote::RemoteMapInfoPayload;
using slam::event::remote::RemoteMapPointInfo;

// From the global map status reply (types 5 and 6).
struct GlobalMapInfo {
    uint32_t activeMapId = 0;
    uint32_t slamStatusFlags = 0;
    std::vector<uint32_t> mapIds;
    RemoteMapInfoPayload mapInfo{};
    bool mapInfoPresent = false;  // a type-6 entry was in the reply
};

// One key-frame edge list: kind 0 loop-closure edges, kind 1 the other kind.
struct KeyFrameEdgeList {
    bool present = false;
    std::forward_list<uint64_t> ids;
};

// From one key-frame reply (types 7 and 11).
struct KeyFrameInfo {
    RemoteKeyFrameInfoPayload record{};
    KeyFrameEdgeList edges[2];
};

inline constexpr uint8_t kObjectKeyFrames = 0;
inline constexpr uint8_t kObjectMapPoints = 1;
inline constexpr uint8_t kChangeUpdated = 1;
inline constexpr uint8_t kChangeRemoved = 2;

// From a working update message (type 10): {object kind, change kind} -> ids.
struct WorkingUpdateInfo {
    std::map<std::pair<uint8_t, uint8_t>, IdRangeList> ranges;
    const IdRangeList* find(uint8_t objectKind, uint8_t changeKind) const {
        auto it = ranges.find({objectKind, changeKind});
        return it == ranges.end() ? nullptr : &it->second;
    }
};

struct MapFetchPlan {
    uint32_t mapId = 0;
    bool fetchMapInfo = false;
    IdRangeList keyFrames;
    IdRangeList mapPoints;
    IdRangeList lidarFrames;
    bool empty() const { return keyFrames.empty() && mapPoints.empty() && lidarFrames.empty(); }
};

struct MapFetchLimits {
    bool unlimited = false;
    uint64_t maxKeyFrames = 500;
    uint64_t maxMapPoints = 40960;
    uint64_t maxLidarFrames = 500;
};

// The sixteen counters, in the order the statistics window lists them.
struct MapFetchStatistics {
    uint64_t pendingMapPoints = 0;
    uint64_t pendingKeyFrames = 0;
    uint64_t unknownMaps = 0;
    uint64_t pendingLidarFrames = 0;
    uint64_t mapPointsArrived = 0;
    uint64_t keyFramesArrived = 0;
    uint64_t lidarFramesArrived = 0;
    uint64_t totalMapPoints = 0;
    uint64_t totalKeyFrames = 0;
    uint64_t listedMaps = 0;
    uint64_t mapPointsHeld = 0;
    uint64_t keyFramesHeld = 0;
    uint64_t mapsHeld = 0;
    uint64_t activeMapPoints = 0;
    uint64_t activeKeyFrames = 0;
    uint64_t activeMapId = 0;
    // Not one of the sixteen: how many fetch plans have been built, so that a
    // reader can tell a count taken after some moment from an older one.
    uint64_t plansBuilt = 0;

    std::array<uint64_t, 16> values() const {
        return {pendingMapPoints, pendingKeyFrames, unknownMaps, pendingLidarFrames,
                mapPointsArrived, keyFramesArrived, lidarFramesArrived, totalMapPoints,
                totalKeyFrames, listedMaps, mapPointsHeld, keyFramesHeld,
                mapsHeld, activeMapPoints, activeKeyFrames, activeMapId};
    }
};

}  // namespace qz::varnelcore::tools::remote::datatype

#pragma once
// The simulated device's maps: key frames with their true poses (for the
// correlated LIDAR scans), map points, and the id bookkeeping behind the
// map descriptions. Not thread-safe: the device guards it with its lock.
//
// Ids are unique across maps and contiguous inside a map (removed objects
// stay as records flagged removed), so a map's objects are vectors indexed
// by id - first id and any id range is served without searching.
#include "tools/devicesim/Building.h"
#include "tools/devicesim/MessageEncoders.h"
#include "tools/devicesim/SimRandom.h"

#include <memory>
#include <optional>

namespace qz::varnelcore::tools::devicesim {

// The fixed camera-in-body transform (the visualizer's default sensor
// extrinsic): camera z forward along body x, camera x to the right.
SE3d cameraInBody();

struct SimKeyFrame {
    wire::RemoteKeyFrameInfoPayload record{};
    SE3d truePose;              // body pose the scan was taken at
    Eigen::Vector3d drift{0, 0, 0};  // estimated minus true position
    uint64_t timestampNs = 0;
    uint64_t loopEdge = wire::kNoKeyFrameId;  // key frame of an earlier lap it closed a loop with
};

struct SimMap {
    uint32_t id = 0;
    uint64_t firstKeyFrameId = 1;
    uint64_t firstMapPointId = 1;
    std::vector<SimKeyFrame> keyFrames;
    std::vector<wire::RemoteMapPointInfo> mapPoints;
    std::vector<uint32_t> mapPointOwner;  // index of the key frame that observed each point
    uint64_t liveKeyFrames = 0;
    uint64_t liveMapPoints = 0;
    std::vector<std::shared_ptr<const Bytes>> scanCache;  // encoded scan body per key frame, made on demand

    wire::RemoteMapInfoPayload info() const;
    uint64_t lastKeyFrameId() const { return firstKeyFrameId + keyFrames.size() - 1; }
    uint64_t lastMapPointId() const { return firstMapPointId + mapPoints.size() - 1; }
    // Index range [begin, end) of the key frames / map points inside [r.first, r.last].
    std::pair<size_t, size_t> keyFrameSpan(const IdRange& r) const;
    std::pair<size_t, size_t> mapPointSpan(const IdRange& r) const;
};

struct LidarSettings {
    uint32_t beams = 360;
    double maxRange = 20.0;
    double noise = 0.01;  // metres, standard deviation
};

class SimMaps {
public:
    SimMaps(uint64_t seed, const Building& building);

    std::vector<SimMap>& maps() { return _maps; }
    const std::vector<SimMap>& maps() const { return _maps; }
    SimMap* find(uint32_t mapId);
    const SimMap* find(uint32_t mapId) const;
    SimMap& active() { return _maps.back(); }
    uint32_t activeMapId() const { return _maps.empty() ? 0 : _maps.back().id; }
    std::vector<uint32_t> mapIds() const;

    // Pre-builds one map walked earlier (key frames every 0.5 s along the
    // walk, points sampled on the walls they see) and makes it active.
    SimMap& addPrebuiltMap(uint64_t keyFrames, uint64_t mapPoints, uint64_t startTimeNs);
    // An empty map that becomes active.
    SimMap& addEmptyMap();
    // Forgets every map (ids keep counting up) and starts one empty map.
    void reset();
    // Replaces the maps (from a loaded storage); the last one is active.
    void replace(std::vector<SimMap> maps);

    // Adds a key frame to the active map at the true pose, estimated with
    // the given drift, and `points` map points seen from it. Returns the
    // new key frame id and the new map point range.
    struct Added {
        uint64_t keyFrameId = 0;
        IdRange mapPoints{1, 0};
    };
    Added addKeyFrame(const SE3d& truePose, const Eigen::Vector3d& drift, uint64_t timestampNs, uint32_t points);

    // Loop closure on the active map: every key frame with drift is moved
    // back onto its true pose (and its points with it); the newest key frame
    // gets a loop edge to the nearest one of an earlier lap. One old,
    // interior key frame and a few map points are removed.
    struct LoopClosure {
        IdRangeList movedKeyFrames, movedMapPoints, removedKeyFrames, removedMapPoints;
    };
    LoopClosure closeLoop(uint32_t removeMapPoints);

    // Encoded reply bodies.
    Bytes keyFrameReply(const SimMap& map, size_t index, uint64_t timestampNs) const;  // whole combined message
    std::shared_ptr<const Bytes> scanBody(SimMap& map, size_t index, const LidarSettings& lidar);
    // A LIDAR scan seen from a body pose (used for live scans too).
    Bytes scanFromPose(uint64_t id, const SE3d& pose, const LidarSettings& lidar, uint64_t noiseStream) const;

    const Building& building() const { return _building; }

private:
    wire::RemoteMapPointInfo _samplePoint(SimRandom& rng, const SimMap& map, const SE3d& truePose,
                                          const Eigen::Vector3d& drift, uint64_t id, uint64_t ownerId) const;
    void _setKeyFramePose(SimKeyFrame& kf) const;

    uint64_t _seed;
    const Building& _building;
    std::vector<SimMap> _maps;
    uint32_t _nextMapId = 1;
    uint64_t _nextKeyFrameId = 1;
    uint64_t _nextMapPointId = 1;
};

// Key frame record pose: the camera's pose in the world (camera to world),
// from the estimated body pose.
wire::RemotePosePayload keyFramePosePayload(const SE3d& estimatedBody);

}  // namespace qz::varnelcore::tools::devicesim

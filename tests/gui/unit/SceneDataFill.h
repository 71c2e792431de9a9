#pragma once
// Fills a data provider in-process the way the fetcher would: maps, key
// frames with edges, map points, a tracked pose, a posed LIDAR scan, IMU
// samples and a system event. Shared by the scene's tests and benchmark.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "remote/provider/DataProviderInner.h"
#include "remote/store/MapObjectStore.h"

namespace varnel::scenetest {

namespace remote = qz::varnelcore::tools::remote;
namespace dt = qz::varnelcore::tools::remote::datatype;
namespace wire = qz::varnelcore::slam::event::remote;

inline wire::RemotePosePayload posePayload(float x, float y, float z, float yaw = 0.0f) {
  wire::RemotePosePayload p{};
  p.q[0] = std::cos(yaw / 2);
  p.q[1] = 0;
  p.q[2] = 0;
  p.q[3] = std::sin(yaw / 2);
  p.t[0] = x;
  p.t[1] = y;
  p.t[2] = z;
  return p;
}

inline void addMap(remote::MapObjectStore& store, std::uint32_t mapId) {
  dt::RemoteMapInfoPayload info{};
  info.mapId = mapId;
  store.updateMap(info);
}

inline void setActiveMap(remote::MapObjectStore& store, std::uint32_t mapId, const std::vector<std::uint32_t>& ids) {
  dt::GlobalMapInfo g;
  g.activeMapId = mapId;
  g.mapIds = ids;
  store.applyMapList(g);
}

inline void addKeyFrame(remote::MapObjectStore& store, std::uint32_t mapId, std::uint64_t id, float x, float y,
                        float z, std::uint64_t parent = wire::kNoKeyFrameId,
                        const std::vector<std::uint64_t>& connections = {},
                        const std::vector<std::uint64_t>& loops = {}, float yaw = 0.0f) {
  dt::KeyFrameInfo info;
  info.record.id = id;
  info.record.parentId = parent;
  info.record.mapId = mapId;
  info.record.pose = posePayload(x, y, z, yaw);
  for (auto it = connections.rbegin(); it != connections.rend(); ++it) info.edges[1].ids.push_front(*it);
  info.edges[1].present = !connections.empty();
  for (auto it = loops.rbegin(); it != loops.rend(); ++it) info.edges[0].ids.push_front(*it);
  info.edges[0].present = !loops.empty();
  store.updateKeyFrame(info, remote::SE3f());
}

inline void addMapPoint(remote::MapObjectStore& store, std::uint32_t mapId, std::uint64_t id, float x, float y,
                        float z) {
  dt::RemoteMapPointInfo p{};
  p.id = id;
  p.mapId = mapId;
  p.position[0] = x;
  p.position[1] = y;
  p.position[2] = z;
  store.updateMapPoint(p);
}

// Puts the device's body at (x, y, z, yaw) at time t (ns).
inline void setDevicePose(remote::DataProviderInner& provider, std::uint64_t t, float x, float y, float z,
                          float yaw) {
  auto frame = std::make_shared<dt::TrackingFrameInfo>();
  frame->timestamp = t;
  const remote::SE3f body(Eigen::Quaternionf(Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitZ())),
                          Eigen::Vector3f(x, y, z));
  // The provider turns the camera pose into the body pose with the inverse extrinsic.
  frame->cameraPose = body * provider.getInverseSensorExtrinsic().inverse();
  provider.commitTrackingFrame(frame);
}

// A half-circle scan of `points` points at the given range, taken at time t.
inline std::shared_ptr<dt::SingleLayerLidarScanInfo> makeScan(std::uint64_t t, int points, float range) {
  auto scan = std::make_shared<dt::SingleLayerLidarScanInfo>();
  scan->timestamp = t;
  for (int i = 0; i < points; ++i) {
    const float b = -1.6f + 3.2f * static_cast<float>(i) / static_cast<float>(points > 1 ? points - 1 : 1);
    scan->points.push_back({range * (1.0f + 0.3f * std::sin(5.0f * b)), b});
  }
  return scan;
}

// A loop of key frames (a ring of the given radius) with map points spread
// around it in height bands, all in the active map `mapId`.
inline void fillRing(remote::MapObjectStore& store, std::uint32_t mapId, int keyFrames, std::uint64_t mapPoints,
                     float radius, std::uint64_t firstParent = wire::kNoKeyFrameId, std::uint64_t firstKeyFrameId = 1,
                     std::uint64_t firstPointId = 1) {
  for (int i = 0; i < keyFrames; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(keyFrames);
    const std::uint64_t id = firstKeyFrameId + static_cast<std::uint64_t>(i);
    std::vector<std::uint64_t> connections;
    if (i + 5 < keyFrames) connections.push_back(id + 5);
    addKeyFrame(store, mapId, id, radius * std::cos(a), radius * std::sin(a), 0.0f,
                i == 0 ? firstParent : id - 1, connections, {}, a + 1.5708f);
  }
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  };
  for (std::uint64_t i = 0; i < mapPoints; ++i) {
    const float a = 6.2831853f * next();
    const float r = radius + 1.5f + 2.0f * next();
    addMapPoint(store, mapId, firstPointId + i, r * std::cos(a), r * std::sin(a), -1.0f + 8.0f * next());
  }
}

}  // namespace varnel::scenetest

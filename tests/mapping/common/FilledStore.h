#pragma once
// A map object store filled by hand for the 2D mapping tests: maps, key
// frames with poses and times, and LIDAR scans attached to them.
#include "remote/store/MapObjectStore.h"

#include <Eigen/Geometry>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace qz::varnelcore::mapping::test {

namespace rd = tools::remote::datatype;

class FilledStore {
public:
    tools::remote::MapObjectStore store;

    void addMap(uint32_t id, uint64_t keyFrameCount = 0)
    {
        rd::RemoteMapInfoPayload p{};
        p.mapId = id;
        p.keyFrameCount = keyFrameCount;
        store.updateMap(p);
    }
    void setActive(uint32_t id, const std::vector<uint32_t>& mapIds)
    {
        rd::GlobalMapInfo g;
        g.activeMapId = id;
        g.mapIds = mapIds;
        store.applyMapList(g);
    }
    static rd::KeyFrameInfo keyFrameInfo(uint32_t map, uint64_t id, double time, const Eigen::Vector3f& t,
                                         const Eigen::Quaternionf& q = Eigen::Quaternionf::Identity())
    {
        rd::KeyFrameInfo info{};
        info.record.id = id;
        info.record.mapId = map;
        info.record.timestamp = time;
        info.record.parentId = qz::varnelcore::slam::event::remote::kNoKeyFrameId;
        info.record.pose.q[0] = q.w();
        info.record.pose.q[1] = q.x();
        info.record.pose.q[2] = q.y();
        info.record.pose.q[3] = q.z();
        for (int i = 0; i < 3; ++i)
            info.record.pose.t[i] = t[i];
        return info;
    }
    void addKeyFrame(uint32_t map, uint64_t id, double time, const Eigen::Vector3f& t,
                     const Eigen::Quaternionf& q = Eigen::Quaternionf::Identity())
    {
        store.updateKeyFrame(keyFrameInfo(map, id, time, t, q), tools::remote::SE3f());
    }
    // A scan for key frame `id` taken at `timeSec`.
    bool attachScan(uint64_t id, double timeSec, std::vector<rd::LidarScanPoint> points, float angle = 0.0f)
    {
        auto scan = std::make_shared<rd::SingleLayerLidarScanInfo>();
        scan->id = id;
        scan->timestamp = uint64_t(std::llround(timeSec * 1e9));
        std::memcpy(&scan->angleField, &angle, 4);
        scan->points = std::move(points);
        return store.attachLidarScan(scan);
    }
    // A key frame with a scan taken at its own time.
    void addScannedKeyFrame(uint32_t map, uint64_t id, double time, const Eigen::Vector3f& t,
                            std::vector<rd::LidarScanPoint> points,
                            const Eigen::Quaternionf& q = Eigen::Quaternionf::Identity())
    {
        addKeyFrame(map, id, time, t, q);
        attachScan(id, time, std::move(points));
    }
};

// `count` points evenly round the sensor, all at `range`.
inline std::vector<rd::LidarScanPoint> ringScan(size_t count, float range)
{
    std::vector<rd::LidarScanPoint> points(count);
    for (size_t i = 0; i < count; ++i)
        points[i] = {range, float(-M_PI + 2.0 * M_PI * double(i) / double(count))};
    return points;
}

// Points on a straight wall x = distance in front of the sensor, |y| <= halfWidth.
inline std::vector<rd::LidarScanPoint> wallScan(float distance, float halfWidth, size_t count)
{
    std::vector<rd::LidarScanPoint> points;
    for (size_t i = 0; i < count; ++i) {
        const float y = -halfWidth + 2 * halfWidth * float(i) / float(count - 1);
        points.push_back({std::hypot(distance, y), std::atan2(y, distance)});
    }
    return points;
}

}  // namespace qz::varnelcore::mapping::test

namespace qz::varnelcore::mapping::test {

// A scan taken at (px, py), heading +x, inside a square room whose walls
// stand at ±half metres.
inline std::vector<rd::LidarScanPoint> roomScan(float px, float py, float half, size_t rays)
{
    std::vector<rd::LidarScanPoint> points(rays);
    for (size_t i = 0; i < rays; ++i) {
        const double a = -M_PI + 2.0 * M_PI * double(i) / double(rays);
        const double c = std::cos(a), s = std::sin(a);
        double r = 1e9;
        if (c > 1e-9) r = std::min(r, (half - px) / c);
        if (c < -1e-9) r = std::min(r, (-half - px) / c);
        if (s > 1e-9) r = std::min(r, (half - py) / s);
        if (s < -1e-9) r = std::min(r, (-half - py) / s);
        points[i] = {float(r), float(a)};
    }
    return points;
}

// Walks `count` key frames (ids from firstId, one second apart) round the
// room at height z, each with a room scan at its own time.
inline void walkRoom(FilledStore& data, uint32_t map, uint64_t firstId, int count, float z, float half = 4.0f,
                     size_t rays = 360)
{
    for (int i = 0; i < count; ++i) {
        const float a = float(2 * M_PI * i / count);
        const float px = 0.5f * half * std::cos(a), py = 0.5f * half * std::sin(a);
        data.addScannedKeyFrame(map, firstId + uint64_t(i), double(firstId + uint64_t(i)), {px, py, z},
                                roomScan(px, py, half, rays));
    }
}

}  // namespace qz::varnelcore::mapping::test

/*
 * Builds and edits the simulated maps, and encodes key frames and scans from them. Key frames come
 * in through addPrebuiltMap or addKeyFrame: both store a true pose, derive the reported pose with
 * _setKeyFramePose and sample points on the walls by ray casting. closeLoop then takes the drift
 * out again, flags some objects as removed and returns the id ranges that changed. Removed objects
 * stay in their vectors, because an object's index is its id minus the map's first id. Random
 * draws come from streams keyed by the seed and an id, so the same calls give the same maps.
 */
#include "tools/devicesim/SimMaps.h"

#include <algorithm>
#include <cmath>

namespace qz::varnelcore::tools::devicesim {

using remote::datatype::idRangeAdd;

namespace {
// Adds one id, joining it to the last range when it continues it, so that
// announcements of consecutive ids travel as one range.
void addId(IdRangeList& list, uint64_t id) {
    // Only the last range is tried, so ids should come in ascending order: 5, 6, 7 become {5, 7},
    // and a following 9 goes to idRangeAdd as {9, 9}.
    if (!list.empty() && list.back().last + 1 == id) {
        list.back().last = id;
    } else {
        idRangeAdd(list, {id, id});
    }
}
}  // namespace

SE3d cameraInBody() {
    Eigen::Matrix3d r;
    // The columns are the camera's axes in the body: x is (0, -1, 0), y is (0, 0, -1) and z is (1,
    // 0, 0). A point 2 m ahead of the camera thus lies at (2.03, 0, -0.0415) in the body.
    r << 0, 0, 1, -1, 0, 0, 0, -1, 0;
    return SE3d(Eigen::Quaterniond(r), Eigen::Vector3d(0.03, 0, -0.0415));
}

wire::RemotePosePayload keyFramePosePayload(const SE3d& estimatedBody) {
    // Body-to-world times camera-in-body gives camera-to-world. The other order would apply the
    // camera offset along the world's axes.
    const SE3d cam = estimatedBody * cameraInBody();
    return posePayload(cam.unitQuaternion().cast<float>(), cam.translation().cast<float>());
}

wire::RemoteMapInfoPayload SimMap::info() const {
    wire::RemoteMapInfoPayload i{};
    i.mapId = id;
    // The counts leave out removed objects while the id ranges still span them: ids 11 to 20 with
    // one removed give a count of 9.
    i.keyFrameCount = liveKeyFrames;
    i.mapPointCount = liveMapPoints;
    i.firstKeyFrameId = firstKeyFrameId;
    i.lastKeyFrameId = lastKeyFrameId();  // first - 1 while empty: an empty range
    i.firstMapPointId = firstMapPointId;
    i.lastMapPointId = lastMapPointId();
    return i;
}

namespace {
std::pair<size_t, size_t> spanOf(uint64_t first, size_t count, const IdRange& r) {
    // These cases must go first: with no objects, or a range that ends below `first`, the unsigned
    // subtractions below would wrap.
    if (count == 0 || r.last < r.first || r.last < first) return {0, 0};
    const uint64_t last = first + count - 1;
    if (r.first > last) return {0, 0};
    const uint64_t lo = std::max(r.first, first);
    const uint64_t hi = std::min(r.last, last);
    // Both ends are inclusive ids, so the end index needs the + 1: first 11, count 10 and the
    // range [5, 13] give {0, 3}.
    return {size_t(lo - first), size_t(hi - first + 1)};
}
}  // namespace

std::pair<size_t, size_t> SimMap::keyFrameSpan(const IdRange& r) const { return spanOf(firstKeyFrameId, keyFrames.size(), r); }
std::pair<size_t, size_t> SimMap::mapPointSpan(const IdRange& r) const { return spanOf(firstMapPointId, mapPoints.size(), r); }

SimMaps::SimMaps(uint64_t seed, const Building& building) : _seed(seed), _building(building) {}

SimMap* SimMaps::find(uint32_t mapId) {
    // The pointer goes into _maps, so adding or replacing maps can invalidate it.
    for (auto& m : _maps)
        if (m.id == mapId) return &m;
    return nullptr;
}

// The other overload only reads, so casting const away here changes nothing and both share one
// search.
const SimMap* SimMaps::find(uint32_t mapId) const { return const_cast<SimMaps*>(this)->find(mapId); }

std::vector<uint32_t> SimMaps::mapIds() const {
    std::vector<uint32_t> ids;
    for (const auto& m : _maps) ids.push_back(m.id);
    return ids;
}

// Uses up a map id but only reads the two object counters, which move when objects are added. The
// push_back may reallocate, so references to earlier maps don't outlive this call.
SimMap& SimMaps::addEmptyMap() {
    SimMap m;
    m.id = _nextMapId++;
    m.firstKeyFrameId = _nextKeyFrameId;
    m.firstMapPointId = _nextMapPointId;
    _maps.push_back(std::move(m));
    return _maps.back();
}

void SimMaps::reset() {
    _maps.clear();
    // active() takes _maps.back(), which needs at least one map.
    addEmptyMap();
}

void SimMaps::replace(std::vector<SimMap> maps) {
    _maps = std::move(maps);
    // Counters are only raised, so new ids clash neither with the loaded maps nor with ids given
    // out before. A map with first key frame 11 and 5 key frames lifts that counter to at least
    // 16.
    for (const auto& m : _maps) {
        _nextMapId = std::max(_nextMapId, m.id + 1);
        _nextKeyFrameId = std::max(_nextKeyFrameId, m.firstKeyFrameId + m.keyFrames.size());
        _nextMapPointId = std::max(_nextMapPointId, m.firstMapPointId + m.mapPoints.size());
    }
    if (_maps.empty()) addEmptyMap();
}

// Has to run again after each change of drift, as the record holds the derived pose. Drift shifts
// the position only; the rotation stays true.
void SimMaps::_setKeyFramePose(SimKeyFrame& kf) const {
    SE3d est = kf.truePose;
    est.translation() += kf.drift;
    kf.record.pose = keyFramePosePayload(est);
}

wire::RemoteMapPointInfo SimMaps::_samplePoint(SimRandom& rng, const SimMap& map, const SE3d& truePose,
                                               const Eigen::Vector3d& drift, uint64_t id, uint64_t ownerId) const {
    // The wall is found from the true pose and drift is added afterwards, so the point is
    // displaced just as its key frame is. closeLoop relies on this when it subtracts the owner's
    // drift.
    const int floor = Building::floorAt(truePose.translation().z());
    const Eigen::Vector2d o = truePose.translation().head<2>();
    const double angle = rng.uniform(-M_PI, M_PI);
    double r = _building.rayCast(floor, o, angle, 40.0);
    // A negative distance means no wall within 40 m; the point is then put 10 m out.
    if (r < 0) r = 10.0;
    wire::RemoteMapPointInfo p{};
    p.id = id;
    p.mapId = map.id;
    std::memcpy(p.extra, &ownerId, sizeof ownerId);
    const double z = floor * Building::kFloorHeight + rng.uniform(0.1, 2.8);
    p.position[0] = float(o.x() + r * std::cos(angle) + rng.normal(0.005) + drift.x());
    p.position[1] = float(o.y() + r * std::sin(angle) + rng.normal(0.005) + drift.y());
    p.position[2] = float(z + drift.z());
    return p;
}

SimMap& SimMaps::addPrebuiltMap(uint64_t keyFrames, uint64_t mapPoints, uint64_t startTimeNs) {
    SimMap& m = addEmptyMap();
    const Walk walk;
    const double offset = 7.3 * m.id;  // each earlier map starts elsewhere on the walk
    m.keyFrames.resize(keyFrames);
    for (uint64_t i = 0; i < keyFrames; ++i) {
        SimKeyFrame& kf = m.keyFrames[i];
        // The walk advances 0.5 s per key frame and the timestamp 500000000 ns; the two steps must
        // stay equal. In map 2 the third key frame stands at 14.6 + 1.0 = 15.6 s.
        kf.truePose = walk.bodyPose(offset + 0.5 * double(i));
        kf.timestampNs = startTimeNs + i * 500000000ull;
        kf.record.id = m.firstKeyFrameId + i;
        kf.record.parentId = i == 0 ? wire::kNoKeyFrameId : kf.record.id - 1;
        kf.record.mapId = m.id;
        kf.record.timestamp = double(kf.timestampNs) * 1e-9;
        _setKeyFramePose(kf);
    }
    m.liveKeyFrames = keyFrames;
    _nextKeyFrameId += keyFrames;
    // Each point needs an owning key frame, so a map without key frames gets no points, whatever
    // was asked for.
    if (keyFrames > 0) {
        m.mapPoints.resize(mapPoints);
        m.mapPointOwner.resize(mapPoints);
        for (uint64_t j = 0; j < mapPoints; ++j) {
            // Spreads the points evenly in walk order: 10 points over 4 key frames get the owners
            // 0, 0, 0, 1, 1, 2, 2, 2, 3, 3. As j stays below mapPoints, the owner is a valid
            // index.
            const uint64_t owner = j * keyFrames / std::max<uint64_t>(mapPoints, 1);
            const uint64_t id = m.firstMapPointId + j;
            SimRandom rng(_seed, id);
            m.mapPoints[j] = _samplePoint(rng, m, m.keyFrames[owner].truePose, Eigen::Vector3d::Zero(), id,
                                          m.keyFrames[owner].record.id);
            m.mapPointOwner[j] = uint32_t(owner);
        }
        m.liveMapPoints = mapPoints;
        _nextMapPointId += mapPoints;
    }
    m.scanCache.resize(keyFrames);
    return m;
}

SimMaps::Added SimMaps::addKeyFrame(const SE3d& truePose, const Eigen::Vector3d& drift, uint64_t timestampNs,
                                    uint32_t points) {
    // Ids inside a map are contiguous: when the active map cannot continue
    // the id counters (a loaded map that is not the newest), a new map starts.
    if (_maps.empty() || active().firstKeyFrameId + active().keyFrames.size() != _nextKeyFrameId ||
        active().firstMapPointId + active().mapPoints.size() != _nextMapPointId)
        addEmptyMap();
    // From here on, first id plus vector size equals the counter for both kinds, so the ids
    // derived below are new.
    SimMap& m = active();
    Added out;
    SimKeyFrame kf;
    kf.truePose = truePose;
    kf.drift = drift;
    kf.timestampNs = timestampNs;
    kf.record.id = m.firstKeyFrameId + m.keyFrames.size();
    kf.record.parentId = m.keyFrames.empty() ? wire::kNoKeyFrameId : kf.record.id - 1;
    kf.record.mapId = m.id;
    kf.record.timestamp = double(timestampNs) * 1e-9;
    _setKeyFramePose(kf);
    out.keyFrameId = kf.record.id;
    m.keyFrames.push_back(kf);
    m.scanCache.emplace_back();
    ++m.liveKeyFrames;
    _nextKeyFrameId = std::max(_nextKeyFrameId, kf.record.id + 1);

    const uint64_t first = m.firstMapPointId + m.mapPoints.size();
    // The constant keeps this stream apart from the scan noise, which scanBody draws from the
    // plain key frame id.
    SimRandom rng(_seed, kf.record.id ^ 0x5EED000000000000ull);
    for (uint32_t j = 0; j < points; ++j) {
        m.mapPoints.push_back(_samplePoint(rng, m, truePose, drift, first + j, kf.record.id));
        // The key frame has already been pushed, so its index is size - 1.
        m.mapPointOwner.push_back(uint32_t(m.keyFrames.size() - 1));
    }
    m.liveMapPoints += points;
    _nextMapPointId = std::max(_nextMapPointId, first + points);
    // With no points the default {1, 0} stays, an empty range.
    if (points > 0) out.mapPoints = {first, first + points - 1};
    return out;
}

SimMaps::LoopClosure SimMaps::closeLoop(uint32_t removeMapPoints) {
    LoopClosure lc;
    SimMap& m = active();
    if (m.keyFrames.empty()) return lc;
    // Points move with the key frame that saw them.
    for (size_t j = 0; j < m.mapPoints.size(); ++j) {
        // Reads the drift that the key frame loop below sets to zero, so the points have to be
        // corrected first.
        const SimKeyFrame& owner = m.keyFrames[m.mapPointOwner[j]];
        auto& p = m.mapPoints[j];
        if (owner.drift.isZero() || (p.flags & 1)) continue;
        for (int c = 0; c < 3; ++c) p.position[c] = float(p.position[c] - owner.drift[c]);
        addId(lc.movedMapPoints, p.id);
    }
    for (auto& kf : m.keyFrames) {
        // Key frames without drift are skipped, so a second closure doesn't announce them as moved
        // again.
        if (kf.drift.isZero() || (kf.record.flags & 1)) continue;
        kf.drift.setZero();
        _setKeyFramePose(kf);
        addId(lc.movedKeyFrames, kf.record.id);
    }
    // Loop edge from the newest key frame to the nearest one at least 20 key frames older.
    SimKeyFrame& newest = m.keyFrames.back();
    // Only key frames closer than 1.5 m qualify, measured between true positions. Writing i + 20 <
    // size avoids unsigned wrap on short maps; with 21 key frames only index 0 is tried.
    double best = 1.5;
    for (size_t i = 0; i + 20 < m.keyFrames.size(); ++i) {
        const auto& kf = m.keyFrames[i];
        if (kf.record.flags & 1) continue;
        const double d = (kf.truePose.translation() - newest.truePose.translation()).norm();
        if (d < best) {
            best = d;
            newest.loopEdge = kf.record.id;
        }
    }
    // The edge travels in keyFrameReply, so the newest key frame counts as changed even if its
    // pose didn't move.
    if (newest.loopEdge != wire::kNoKeyFrameId) idRangeAdd(lc.movedKeyFrames, {newest.record.id, newest.record.id});
    // Culling: one redundant interior key frame and a few points.
    if (m.keyFrames.size() > 4) {
        SimRandom rng(_seed, newest.record.id ^ 0xC0117000ull);
        // With 10 key frames this gives 1 to 7, so the first and the last two are never picked.
        const size_t victim = 1 + rng.next() % (m.keyFrames.size() - 3);
        auto& kf = m.keyFrames[victim];
        if (!(kf.record.flags & 1) && kf.loopEdge == wire::kNoKeyFrameId) {
            kf.record.flags |= 1;
            --m.liveKeyFrames;
            idRangeAdd(lc.removedKeyFrames, {kf.record.id, kf.record.id});
        }
        for (uint32_t k = 0; k < removeMapPoints && !m.mapPoints.empty(); ++k) {
            auto& p = m.mapPoints[rng.next() % m.mapPoints.size()];
            // A draw that hits a removed point still uses up its turn, so removeMapPoints is an
            // upper limit.
            if (p.flags & 1) continue;
            p.flags |= 1;
            --m.liveMapPoints;
            idRangeAdd(lc.removedMapPoints, {p.id, p.id});
        }
    }
    // Removed objects are not reported as moved.
    remote::datatype::idRangeSubtract(lc.movedKeyFrames, lc.removedKeyFrames);
    remote::datatype::idRangeSubtract(lc.movedMapPoints, lc.removedMapPoints);
    return lc;
}

Bytes SimMaps::keyFrameReply(const SimMap& map, size_t index, uint64_t timestampNs) const {
    const SimKeyFrame& kf = map.keyFrames[index];
    CombinedBuilder b;
    b.add(wire::msgtype::kKeyFrameInfo, encodeKeyFrameRecord(kf.record));
    // A removed key frame answers with its flagged record alone, without edges.
    if (!(kf.record.flags & 1)) {
        // Kind 0: loop-closure edges (all ones = none); kind 1: neighbours in the walk.
        b.add(wire::msgtype::kKeyFrameEdgeList, encodeKeyFrameEdgeList(kf.record.id, 0, {{kf.loopEdge, kf.loopEdge}}));
        IdRangeList near;
        const uint64_t id = kf.record.id;
        // Up to two ids on either side, cut to the map: id 11 in a map of 10 to 20 gives {10, 10}
        // and {12, 13}. The test id >= 2 keeps the subtraction from wrapping.
        const uint64_t lo = std::max(map.firstKeyFrameId, id >= 2 ? id - 2 : 0);
        const uint64_t hi = std::min(map.lastKeyFrameId(), id + 2);
        if (lo < id) near.push_back({lo, id - 1});
        if (hi > id) near.push_back({id + 1, hi});
        b.add(wire::msgtype::kKeyFrameEdgeList, encodeKeyFrameEdgeList(id, 1, near));
    }
    return b.finish(timestampNs);
}

Bytes SimMaps::scanFromPose(uint64_t id, const SE3d& pose, const LidarSettings& lidar, uint64_t noiseStream) const {
    const Eigen::Matrix3d r = pose.rotationMatrix();
    // Only heading, floor and planar position enter the scan; tilting the pose doesn't tilt the
    // beams.
    const double yaw = std::atan2(r(1, 0), r(0, 0));
    const int floor = Building::floorAt(pose.translation().z());
    const Eigen::Vector2d o = pose.translation().head<2>();
    SimRandom rng(_seed, noiseStream);
    std::vector<LidarPointOut> points;
    std::vector<uint8_t> intensity;
    points.reserve(lidar.beams);
    intensity.reserve(lidar.beams);
    const double c = std::cos(yaw), s = std::sin(yaw);
    // With 360 beams, k = 0 looks backwards at -pi and k = 180 straight ahead. The last beam stops
    // one step short of +pi, so no direction comes twice.
    for (uint32_t k = 0; k < lidar.beams; ++k) {
        // Beam k's direction in the world: the sensor's heading turned by the bearing.
        const double bearing = -M_PI + 2 * M_PI * double(k) / double(lidar.beams);
        const double bc = std::cos(bearing), bs = std::sin(bearing);
        const double range = _building.rayCast(floor, o, Eigen::Vector2d(c * bc - s * bs, s * bc + c * bs), lidar.maxRange);
        // A beam without a hit adds nothing to either list, which keeps points and intensities
        // paired.
        if (range < 0) continue;
        // The lower bound stops noise from making a near range zero or negative.
        const double measured = std::max(0.01, range + rng.normal(lidar.noise));
        points.push_back({float(measured), float(bearing)});
        // Fades with the noise-free range: 5 m gives 205, and from 24.5 m on it stays at 10.
        intensity.push_back(uint8_t(std::clamp(255.0 - 10.0 * range, 10.0, 255.0)));
    }
    return encodeLidarScan(id, 0.0f, 0, points, intensity);
}

std::shared_ptr<const Bytes> SimMaps::scanBody(SimMap& map, size_t index, const LidarSettings& lidar) {
    // Maps handed to replace() may come without cache slots.
    if (map.scanCache.size() < map.keyFrames.size()) map.scanCache.resize(map.keyFrames.size());
    auto& slot = map.scanCache[index];
    // The first request fixes the scan, so `lidar` has no effect on a filled slot. closeLoop
    // leaves truePose alone, so a cached scan stays valid after it.
    if (!slot) {
        const SimKeyFrame& kf = map.keyFrames[index];
        slot = std::make_shared<const Bytes>(scanFromPose(kf.record.id, kf.truePose, lidar, kf.record.id));
    }
    return slot;
}

}  // namespace qz::varnelcore::tools::devicesim

/*
 * Turns the LIDAR scans of stored key frames into occupancy grid cells in two passes. The first
 * walks key frames, gives each scan a pose in _collectKeyFrame() and queues it in _entries; the
 * second, _insertEntries(), checks the queued poses, then filters, levels and inserts the scans.
 * rebuild() starts from a cleared grid, while update() takes only key frames of the active map
 * above the highest id seen. Both share the pose history, the jump filter and that id, so update()
 * carries on where the last walk ended, and reset() has to clear them together with the grid.
 */
#include "mapping/builders/FastLIDARMapBuilder.h"

#include "mapping/builders/TouchedArea.h"
#include "mapping/grid/AngledRangeScan.h"
#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/handle/AngleFunctions.h"
#include "mapping/handle/OccupancyMapImpl.h"
#include "remote/store/MapObjectStore.h"

#include <mrpt/poses/CPose3D.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace qz::varnelcore::mapping {

using tools::remote::KeyFrameObject;
using tools::remote::MapObject;
using tools::remote::SE3d;
using tools::remote::SE3f;

void TimedPoseHistory::push(const TimedPose& p)
{
    // Once the ring is full, _head is also the oldest slot: after 31 pushes _head is 1 and _count
    // is 30, so at(0) reads slot (1 + 30 - 30 + 0) % 30 = 1.
    _entries[_head] = p;
    _head = (_head + 1) % kCapacity;
    _count = std::min(_count + 1, kCapacity);
}

FastLIDARMapBuilder::FastLIDARMapBuilder(OccupancyMapImpl& target, const std::atomic<bool>* keepRunning)
    : _target(target), _keepRunning(keepRunning)
{
    // A virtual call in a constructor stays in this class: an override in a derived class would
    // not run here.
    reset();
}

void FastLIDARMapBuilder::reset()
{
    // Safe against concurrent snapshot readers, and stops early with the
    // builder (a large grid takes tens of milliseconds to clear).
    if (const auto grid = _target.grid()) {
        grid->clearMapData(_keepRunning);
        // The extent starts again with the cells, as in a new grid: what the
        // rebuild inserts sets it, so the maps of a device connected before
        // (or maps the device no longer has) do not keep it wide.
        grid->setObservedArea({});
    }
    // Goes back with the cells: if the old id stayed, the next update() would skip the key frames
    // whose scans were just cleared.
    _highestKeyFrameId = 0;
    _history.clear();
    _jumpFilter.reset();
}

void FastLIDARMapBuilder::_collectKeyFrame(KeyFrameObject& keyFrame)
{
    std::lock_guard<std::recursive_mutex> lock(keyFrame.lock);
    if (!keyFrame.lidarScan)
        return;
    // Recorded before a pose is looked for, so a key frame whose scan is dropped below still
    // counts as seen and later updates pass over it.
    _highestKeyFrameId = std::max(_highestKeyFrameId, keyFrame.id);
    // The key frame's own pose goes in first, as it may be the later end of the interval its scan
    // lies in.
    _history.push(TimedPose{keyFrame.record.timestamp, keyFrame.pose});

    const double t = double(keyFrame.lidarScan->timestamp) * 1e-9;
    size_t q = 0;
    // The scan's nanoseconds and the key frame's seconds rarely convert to
    // the same double: times within kSameTime count as equal.
    while (q < _history.size() && _history.at(q).time < t - kSameTime)
        ++q;
    if (q == _history.size())
        return;  // newer than every remembered key frame
    SE3f pose;
    const TimedPose& later = _history.at(q);
    if (q == 0 || std::fabs(later.time - t) <= kSameTime) {
        if (std::fabs(later.time - t) > kSameTime)
            return;  // older than every remembered key frame
        pose = later.pose;
    } else {
        const TimedPose& earlier = _history.at(q - 1);
        if (earlier.time > t || later.time - earlier.time > kMaxPoseGap)
            return;
        // Both ends differ from t by more than kSameTime here, so the divisor is above zero and f
        // lies between 0 and 1: poses at 100.0 s and 100.5 s with a scan at 100.2 s give f = 0.4.
        const double f = (t - earlier.time) / (later.time - earlier.time);
        pose = tools::remote::interpolate(earlier.pose.cast<double>(), later.pose.cast<double>(), f).cast<float>();
    }

    KeyFrameScanEntry entry;
    entry.scan = keyFrame.lidarScan;
    entry.se3 = pose;
    const auto& tr = pose.translation();
    double roll, pitch, yaw;
    toRollPitchYaw(pose.unitQuaternion(), roll, pitch, yaw);
    entry.pose = {tr.x(), tr.y(), tr.z(), yaw, pitch, roll};
    // The filter keeps state between calls, so poses have to reach it once each and in walk order.
    // Tilt and height are judged later and do not influence it.
    if (_jumpFilter.accept(entry.pose))
        _entries.push_back(std::move(entry));
}

void FastLIDARMapBuilder::_endWalk(const MapObject* updatedMap, const Options& options) const
{
    // Updates walk only the active map, above the highest id seen in any map.
    if (_walked)
        _walked->endWalk(updatedMap != nullptr, updatedMap ? updatedMap->id : 0, _highestKeyFrameId,
                         !options.activeMapOnly);
}

bool FastLIDARMapBuilder::_collectMapKeyFrames(MapObject& map)
{
    tools::remote::KeyFrameSet keyFrames;
    {
        // The set is copied under the map's lock and walked after its release, so a long pass does
        // not block the map.
        std::lock_guard<std::recursive_mutex> lock(map.lock);
        keyFrames = map.keyFrames;
    }
    for (const auto& kf : keyFrames) {
        if (_stopped())
            return false;
        _collectKeyFrame(*kf);
    }
    return true;
}

bool FastLIDARMapBuilder::passesEntryChecks(const KeyFrameScanEntry& e, const Options& options)
{
    const float roll = float(e.pose[5]), pitch = float(e.pose[4]);
    // Written as a negated <= so that a NaN roll or pitch fails as well; a plain > test would let
    // it through.
    if (!(std::fabs(roll) <= kMaxTilt && std::fabs(pitch) <= kMaxTilt))
        return false;
    if (!(std::fabs(e.scan->angle()) <= kMaxScanAngle))
        return false;
    if (std::isnan(e.pose[0]) || std::isnan(e.pose[1]))
        return false;
    if (options.heightRangePresent) {
        // The two heights may come in either order: 2 and -1 give the range -1 to 2, ends
        // included.
        const double lo = std::min(options.lowerHeight, options.upperHeight);
        const double hi = std::max(options.lowerHeight, options.upperHeight);
        if (e.pose[2] < lo || e.pose[2] > hi)
            return false;
    }
    return true;
}

void FastLIDARMapBuilder::_insertScan(const KeyFrameScanEntry& entry, norg::core::RectangleF& rect)
{
    const auto grid = _target.grid();
    const auto& points = entry.scan->points;
    const size_t n = points.size();
    _beams.range.resize(n);
    _beams.angle.resize(n);
    _beams.valid.resize(n);
    for (size_t i = 0; i < n; ++i) {
        _beams.range[i] = points[i].range;
        _beams.angle[i] = points[i].bearing;
        // Points straight from the network: nothing that is not a distance.
        _beams.valid[i] = std::isfinite(points[i].range) && std::isfinite(points[i].bearing) && points[i].range >= 0;
    }
    // Runs on the measured ranges and bearings, before levelling overwrites both in place. Removed
    // beams keep their index, so the three arrays stay parallel.
    _segmentFilter.apply(_beams);

    // Level the scan with the whole rotation; the grid then sees it from an
    // unrotated robot at (x, y).
    const Eigen::Quaternionf q = entry.se3.unitQuaternion();
    const Eigen::Matrix3f rot = q.toRotationMatrix();
    // Starting at 0 keeps the sensor's own position inside the rectangle: points with x from 3 to
    // 5 give minX = 0 and maxX = 5.
    float maxY = 0, maxX = 0, minY = 0, minX = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!_beams.valid[i])
            continue;
        const float r = _beams.range[i], a = _beams.angle[i];
        const Eigen::Vector3f p = rot * Eigen::Vector3f(r * std::cos(a), r * std::sin(a), 0.0f);
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
        // Only the horizontal part of the rotated point is kept: a 10 m beam straight ahead at 30
        // degrees of pitch becomes 10 * cos(30°) = 8.66 m.
        _beams.range[i] = std::sqrt(p.x() * p.x() + p.y() * p.y());
        _beams.angle[i] = std::atan2(p.y(), p.x());
    }

    const double x = entry.pose[0], y = entry.pose[1];
    if (grid) {
        AngledRangeScan obs;
        obs.sensorLabel = "co-related";
        // Converts nanoseconds to the 100 ns ticks of mrpt::Clock.
        obs.timestamp = mrpt::Clock::time_point(mrpt::Clock::duration(int64_t(entry.scan->timestamp / 100)));
        obs.aperture = 6.2831855f;
        obs.rightToLeft = true;
        obs.maxRange = 50.0f;
        obs.sensorPose = mrpt::poses::CPose3D();
        obs.resizeScan(n);
        for (size_t i = 0; i < n; ++i) {
            obs.setScanRange(i, _beams.range[i]);
            obs.setScanRangeValidity(i, _beams.valid[i] != 0);
        }
        // Levelling leaves the bearings unevenly spaced, so each ray is given its own angle. They
        // already contain the yaw, which is why the pose below has none.
        obs.rayAngles = _beams.angle;
        obs.useRayAngles = true;
        grid->insertObservation(obs, mrpt::poses::CPose3D(x, y, 0, 0, 0, 0));
    }
    addToArea(rect, norg::core::RectangleF(float(x) + minX, float(y) + minY, maxX - minX, maxY - minY));
}

bool FastLIDARMapBuilder::_insertEntries(const Options& options, norg::core::RectangleF& touched,
                                         bool yieldBetweenScans)
{
    for (KeyFrameScanEntry& e : _entries) {
        // A stop leaves the scans inserted so far in the grid and in touched; entries not reached
        // keep inserted = false.
        if (_stopped())
            return false;
        e.inserted = passesEntryChecks(e, options);
        if (!e.inserted)
            continue;
        norg::core::RectangleF rect;
        _insertScan(e, rect);
        addToArea(touched, rect);
        if (yieldBetweenScans)
            std::this_thread::yield();
    }
    return true;
}

bool FastLIDARMapBuilder::rebuild(MapObjectStore& store, const Options& options, norg::core::RectangleF& touched,
                                  bool yieldBetweenScans)
{
    _beginWalk();
    reset();
    _entries.clear();
    tools::remote::MapSet maps;
    std::shared_ptr<MapObject> active;
    {
        std::lock_guard<std::recursive_mutex> lock(store.getMapsLock());
        maps = store.getMaps();
        active = store.getActiveMap();
    }
    // A lambda, so that each early exit still reaches _endWalk() and the walk begun above is
    // closed.
    const bool collected = [&] {
        if (options.activeMapOnly && !active)
            return false;
        if (!options.activeMapOnly) {
            for (const auto& map : maps) {
                if (map == active)
                    continue;
                // Scans are never posed between key frames of two different maps.
                _history.clear();
                _historyMapId = map->id;
                if (!_collectMapKeyFrames(*map))
                    return false;
            }
        }
        // The active map goes last: its poses then stay in _history under its id, and the next
        // update() can interpolate between them and new key frames.
        if (active) {
            _history.clear();
            _historyMapId = active->id;
            if (!_collectMapKeyFrames(*active))
                return false;
        }
        return true;
    }();
    _endWalk(active.get(), options);
    return collected && _insertEntries(options, touched, yieldBetweenScans);
}

bool FastLIDARMapBuilder::update(MapObjectStore& store, const Options& options, norg::core::RectangleF& touched)
{
    _entries.clear();
    const std::shared_ptr<MapObject> active = store.getActiveMap();
    if (!active)
        return false;
    if (active->id != _historyMapId) {
        _history.clear();
        _historyMapId = active->id;
    }
    _beginWalk();
    bool newer;
    {
        // Unlike in a rebuild, the map's lock is held through the walk and _collectKeyFrame()
        // takes the key frame's lock inside it; code needing both must keep that order.
        std::lock_guard<std::recursive_mutex> lock(active->lock);
        auto it = active->keyFrames.upper_bound(_highestKeyFrameId);
        newer = it != active->keyFrames.end();
        for (; it != active->keyFrames.end() && !_stopped(); ++it)
            _collectKeyFrame(**it);
    }
    _endWalk(active.get(), options);
    // A newer key frame is enough for true, even when no scan was queued or passed the checks;
    // touched then stays as it was.
    return newer && !_stopped() && _insertEntries(options, touched, true);
}

}  // namespace qz::varnelcore::mapping

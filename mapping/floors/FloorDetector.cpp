/*
 * Turns key-frame poses into a list of height ranges in two stages. addHeightSample gathers
 * samples in working fields (the bins, the height limits, the previous pose) that no lock guards,
 * so one thread has to own them. recomputeFloors derives a result from those fields in local
 * variables and swaps it in under _lock, which is all the getters see. rebuild starts from cleared
 * working fields and walks the maps, while update carries on after the highest key-frame id
 * already taken.
 */
#include "mapping/floors/FloorDetector.h"

#include "remote/store/MapObjectStore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qz::varnelcore::mapping {

using tools::remote::KeyFrameObject;
using tools::remote::MapObject;

namespace {

// A Gaussian of three taps (outer = centre * exp(-0.78124994)).
constexpr float kKernel[3] = {0.2042079f, 0.44603103f, 0.2042079f};

}  // namespace

void FloorDetector::_clearWorking()
{
    _bins.clear();
    _lowestHeight = _highestHeight = 0;
    _highestKeyFrameId = 0;
    // Assigning a default pose leaves the optional filled, so the first sample after a clear is
    // already compared with that pose.
    _previousPose = Pose6{};
}

void FloorDetector::reset()
{
    {
        std::lock_guard<std::mutex> g(_lock);
        _histogram = FloorHeightHistogram{};
        _floors.clear();
        _currentFloorId = 0;
    }
    _clearWorking();
}

void FloorDetector::addHeightSample(const Pose6& pose)
{
    const bool accepted = _jumpFilter.accept(pose);
    float w = 1.0f;
    // The squared limit 0.0025 stands for a 5 cm step in x and y.
    if (_previousPose) {
        const float dx = float(pose[0]) - float((*_previousPose)[0]);
        const float dy = float(pose[1]) - float((*_previousPose)[1]);
        // Standing still or changing level: the height says little here.
        if (dx * dx + dy * dy < 0.0025f || std::fabs(pose[2] - (*_previousPose)[2]) > 0.05)
            w = 0.1f;
    }
    if (accepted && !std::isnan(pose[2])) {
        // The clamp also bounds the histogram: bin numbers stay within -20000 to 20001, however
        // wild a height is.
        const double h = std::clamp(pose[2], -kHeightLimit, kHeightLimit);
        _lowestHeight = std::min(_lowestHeight, float(h));
        _highestHeight = std::max(_highestHeight, float(h));
        constexpr float b = kBinSize;
        // Bin k is centred on k * 0.5 m, and a sample goes with its full weight into the two bins
        // whose centres enclose it. A height of 1.2 gives k1 = 2 and k2 = 3, centred on 1.0 and
        // 1.5, so a level near a bin border is not split by small height changes.
        const auto k1 = int32_t(std::floor((float(h - b / 2) + b / 2) / b));
        const auto k2 = int32_t(std::floor((float(h + b / 2) + b / 2) / b));
        const int32_t ks[2] = {k1, k2};
        for (int i = 0; i < (k1 == k2 ? 1 : 2); ++i) {
            Bin& bin = _bins[ks[i]];
            const float total = bin.weight + w;
            bin.meanHeight = (bin.meanHeight * bin.weight + float(h) * w) / total;
            bin.weight = total;
        }
    }
    // Stored for rejected and NaN poses too, so the next step is measured from the direct
    // predecessor.
    _previousPose = pose;
}

// A peak is a run of equal values with lower values on both sides; outside the array counts as 0,
// so the first and last bins can be peaks. The middle of the run is reported: in {0, 9, 9, 9, 2}
// the run has i = 1 and r = 4, giving index 2. Peaks are therefore at least two bins apart.
std::vector<int> FloorDetector::detectFloorPeaks(const std::vector<float>& s)
{
    std::vector<int> peaks;
    const int n = int(s.size());
    int i = 0;
    while (i < n) {
        const float before = i > 0 ? s[i - 1] : 0.0f;
        if (before < s[i]) {
            int r = i + 1;
            while (r < n && s[r] == s[i])
                ++r;
            const float after = r < n ? s[r] : 0.0f;
            if (after < s[i]) {
                const int peak = (i + r - 1) / 2;
                if (s[peak] >= kMinPeakWeight && s[peak] <= std::numeric_limits<float>::infinity())
                    peaks.push_back(peak);
                i = r;
                continue;
            }
        }
        ++i;
    }
    return peaks;
}

void FloorDetector::recomputeFloors()
{
    FloorHeightHistogram h;
    h.binSize = kBinSize;
    int32_t lowestBin = 0;
    if (_bins.empty()) {
        h.lowerEdge = _lowestHeight;
    } else {
        lowestBin = _bins.begin()->first;
        const int32_t highestBin = _bins.rbegin()->first;
        h.bins.assign(size_t(int64_t(highestBin) - lowestBin + 1), 0.0f);
        for (const auto& [k, bin] : _bins) {
            h.bins[size_t(k - lowestBin)] = bin.weight;
            h.totalWeight = uint64_t(double(h.totalWeight) + bin.weight);
        }
        h.lowerEdge = (float(lowestBin) - 0.5f) * kBinSize;
    }

    const int n = int(h.bins.size());
    std::vector<float> s(size_t(n), 0.0f);
    // Border bins stand in for their absent neighbours. The kernel sums to about 0.854, so
    // smoothed values, which kMinPeakWeight is compared with, lie below the raw weights: a lone
    // inner bin needs a weight of about 18 to reach 8.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < 3; ++j)
            s[i] += kKernel[j] * h.bins[size_t(std::clamp(i + j - 1, 0, n - 1))];
    }
    const std::vector<int> peaks = detectFloorPeaks(s);

    std::vector<FloorInfo> floors;
    if (peaks.size() < 2) {
        FloorInfo f;
        f.id = 0;
        f.lowerHeight = _lowestHeight;
        f.upperHeight = _highestHeight;
        f.weight = 1.0f;
        f.middleHeight = _bins.empty() ? (f.lowerHeight + f.upperHeight) / 2 : _bins.begin()->second.meanHeight;
        floors.push_back(f);
    } else {
        int start = 0;
        for (size_t p = 0; p < peaks.size(); ++p) {
            // Peaks 2 and 8 give end = 4, and the next floor starts at bin 5. As peaks are at
            // least two bins apart, each range contains its own peak.
            const int end = p + 1 < peaks.size() ? (peaks[p] + peaks[p + 1]) / 2 - 1 : n - 1;
            FloorInfo f;
            // The absolute bin number keeps the id stable when lower bins appear later and shift
            // the array indices.
            f.id = lowestBin + peaks[p];
            f.lowerHeight = float(start) * kBinSize + h.lowerEdge;
            f.upperHeight = float(end + 1) * kBinSize + h.lowerEdge;
            // The lower of the two border values is compared with the peak: 5 and 10 around a peak
            // of 20 give 0.75. The divisor is at least kMinPeakWeight.
            f.weight = 1.0f - std::min(s[size_t(start)], s[size_t(end)]) / s[size_t(peaks[p])];
            float weightSum = 0, heightSum = 0;
            for (int i = start; i <= end; ++i) {
                const auto it = _bins.find(lowestBin + i);
                if (it == _bins.end())
                    continue;
                weightSum += it->second.weight;
                heightSum += it->second.weight * it->second.meanHeight;
            }
            f.middleHeight = weightSum > 0 ? heightSum / weightSum : (f.lowerHeight + f.upperHeight) / 2;
            floors.push_back(f);
            start = end + 1;
        }
    }

    // 0 is also the id of the single floor, so that floor is current even when z equals its
    // exclusive upper height.
    int32_t current = 0;
    if (_previousPose) {
        const float z = float((*_previousPose)[2]);
        for (const FloorInfo& f : floors) {
            if (f.lowerHeight <= z && z < f.upperHeight) {
                current = f.id;
                break;
            }
        }
    }
    std::lock_guard<std::mutex> g(_lock);
    _histogram = std::move(h);
    _floors = std::move(floors);
    _currentFloorId = current;
}

void FloorDetector::_addKeyFrame(KeyFrameObject& keyFrame)
{
    _highestKeyFrameId = std::max(_highestKeyFrameId, keyFrame.id);
    Pose6 pose;
    {
        // The key frame is locked just for the copy, which keeps its lock out of the histogram
        // work.
        std::lock_guard<std::recursive_mutex> g(keyFrame.lock);
        pose = keyFrame.pose6;
    }
    addHeightSample(pose);
}

void FloorDetector::rebuild(tools::remote::MapObjectStore& store)
{
    _clearWorking();
    tools::remote::MapSet maps;
    std::shared_ptr<MapObject> active;
    {
        std::lock_guard<std::recursive_mutex> g(store.getMapsLock());
        maps = store.getMaps();
        active = store.getActiveMap();
    }
    const auto addMap = [this](MapObject& map) {
        std::lock_guard<std::recursive_mutex> g(map.lock);
        for (const auto& kf : map.keyFrames)
            _addKeyFrame(*kf);
    };
    for (const auto& map : maps) {
        if (map != active)
            addMap(*map);
    }
    // Coming last, the active map leaves its final key frame in _previousPose, and that pose
    // selects the current floor.
    if (active)
        addMap(*active);
    recomputeFloors();
}

void FloorDetector::update(tools::remote::MapObjectStore& store)
{
    const std::shared_ptr<MapObject> active = store.getActiveMap();
    if (!active)
        return;
    std::lock_guard<std::recursive_mutex> g(active->lock);
    bool added = false;
    // Relies on keyFrames being ordered by id; the start is looked up once, before _addKeyFrame
    // raises the highest id.
    for (auto it = active->keyFrames.upper_bound(_highestKeyFrameId); it != active->keyFrames.end(); ++it) {
        _addKeyFrame(**it);
        added = true;
    }
    if (added)
        recomputeFloors();
}

bool FloorDetector::findCurrentFloor(FloorInfo& out) const
{
    std::lock_guard<std::mutex> g(_lock);
    for (const FloorInfo& f : _floors) {
        if (f.id == _currentFloorId) {
            out = f;
            return true;
        }
    }
    out.id = _currentFloorId;
    out.lowerHeight = _histogram.lowerEdge;
    out.upperHeight = _histogram.lowerEdge + _histogram.binSize;
    out.middleHeight = _histogram.lowerEdge + _histogram.binSize / 2;
    out.weight = 1.0f;
    return false;
}

// The id and the list are copied under one lock and so belong to the same publication; a separate
// histogram() call may already see a later one.
std::vector<FloorInfo> FloorDetector::floors(int32_t& currentFloorId) const
{
    std::lock_guard<std::mutex> g(_lock);
    currentFloorId = _currentFloorId;
    return _floors;
}

FloorHeightHistogram FloorDetector::histogram() const
{
    std::lock_guard<std::mutex> g(_lock);
    return _histogram;
}

}  // namespace qz::varnelcore::mapping

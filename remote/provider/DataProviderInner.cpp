/*
 * Takes decoded device data from the writer calls and hands copies or shared pointers to the
 * readers, under one lock. A tracked frame yields a body pose, which becomes the current pose and
 * also enters a pose history; each pushed LIDAR scan starts a search of that history for a pose at
 * the time of a scan. The calibration feeds this path, because its inverse extrinsic turns a
 * camera pose into a body pose. Frames, IMU samples, scans and stereo pairs are also passed to the
 * listener before the lock is released, so a slow listener holds up the readers.
 */
#include "remote/provider/DataProviderInner.h"

#include "mapping/comap/LIDAR2DComapManagerImpl.h"
#include "mapping/comap/NullComapManager.h"

#include <algorithm>

namespace qz::varnelcore::tools::remote {

using namespace datatype;

SE3f datatype::fixedSensorExtrinsic() {
    Eigen::Matrix3f r;
    // With this rotation and the translation below, the point (0, 0, 1) goes to (1.03, 0,
    // -0.0415): the z axis turns into x.
    r << 0, 0, 1,
        -1, 0, 0,
         0, -1, 0;
    return SE3f(Eigen::Quaternionf(r), Eigen::Vector3f(0.03f, 0.0f, -0.0415f));
}

namespace {
void installFixedExtrinsic(CalibInfo& c) {
    c.sensorExtrinsic = fixedSensorExtrinsic();
    c.inverseSensorExtrinsic = c.sensorExtrinsic.inverse();
    c.extrinsicPresent = true;
}
}  // namespace

DataProviderInner::DataProviderInner(VarnelRemoteClientListener* listener, const LIDAR2DComapManagerFactory& comapFactory)
    : _listener(listener ? listener : NullListener::instance()) {
    // Set before the factory runs, since the factory is handed this object, and because a frame
    // may be committed before the device sends its calibration. valid stays false until
    // setCalibInfo.
    installFixedExtrinsic(_calib);
    _comap = comapFactory ? comapFactory(*this) : LIDAR2DComapManagerImpl::factory()(*this);
    if (!_comap) _comap = std::make_unique<NullComapManager>();
}

DataProviderInner::~DataProviderInner() {
    _posedScan.reset();
    _lastScan.reset();
    _comap.reset();  // stops its threads while the store still exists
}

void DataProviderInner::reset() {
    // The system events, their count and the calibration are left as they are, so an `after` value
    // kept by a reader still counts from the same start.
    std::lock_guard<std::mutex> guard(_lock);
    _pose = {};
    _trackingFrame.reset();
    _imu.clear();
    _stereo[0].release();
    _stereo[1].release();
    _stereoFresh = false;
    _store.clear();
}

void DataProviderInner::getCurrentPose(double out[6]) {
    std::lock_guard<std::mutex> guard(_lock);
    std::copy(_pose.begin(), _pose.end(), out);
}

void DataProviderInner::getCurrentPoseSE3(SE3f& out) {
    std::lock_guard<std::mutex> guard(_lock);
    out = _poseSE3;
}

SystemEventRecord DataProviderInner::getLastSystemEvent() {
    std::lock_guard<std::mutex> guard(_lock);
    return _lastEvent;
}

uint64_t DataProviderInner::getSystemEventsSince(uint64_t after, std::vector<SystemEventRecord>* out) {
    std::lock_guard<std::mutex> guard(_lock);
    if (out) {
        out->clear();
        // The inner min makes an `after` beyond the count yield 0 instead of wrapping. With 70
        // events received, after = 68 gives the last 2, and after = 0 gives 70, cut to the 64 the
        // ring holds.
        const uint64_t fresh = std::min<uint64_t>(_eventCount - std::min(after, _eventCount), _events.size());
        for (size_t i = _events.size() - fresh; i < _events.size(); ++i) out->push_back(_events.at(i));
    }
    return _eventCount;
}

bool DataProviderInner::takeStereoImages(cv::Mat& left, cv::Mat& right, bool& fresh) {
    std::lock_guard<std::mutex> guard(_lock);
    if (!_stereoFresh) {
        fresh = false;
        return false;
    }
    left = _stereo[0];
    right = _stereo[1];
    fresh = true;
    _stereoFresh = false;
    return true;
}

std::shared_ptr<TrackingFrameInfo> DataProviderInner::getTrackingFrame() {
    std::lock_guard<std::mutex> guard(_lock);
    return _trackingFrame;
}

void DataProviderInner::getLidarScan(std::shared_ptr<SingleLayerLidarScanInfo>& out, double pose[6], bool latest) {
    std::lock_guard<std::mutex> guard(_lock);
    if (latest) {
        out = _lastScan;
        std::copy(_pose.begin(), _pose.end(), pose);
        return;
    }
    if (!_trackingFrame) {
        out.reset();
        return;
    }
    out = _posedScan;
    std::copy(_posedScanPose6.begin(), _posedScanPose6.end(), pose);
}

void DataProviderInner::getLidarScanSE3(std::shared_ptr<SingleLayerLidarScanInfo>& out, SE3f& pose, bool latest) {
    std::lock_guard<std::mutex> guard(_lock);
    if (latest) {
        out = _lastScan;
        pose = _poseSE3;
        return;
    }
    if (!_trackingFrame) {
        out.reset();
        return;
    }
    out = _posedScan;
    pose = _posedScanPose;
}

uint64_t DataProviderInner::getIMUHistory(std::vector<ImuHistoryRecord>* out) {
    std::lock_guard<std::mutex> guard(_lock);
    if (out) {
        out->clear();
        out->reserve(_imu.size());
        for (size_t i = 0; i < _imu.size(); ++i) out->push_back(_imu.at(i));
    }
    return _imu.size();
}

void DataProviderInner::getCalibInfo(CalibInfo& out) {
    std::lock_guard<std::mutex> guard(_lock);
    if (_calib.valid) out = _calib;
    else out.valid = false;
}

bool DataProviderInner::isCalibrationValid() {
    std::lock_guard<std::mutex> guard(_lock);
    return _calib.valid;
}

SE3f DataProviderInner::getInverseSensorExtrinsic() {
    std::lock_guard<std::mutex> guard(_lock);
    return _calib.inverseSensorExtrinsic;
}

void DataProviderInner::commitTrackingFrame(std::shared_ptr<TrackingFrameInfo> frame) {
    std::lock_guard<std::mutex> guard(_lock);
    _trackingFrame = frame;
    if (!frame) return;
    const SE3f body = frame->cameraPose * _calib.inverseSensorExtrinsic;
    _poseSE3 = body;
    // Kept for scans as well: a pose that arrives later than its scan is used when the next scan
    // comes in, as posing runs only from pushLidarScan.
    _poses.push({frame->timestamp, body});
    _pose = toPose6(body);
    frame->bodyPose = body;
    _listener->onPoseUpdated(frame->timestamp, _pose);
    _listener->onTrackingFrame(frame->timestamp, *frame);
}

void DataProviderInner::pushRawImu(const ImuHistoryRecord& record) {
    std::lock_guard<std::mutex> guard(_lock);
    _imu.push(record);
    _listener->onRawIMU(record.header.timestamp, record.body);
}

void DataProviderInner::pushLidarScan(std::shared_ptr<SingleLayerLidarScanInfo> scan) {
    if (!scan) return;
    std::lock_guard<std::mutex> guard(_lock);
    _lastScan = scan;
    _scans.push(scan);
    _interpolateTrackedPose();
    _listener->onLidarScan(scan->timestamp, _lastScan);
}

void DataProviderInner::putStereoImages(uint64_t timestamp, const cv::Mat& left, const cv::Mat& right) {
    std::lock_guard<std::mutex> guard(_lock);
    // Raw pairs may be views into the message body, so the pixels are copied. Each pair gets fresh
    // matrices, and one handed out earlier by takeStereoImages keeps its own pixels.
    _stereo[0] = left.clone();
    _stereo[1] = right.clone();
    _stereoFresh = true;
    _listener->onStereoImages(timestamp, _stereo[0], _stereo[1]);
}

void DataProviderInner::setSystemEvent(uint64_t timestamp, uint32_t code, uint64_t link) {
    std::lock_guard<std::mutex> guard(_lock);
    _lastEvent = {timestamp, code, link};
    _events.push(_lastEvent);
    ++_eventCount;
}

void DataProviderInner::setCalibInfo(const CalibInfo& calib) {
    std::lock_guard<std::mutex> guard(_lock);
    _calib = calib;
    // Without an extrinsic from the device the fixed pair is put in. Otherwise the inverse is
    // taken as supplied, so the caller must have filled both members to match.
    if (!_calib.extrinsicPresent) installFixedExtrinsic(_calib);
    _calib.valid = true;
}

// Expects the caller to hold the lock. Goes from the newest scan to the oldest and stops at the
// first that can be posed; when none can, the previous posed scan and its pose stay.
void DataProviderInner::_interpolateTrackedPose() {
    if (_scans.empty() || _poses.empty()) return;
    const size_t newestPose = _poses.size() - 1;
    for (size_t si = _scans.size(); si-- > 0;) {
        const auto& scan = _scans.at(si);
        if (!scan) continue;
        const uint64_t ts = scan->timestamp;
        // The newest pose not later than the scan.
        size_t a = _poses.size();
        for (size_t pi = _poses.size(); pi-- > 0;) {
            if (_poses.at(pi).timestamp <= ts) {
                a = pi;
                break;
            }
        }
        if (a == _poses.size()) continue;
        SE3f pose;
        // The newest pose has no later neighbour to interpolate with, so it serves only a scan of
        // exactly its own time.
        if (a == newestPose) {
            if (_poses.at(a).timestamp != ts) continue;  // newer than every pose
            pose = _poses.at(a).pose;
        } else {
            const TrackedPose& pa = _poses.at(a);
            const TrackedPose& pb = _poses.at(a + 1);
            // Pose a + 1 lies after the scan, or the search would have stopped there, so the
            // difference is at least 1. Poses at 1000 and 1400 with a scan at 1100 give t = 0.25.
            const int64_t dt = static_cast<int64_t>(pb.timestamp - pa.timestamp);
            if (dt > kMaxPoseGapNs) return;
            if (ts > pb.timestamp) continue;
            const float t = static_cast<float>(static_cast<double>(ts - pa.timestamp) / static_cast<double>(dt));
            pose = interpolate(pa.pose, pb.pose, t);
        }
        _posedScan = scan;
        _posedScanPose = pose;
        _posedScanPose6 = toPose6(pose);
        return;
    }
}

}  // namespace qz::varnelcore::tools::remote

#pragma once
// The data provider: the latest pose and tracked frame, short histories
// (60 tracked poses, 4096 IMU samples, 10 LIDAR scans), the posed LIDAR scan,
// stereo images, the last system events, the calibration, the map object
// store and the 2D map manager. The fetcher and the controller write through
// the writer operations from the Zenoh callback threads.
//
// Lock order: the provider lock comes before the store's locks and before any
// lock a listener takes; listener callbacks called under it must not call
// back into the provider.
#include "mapping/comap/LIDAR2DComapManager.h"
#include "remote/provider/DataProvider.h"
#include "remote/provider/RingBuffer.h"
#include "remote/store/MapObjectStore.h"

#include <atomic>
#include <mutex>

namespace qz::varnelcore::tools::remote {

class DataProviderInner : public DataProvider {
public:
    // listener null: the NullListener. comapFactory empty: the 2D map manager
    // (LIDAR2DComapManagerImpl, its monitor started); a factory returning null
    // gives a manager that builds nothing.
    explicit DataProviderInner(VarnelRemoteClientListener* listener = nullptr,
                               const LIDAR2DComapManagerFactory& comapFactory = {});
    ~DataProviderInner() override;
    DataProviderInner(const DataProviderInner&) = delete;
    DataProviderInner& operator=(const DataProviderInner&) = delete;

    static constexpr size_t kImuHistory = 4096;
    static constexpr size_t kTrackedPoses = 60;
    static constexpr size_t kLidarScans = 10;
    // Scans are posed only between tracked poses at most this far apart.
    static constexpr int64_t kMaxPoseGapNs = 500000000;

    // DataProvider
    void reset() override;
    void getCurrentPose(double out[6]) override;
    void getCurrentPoseSE3(SE3f& out) override;
    uint32_t getSlamStatusFlags() override { return _slamStatusFlags.load(std::memory_order_relaxed); }
    datatype::SystemEventRecord getLastSystemEvent() override;
    uint64_t getSystemEventsSince(uint64_t after, std::vector<datatype::SystemEventRecord>* out) override;
    bool takeStereoImages(cv::Mat& left, cv::Mat& right, bool& fresh) override;
    std::shared_ptr<datatype::TrackingFrameInfo> getTrackingFrame() override;
    void getLidarScan(std::shared_ptr<datatype::SingleLayerLidarScanInfo>& out, double pose[6], bool latest) override;
    void getLidarScanSE3(std::shared_ptr<datatype::SingleLayerLidarScanInfo>& out, SE3f& pose, bool latest) override;
    MapObjectStore* getMapObjectStore() override { return &_store; }
    LIDAR2DComapManager* getComapManager() override { return _comap.get(); }
    uint64_t getIMUHistory(std::vector<datatype::ImuHistoryRecord>* out) override;
    void getCalibInfo(datatype::CalibInfo& out) override;

    // Writers.
    void commitTrackingFrame(std::shared_ptr<datatype::TrackingFrameInfo> frame);
    void pushRawImu(const datatype::ImuHistoryRecord& record);
    void pushLidarScan(std::shared_ptr<datatype::SingleLayerLidarScanInfo> scan);
    void putStereoImages(uint64_t timestamp, const cv::Mat& left, const cv::Mat& right);
    void setSystemEvent(uint64_t timestamp, uint32_t code, uint64_t link = 0);
    void setCalibInfo(const datatype::CalibInfo& calib);
    void setSlamStatusFlags(uint32_t flags) { _slamStatusFlags.store(flags, std::memory_order_relaxed); }

    VarnelRemoteClientListener* getListener() const { return _listener; }
    bool isCalibrationValid();
    // The inverse sensor extrinsic that key-frame poses need.
    SE3f getInverseSensorExtrinsic();

private:
    void _interpolateTrackedPose();

    VarnelRemoteClientListener* const _listener;
    std::mutex _lock;
    Pose6 _pose{};
    SE3f _poseSE3;
    datatype::SystemEventRecord _lastEvent;
    RingBuffer<datatype::SystemEventRecord> _events{kSystemEventHistory};
    uint64_t _eventCount = 0;
    cv::Mat _stereo[2];
    bool _stereoFresh = false;
    std::shared_ptr<datatype::TrackingFrameInfo> _trackingFrame;
    std::shared_ptr<datatype::SingleLayerLidarScanInfo> _lastScan;
    MapObjectStore _store;
    std::unique_ptr<LIDAR2DComapManager> _comap;  // destroyed before the store
    datatype::CalibInfo _calib;
    RingBuffer<datatype::ImuHistoryRecord> _imu{kImuHistory};
    RingBuffer<datatype::TrackedPose> _poses{kTrackedPoses};
    RingBuffer<std::shared_ptr<datatype::SingleLayerLidarScanInfo>> _scans{kLidarScans};
    std::shared_ptr<datatype::SingleLayerLidarScanInfo> _posedScan;
    SE3f _posedScanPose;
    Pose6 _posedScanPose6{};
    std::atomic<uint32_t> _slamStatusFlags{0};
};

}  // namespace qz::varnelcore::tools::remote

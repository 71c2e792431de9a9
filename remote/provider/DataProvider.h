#pragma once
// The read side of everything received from the device. One implementation:
// DataProviderInner. Readers run on the UI thread, windows, exporters and the
// 2D map manager; nothing here makes a network call.
#include "remote/provider/ProviderRecords.h"
#include "remote/client/VarnelRemoteClientListener.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qz::varnelcore::tools::remote {

class MapObjectStore;
class LIDAR2DComapManager;

class DataProvider {
public:
    // Called by the controller on every connect: clears the pose, the tracked
    // frame, IMU history, stereo images and the store.
    virtual void reset() = 0;
    virtual void getCurrentPose(double out[6]) = 0;
    virtual void getCurrentPoseSE3(SE3f& out) = 0;
    virtual uint32_t getSlamStatusFlags() = 0;
    virtual datatype::SystemEventRecord getLastSystemEvent() = 0;
    // The events received after the first `after` ones, oldest first (at most
    // the last kSystemEventHistory); returns how many were received in all, the
    // `after` of the next call. Several may come between two looks.
    static constexpr size_t kSystemEventHistory = 64;
    virtual uint64_t getSystemEventsSince(uint64_t after, std::vector<datatype::SystemEventRecord>* out) = 0;
    // True once per stored pair; the matrices share the stored pixels.
    virtual bool takeStereoImages(cv::Mat& left, cv::Mat& right, bool& fresh) = 0;
    virtual std::shared_ptr<datatype::TrackingFrameInfo> getTrackingFrame() = 0;
    // latest: the last raw scan with the current pose; otherwise the newest
    // scan that could be posed, with its interpolated pose (null, pose
    // untouched, while no tracked frame is held).
    virtual void getLidarScan(std::shared_ptr<datatype::SingleLayerLidarScanInfo>& out, double pose[6], bool latest) = 0;
    virtual void getLidarScanSE3(std::shared_ptr<datatype::SingleLayerLidarScanInfo>& out, SE3f& pose, bool latest) = 0;
    virtual MapObjectStore* getMapObjectStore() = 0;
    virtual LIDAR2DComapManager* getComapManager() = 0;
    // Oldest first; returns the number of records held.
    virtual uint64_t getIMUHistory(std::vector<datatype::ImuHistoryRecord>* out) = 0;
    // Whole copy when valid, otherwise only out.valid = false.
    virtual void getCalibInfo(datatype::CalibInfo& out) = 0;
    virtual ~DataProvider() = default;
};

}  // namespace qz::varnelcore::tools::remote

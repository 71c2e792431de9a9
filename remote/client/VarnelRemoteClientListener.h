#pragma once
// The remote client's callbacks: received data pushed to the application as
// it arrives. Every callback has an empty default body. Pose, tracked frame,
// LIDAR scan, stereo images and raw IMU are called with the data provider's
// lock held (do not call back into the provider); system event and SLAM
// status without it. References are valid only during the call.
#include "remote/protocol/RemoteMessages.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace cv {
class Mat;
}

namespace qz::varnelcore::tools::remote {

namespace datatype {
struct TrackingFrameInfo;
struct SingleLayerLidarScanInfo;
}  // namespace datatype

// {x, y, z, yaw, pitch, roll}: metres and radians.
using Pose6 = std::array<double, 6>;

class VarnelRemoteClientListener {
public:
    virtual ~VarnelRemoteClientListener() = default;
    virtual void onPoseUpdated(uint64_t timestamp, const Pose6& pose) {
        (void)timestamp;
        (void)pose;
    }
    virtual void onSystemEvent(uint64_t timestamp, uint32_t code, const uint8_t* data, uint16_t size) {
        (void)timestamp;
        (void)code;
        (void)data;
        (void)size;
    }
    virtual void onTrackingFrame(uint64_t timestamp, const datatype::TrackingFrameInfo& frame) {
        (void)timestamp;
        (void)frame;
    }
    virtual void onSlamStatusUpdated(uint32_t flags) { (void)flags; }
    virtual void onLidarScan(uint64_t timestamp, const std::shared_ptr<datatype::SingleLayerLidarScanInfo>& scan) {
        (void)timestamp;
        (void)scan;
    }
    virtual void onStereoImages(uint64_t timestamp, const cv::Mat& first, const cv::Mat& second) {
        (void)timestamp;
        (void)first;
        (void)second;
    }
    virtual void onRawIMU(uint64_t timestamp, const slam::event::remote::RemoteRawIMUMsgPayload& sample) {
        (void)timestamp;
        (void)sample;
    }
    // The session ended by itself and reconnecting has begun / succeeded.
    // Called on the controller's status thread, without locks; do not call
    // disconnect or connect from here.
    virtual void onConnectionLost(const std::string& reason) { (void)reason; }
    virtual void onReconnected() {}
};

// Overrides nothing; used when no listener is given, so a listener pointer is never null.
class NullListener : public VarnelRemoteClientListener {
public:
    static NullListener* instance() {
        static NullListener listener;
        return &listener;
    }
};

}  // namespace qz::varnelcore::tools::remote

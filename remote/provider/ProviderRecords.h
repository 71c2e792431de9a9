#pragma once
// What the data provider holds: tracked frames, the calibration, IMU
// history records, tracked poses and system events.
#include "remote/geometry/SE3.h"
#include "remote/protocol/LidarScanInfo.h"
#include "remote/protocol/MessageDecoders.h"
#include "remote/protocol/RemoteMessages.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace qz::varnelcore::tools::remote::datatype {

using KeyPoint2D = slam::event::remote::KeyPoint2D;

// One "vslam/tracked_frame" message, assembled by the fetcher and then handed over whole.
struct TrackingFrameInfo {
    uint64_t timestamp = 0;  // ns, the message header's
    cv::Mat leftImage;
    cv::Mat rightImage;
    bool imagesPresent = false;
    SE3f cameraPose;  // the device's pose inverted on arrival; identity when absent
    SE3f bodyPose;    // cameraPose ∘ E⁻¹, written when committed
    uint64_t frameValue = 0;
    std::vector<KeyPoint2D> keyPoints[2];
};

struct CalibInfo {
    uint8_t flags = 0;
    SE3f cameraPose;
    std::array<uint8_t, 24> block0{};
    std::array<uint8_t, 24> block1{};
    SE3f sensorExtrinsic;
    SE3f inverseSensorExtrinsic;
    bool extrinsicPresent = false;
    bool valid = false;
};

struct TrackedPose {
    uint64_t timestamp = 0;
    SE3f pose;
};

// A raw IMU message as received: header then body.
#pragma pack(push, 1)
struct ImuHistoryRecord {
    slam::event::remote::RemoteMessageHeader header;
    slam::event::remote::RemoteRawIMUMsgPayload body;
};
#pragma pack(pop)
static_assert(sizeof(ImuHistoryRecord) == 56);

struct SystemEventRecord {
    uint64_t timestamp = 0;
    uint32_t code = 0;
    // The link it came on: the controller's count of lost links as its session
    // began (Controller::LinkEvents::lost), so that a reader tells the events
    // of a link lost since from those of the link that took its place.
    uint64_t link = 0;
};

// The fixed sensor extrinsic used until the device sends its own.
SE3f fixedSensorExtrinsic();

}  // namespace qz::varnelcore::tools::remote::datatype

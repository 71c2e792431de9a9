// The remote message fuzzer starts from the simulated device's own messages,
// one or more of every type its first byte can pick (fuzz/remote/corpus).
// Run this test with VARNEL_WRITE_FUZZ_SEEDS=1 to write them again from the
// encoders, after an encoder change or to add a seed.
#include "tools/devicesim/CameraRenderer.h"
#include "tools/devicesim/MessageEncoders.h"

#include "remote/protocol/MessageAcceptance.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

using namespace qz::varnelcore::tools::devicesim;
namespace wire = qz::varnelcore::slam::event::remote;

namespace {

struct Seed {
    std::string name;
    uint16_t type;  // the type the fuzzer expects for it (picked by its first byte)
    Bytes message;  // header and body, as sent
};

// The fuzzer's first byte: the index of the expected type in the sized-type table.
uint8_t typeIndex(uint16_t type) {
    for (size_t i = 0; i < wire::kSizedMessageTypes.size(); ++i)
        if (wire::kSizedMessageTypes[i].type == type) return static_cast<uint8_t>(i);
    ADD_FAILURE() << "type " << type << " is not in the sized-type table";
    return 0;
}

std::vector<Seed> deviceMessages() {
    constexpr uint64_t kTime = 1700000000123456789ull;
    const Eigen::Quaternionf q(Eigen::AngleAxisf(0.4f, Eigen::Vector3f(0, 0, 1)));
    const auto pose = posePayload(q, {1.25f, -0.5f, 0.1f});
    auto message = [&](uint16_t type, const Bytes& body) { return makeMessage(kTime, type, body); };
    std::vector<Seed> seeds;
    auto add = [&](std::string name, uint16_t type, const Bytes& body) {
        seeds.push_back({std::move(name), type, message(type, body)});
    };

    // Stereo images, raw and as PNG files.
    constexpr uint32_t w = 8, h = 6;
    Bytes left(w * h), right(w * h);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<uint8_t>(i * 5);
        right[i] = static_cast<uint8_t>(255 - i * 3);
    }
    add("stereo_raw", wire::msgtype::kStereoImage, encodeStereoRaw(w, h, left, right));
    add("stereo_png", wire::msgtype::kStereoImage, encodeStereoEncoded(w, h, encodePng(left, w, h), encodePng(right, w, h)));

    add("raw_imu", wire::msgtype::kRawImu, encodeRawImu(1, 0, 36.5, {0.01, -0.02, 1.0}, {0.5, -0.25, 0.125}));
    std::vector<KeyPointOut> points;
    for (int i = 0; i < 12; ++i) points.push_back({10.0f * i, 5.0f * i, static_cast<uint8_t>(i % 4)});
    const uint8_t bits[] = {0, 1};
    add("key_points", wire::msgtype::kKeyPointList, encodeKeyPointList(0, points, bits));
    add("pose", wire::msgtype::kPose, encodePose(pose));
    const uint32_t maps[] = {1, 2, 5};
    add("global_map_status", wire::msgtype::kGlobalMapStatus, encodeGlobalMapStatus(2, 0x10001, maps));

    wire::RemoteMapInfoPayload info{};
    info.mapId = 2;
    info.keyFrameCount = 40;
    info.mapPointCount = 900;
    info.firstKeyFrameId = 100;
    info.lastKeyFrameId = 139;
    info.firstMapPointId = 5000;
    info.lastMapPointId = 5899;
    add("map_info", wire::msgtype::kMapInfo, encodeMapInfo(info));

    wire::RemoteKeyFrameInfoPayload frame{};
    frame.id = 120;
    frame.parentId = 119;
    frame.mapId = 2;
    frame.timestamp = 1700000000.5;
    frame.pose = pose;
    add("key_frame", wire::msgtype::kKeyFrameInfo, encodeKeyFrameRecord(frame));
    frame.id = 100;
    frame.parentId = wire::kNoKeyFrameId;
    frame.flags = 1;  // removed
    add("key_frame_root_removed", wire::msgtype::kKeyFrameInfo, encodeKeyFrameRecord(frame));

    std::vector<wire::RemoteMapPointInfo> mapPoints(3);
    for (size_t i = 0; i < mapPoints.size(); ++i) {
        mapPoints[i].id = 5000 + i;
        mapPoints[i].mapId = 2;
        mapPoints[i].flags = i == 2 ? 1 : 0;
        mapPoints[i].position[0] = 0.5f * float(i);
        mapPoints[i].position[1] = -1.0f;
        mapPoints[i].position[2] = 2.0f;
    }
    add("map_points", wire::msgtype::kMapPointList, encodeMapPointList(mapPoints));
    add("working_update", wire::msgtype::kWorkingUpdate, encodeWorkingUpdate(1, 0, {{100, 120}, {130, 130}}));
    add("key_frame_edges", wire::msgtype::kKeyFrameEdgeList, encodeKeyFrameEdgeList(120, 1, {{101, 104}, {119, 119}}));
    add("system_event", wire::msgtype::kSystemEvent, encodeSystemEvent(7));
    const uint8_t eventData[] = {'m', 'a', 'p', ' ', '2'};
    add("system_event_data", wire::msgtype::kSystemEvent, encodeSystemEvent(13, eventData));
    add("frame_value", wire::msgtype::kFrameValue, encodeFrameValue(4242));
    add("camera_calibration", wire::msgtype::kCameraCalibration,
        encodeCameraCalibration(1, pose, {400, 400, 320, 240, 640, 480}, {401, 399, 321, 239, 640, 480}));
    add("calibration_pose", wire::msgtype::kCalibrationPose, encodePose(pose));
    std::vector<LidarPointOut> scan;
    for (int i = 0; i < 16; ++i) scan.push_back({1.0f + 0.1f * i, -3.14159f + 0.39f * i});
    add("lidar_scan", wire::msgtype::kLidarScan, encodeLidarScan(77, 0.25f, 0, scan));
    const Bytes intensities(scan.size(), 200);
    add("lidar_scan_intensities", wire::msgtype::kLidarScan, encodeLidarScan(78, 0.25f, 0, scan, intensities));
    add("command_reply", wire::msgtype::kCommandResponse, encodeCommandReply(0x1006, 0));
    const uint8_t replyData[] = {1, 0, 0, 0, 9, 8};
    add("command_reply_data", wire::msgtype::kCommandResponse, encodeCommandReply(0x2000, 3, replyData));

    // A combined message as the map queries answer: key frames and their map points.
    CombinedBuilder combined;
    combined.add(wire::msgtype::kMapInfo, encodeMapInfo(info));
    combined.add(wire::msgtype::kKeyFrameInfo, encodeKeyFrameRecord(frame));
    combined.add(wire::msgtype::kMapPointList, encodeMapPointList(mapPoints));
    seeds.push_back({"combined_map", wire::msgtype::kMapInfo, combined.finish(kTime)});
    return seeds;
}

std::filesystem::path seedFolder() { return varnel::test::sourceDir() / "fuzz" / "remote" / "corpus"; }

Bytes fuzzInput(const Seed& s) {
    Bytes in{typeIndex(s.type)};
    in.insert(in.end(), s.message.begin(), s.message.end());
    return in;
}

}  // namespace

// Writes the seeds when asked; always checks what is stored: every type the
// fuzzer can pick has a seed, and every seed passes the acceptance test of the
// type its first byte picks (a combined message: the combined test), so the
// fuzzer starts inside the decoders rather than at their size checks.
TEST(RemoteFuzzSeeds, StoredSeedsCoverEveryTypeAndAreAccepted) {
    if (std::getenv("VARNEL_WRITE_FUZZ_SEEDS")) {
        std::filesystem::create_directories(seedFolder());
        for (const Seed& s : deviceMessages()) {
            const Bytes in = fuzzInput(s);
            std::ofstream(seedFolder() / s.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
        }
    }
    std::set<uint16_t> covered;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seedFolder())) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes seed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_GE(seed.size(), 1u + wire::kMessageHeaderSize);
        ASSERT_LT(seed[0], wire::kSizedMessageTypes.size());
        const uint16_t type = wire::kSizedMessageTypes[seed[0]].type;
        const uint8_t* m = seed.data() + 1;
        const uint64_t n = seed.size() - 1;
        EXPECT_TRUE(wire::acceptMessage(m, n, type) || wire::acceptCombinedMessage(m, n));
        covered.insert(type);
        ++count;
    }
    EXPECT_GE(count, wire::kSizedMessageTypes.size());
    for (const auto& t : wire::kSizedMessageTypes) EXPECT_TRUE(covered.count(t.type)) << "no seed of type " << t.type;
}

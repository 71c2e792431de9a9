/*
 * Publishes depth camera frames through the feature and checks which of them reach the device as
 * sensor data. The fixture supplies the robot configuration the feature loads on first use and a
 * local clock that moves only when a test sets it, so frame times are exact. The tests follow the
 * rate limit per camera, the retry after a failed load, the one-time writing of settings and
 * publishing from two threads.
 */
#include "tests/norg/features/DepthTestFrames.h"
#include "tests/norg/features/system_resource/SystemResourceFixture.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace system_resource_test;
namespace sr = norg::features::system_resource;

const char* const kOneCamera = R"({"lidar": {}, "base": {"sensors": [{"id": 5, "type": "depth_camera"}]}})";

sr::DepthCameraImage frame()
{
    return norg::test::depthFrame(3, 1, std::vector<float>(3, 1.0f), 1);
}

// A device whose robot configuration the test sets, and a local clock the test moves.
class DepthScanPublish : public SystemResourceTest {
protected:
    void SetUp() override
    {
        // The responder and deviceConfig() share the configuration text and the update answer, so
        // both take the lock. The configuration travels as a JSON string holding JSON text, not as
        // an object.
        server.setResponder([this](const FakeCommandServer::Request& request) {
            std::lock_guard<std::mutex> guard(_lock);
            if (request.command == "getrobotconfig")
                return FakeCommandServer::Reply::withResult(Json::Value(_config));
            if (request.command == "updaterobotconfig")
                return FakeCommandServer::Reply::withResult(Json::Value(_acceptUpdate));
            return FakeCommandServer::Reply::done();
        });
        SystemResourceTest::SetUp();
    }

    SystemResourceTiming timing() override
    {
        SystemResourceTiming t = SystemResourceTest::timing();
        // The feature's clock counts nanoseconds while the tests count milliseconds: 1000 becomes
        // 1000000000.
        t.localClockNs = [this] { return nowMs.load() * 1000000; };
        return t;
    }

    void deviceConfig(std::string text, bool acceptUpdate = true)
    {
        std::lock_guard<std::mutex> guard(_lock);
        _config = std::move(text);
        _acceptUpdate = acceptUpdate;
    }

    std::vector<FakeCommandServer::Request> sent(const std::string& command) const
    {
        std::vector<FakeCommandServer::Request> out;
        for (const auto& request : server.requests())
            if (request.command == command)
                out.push_back(request);
        return out;
    }

    // Publishes one frame of camera `id` at local time `ms`.
    void publishAt(std::int64_t ms, int id = 5, const std::optional<sr::DepthCameraConfigs>& settings = std::nullopt)
    {
        // The clock has to be set before the call, because the feature reads it while it handles
        // the frame.
        nowMs = ms;
        feature->publishFlattenDepthCameraScan(id, frame(), settings);
    }

    // Atomic because ConcurrentPublishers moves it while two threads publish.
    std::atomic<std::int64_t> nowMs{0};

private:
    std::mutex _lock;
    std::string _config = kOneCamera;
    bool _acceptUpdate = true;
};

TEST_F(DepthScanPublish, FramesEvery33MsGetEverySecondOnePublished)
{
    // Frames come at 1000, 1033, 1066 and so on up to 1198. The first only starts the clock, 1033
    // is too early at 33 ms, and 1066 goes out at 66 ms and becomes the new reference, so 1099 is
    // too early again.
    for (int k = 0; k <= 6; ++k)
        publishAt(1000 + 33 * k);
    EXPECT_EQ(sent("publishsensordata").size(), 3u); // at 1066, 1132 and 1198
    publishAt(2300); // after more than a second: only restarts the rate clock
    EXPECT_EQ(sent("publishsensordata").size(), 3u);
    publishAt(2366);
    const auto published = sent("publishsensordata");
    ASSERT_EQ(published.size(), 4u);
    EXPECT_EQ(published[0].args["topic"].asString(), "sensors/5/flatten_depth_camera_scan");
    EXPECT_EQ(published[0].args["datatype"].asString(), "norg.message.deptch_camera.FlattenDepthCameraScan");
    EXPECT_EQ(sent("getrobotconfig").size(), 1u); // loaded once
}

TEST_F(DepthScanPublish, CamerasKeepTheirOwnRateClock)
{
    deviceConfig(R"({"lidar": {}, "base": {"sensors": [{"id": 5, "type": "depth_camera"},
        {"id": 8, "type": "depth_camera", "installation_pose": {"x": 0.2}}]}})");
    publishAt(1000, 5);
    publishAt(1010, 8);
    // Camera 5 is 70 ms past its first frame and is due, while camera 8 is only 60 ms past its own
    // and is not. With two cameras configured the topic carries no camera id.
    publishAt(1070, 5);
    publishAt(1070, 8);
    const auto published = sent("publishsensordata");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].args["topic"].asString(), "sensors/flatten_depth_camera_scan");
}

TEST_F(DepthScanPublish, FailedLoadIsRetriedAndUnknownCamerasAreIgnored)
{
    // This configuration has no "base" section, so the load fails and each of the two frames asks
    // for it again.
    deviceConfig(R"({"lidar": {}})");
    publishAt(1000);
    publishAt(1100);
    EXPECT_EQ(sent("getrobotconfig").size(), 2u);
    deviceConfig(kOneCamera);
    // The third load succeeds. Camera 99 is not in it, so its frames are dropped, and the second
    // one causes no further load.
    publishAt(1200, 99);
    publishAt(1300, 99);
    EXPECT_EQ(sent("getrobotconfig").size(), 3u);
    EXPECT_TRUE(sent("publishsensordata").empty());
}

TEST_F(DepthScanPublish, SettingsAreWrittenToTheDeviceOnce)
{
    sr::DepthCameraConfig nine;
    nine.inversion = true;
    deviceConfig(kOneCamera, false);
    publishAt(1000, 9, sr::DepthCameraConfigs{{9, nine}});
    ASSERT_EQ(sent("updaterobotconfig").size(), 1u);
    // Refused: nothing stored, so the next call loads again.
    deviceConfig(kOneCamera, true);
    publishAt(1100, 9, sr::DepthCameraConfigs{{9, nine}});
    const auto updates = sent("updaterobotconfig");
    ASSERT_EQ(updates.size(), 2u);
    // The accepted update keeps the device's own list and appends camera 9 to it, which is why the
    // new entry is at index 1.
    const Json::Value& sensors = updates[1].args["custom_config"]["base"]["sensors"];
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_EQ(sensors[1]["id"].asInt(), 9);
    EXPECT_EQ(sensors[1]["type"].asString(), "depth_camera");
    EXPECT_TRUE(sensors[1]["inversion"].asBool());

    // Later settings are ignored; camera 5 of the device's list is not configured.
    publishAt(1200, 5, sr::DepthCameraConfigs{{5, nine}});
    publishAt(1300, 5);
    // Camera 9 last had a frame at 1100, so 1266 is 166 ms later and due. The clock steps back
    // from 1300, but that time belonged to camera 5.
    publishAt(1200 + 66, 9);
    EXPECT_EQ(sent("updaterobotconfig").size(), 2u);
    EXPECT_EQ(sent("getrobotconfig").size(), 2u);
    const auto published = sent("publishsensordata");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].args["topic"].asString(), "sensors/9/flatten_depth_camera_scan");
}

// Publishing from two threads at once: the first load and the rate clocks are shared safely.
TEST_F(DepthScanPublish, ConcurrentPublishers)
{
    deviceConfig(R"({"lidar": {}, "base": {"sensors": [{"id": 5, "type": "depth_camera"},
        {"id": 8, "type": "depth_camera"}]}})");
    auto publisher = [this](int id) {
        for (int k = 0; k < 40; ++k)
            feature->publishFlattenDepthCameraScan(id, frame(), std::nullopt);
    };
    nowMs = 1000;
    std::thread a(publisher, 5), b(publisher, 8);
    // Each 70 ms step exceeds the publishing interval, so frames fall due while both threads run.
    // How many go out depends on scheduling, so only the single load is checked.
    for (int k = 0; k < 40; ++k) {
        nowMs += 70;
        std::this_thread::sleep_for(1ms);
    }
    a.join();
    b.join();
    EXPECT_EQ(sent("getrobotconfig").size(), 1u);
}

} // namespace

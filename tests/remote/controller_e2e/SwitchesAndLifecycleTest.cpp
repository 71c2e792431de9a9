// Subscription switches as the device sees them, the storage session driven
// by the status thread, and a clean tear-down of a connected client.
#include "ControllerE2E.h"

#include "remote/provider/DataProvider.h"
#include "storage/SessionProgress.h"

#include <opencv2/core/mat.hpp>
#include <pthread.h>

using namespace controller_e2e;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::slam::storage;

namespace {
// The tests count the device's subscribers per topic. The high-rate switch takes away and restores
// the IMU and lidar topics, while the raw data switch governs the camera topic.
constexpr const char* kImu = "input/raw_imu";
constexpr const char* kLidar = "input/lidar_scan_data";
constexpr const char* kCam = "input/stereo_cam";

// True when the IMU history holds no sample twice.
bool imuHistoryUnique(DataProvider& provider) {
    std::vector<datatype::ImuHistoryRecord> history;
    provider.getIMUHistory(&history);
    // Timestamps must strictly rise, so a repeated sample and one that steps back both fail. An
    // empty or one-sample history passes.
    for (size_t i = 1; i < history.size(); ++i)
        if (history[i].header.timestamp <= history[i - 1].header.timestamp) return false;
    return true;
}
}  // namespace

TEST_F(ControllerE2E, CameraAndHighRateSwitches) {
    connectClient();
    Controller& c = controller();
    ASSERT_TRUE(deviceSubscribers(kImu, 1));
    ASSERT_TRUE(deviceSubscribers(kLidar, 1));

    // Started twice on purpose: the device must still count one camera subscriber, so the second
    // call may not declare another.
    c.startRawDataSubscription();
    c.startRawDataSubscription();
    EXPECT_TRUE(c.isRawDataSubscribed());
    EXPECT_TRUE(deviceSubscribers(kCam, 1));
    cv::Mat left, right;
    bool fresh = false;
    // Polls until a pair arrives that is marked fresh; a return of true alone is not enough.
    EXPECT_TRUE(waitFor([&] { return client->getDataProvider()->takeStereoImages(left, right, fresh) && fresh; }));
    EXPECT_EQ(left.cols, 64);
    c.stopRawDataSubscription();
    EXPECT_FALSE(c.isRawDataSubscribed());
    EXPECT_TRUE(deviceSubscribers(kCam, 0));

    c.setHighRateEventsDisabled(false);  // not dropped: nothing is declared twice
    c.setHighRateEventsDisabled(true);
    EXPECT_TRUE(deviceSubscribers(kImu, 0));
    EXPECT_TRUE(deviceSubscribers(kLidar, 0));
    c.setHighRateEventsDisabled(false);
    c.setHighRateEventsDisabled(false);
    EXPECT_TRUE(deviceSubscribers(kImu, 1));
    EXPECT_TRUE(deviceSubscribers(kLidar, 1));
    // Leaves time for a surplus subscription to reach the device. The next check has a zero wait,
    // so it reads the count as it stands.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(deviceSubscribers(kImu, 1, 0ms));
    // A topic subscribed twice would store each sample twice with equal timestamps, which a
    // momentary count could miss.
    EXPECT_TRUE(imuHistoryUnique(*client->getDataProvider()));

    c.disconnect();
    c.setHighRateEventsDisabled(true);  // disconnected: no effect, no failure
    c.stopRawDataSubscription();
}

TEST_F(ControllerE2E, StorageSessionFinishesOnItsOwnThread) {
    connectClient();
    auto& storage = controller().storageController();
    // Starts at -1 so that a session body that never ran differs from 0 (withdrawn) and 1 (still
    // subscribed).
    std::atomic<int> imuSubscribersDuringSession{-1};
    storage.setSessionBody([&](StreamingMapStorageRemoteControllerImpl& s) {
        // The device sees the high-rate data withdrawn while the session runs.
        imuSubscribersDuringSession = deviceSubscribers(kImu, 0) ? 0 : 1;
        SessionProgress p;
        p.progress = 255;
        p.state = session_state::kDone;
        s.setProgress(p);
    });
    // Carries the result and the name of the completing thread out together. A promise can be set
    // only once, so the completion must not run twice.
    std::promise<std::pair<bool, std::string>> done;
    auto result = done.get_future();
    ASSERT_TRUE(storage.startSession(StreamingMapStorageRemoteController::kSave, nullptr, [&](bool ok) {
        // Linux thread names take at most 16 bytes with the terminator, so this buffer holds any
        // of them.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        done.set_value({ok, name});
    }));
    // Waiting with a limit before get() turns a completion that never comes into a failure instead
    // of a hang.
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    const auto [ok, thread] = result.get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(thread, "vr-storage");  // the status thread, busy polling, never runs a completion
    EXPECT_FALSE(storage.isSessionActive());
    EXPECT_EQ(imuSubscribersDuringSession, 0);
    EXPECT_TRUE(deviceSubscribers(kImu, 1));
    EXPECT_TRUE(deviceSubscribers(kLidar, 1));
    EXPECT_EQ(storage.getProgress().progress, 255);
}

TEST_F(ControllerE2E, DisconnectStopsARunningSession) {
    connectClient();
    auto& storage = controller().storageController();
    // The body never ends by itself, so only the cancellation that comes with disconnect() lets
    // the session finish.
    storage.setSessionBody([](StreamingMapStorageRemoteControllerImpl& s) {
        while (!s.isCancelled()) std::this_thread::sleep_for(2ms);
        s.setState(session_state::kTransferFailed);
    });
    std::atomic<int> calls{0};
    // Starts true, so the false expected below can only come from the completion.
    std::atomic<bool> result{true};
    storage.startSession(StreamingMapStorageRemoteController::kLoad, nullptr, [&](bool ok) {
        ++calls;
        result = ok;
    });
    controller().disconnect();
    // Checked without waiting: disconnect() may return only after the completion has run, and it
    // must have run once.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result);
    EXPECT_FALSE(storage.isSessionActive());
}

TEST_F(ControllerE2E, DestroyingAConnectedClientLeavesNoThread) {
    ASSERT_TRUE(waitFor([&] { return threadCount() > 0; }));
    // Taken before connecting, so the threads that exist without a connection are not counted
    // against the client.
    const size_t before = threadCount();
    connectClient();
    controller().startRawDataSubscription();
    controller().enableMapFetch();
    auto pending = controller().postAsyncCommand(0x1001, nullptr);
    std::this_thread::sleep_for(300ms);  // status passes and map fetching under way
    EXPECT_GT(threadCount(), before);
    client.reset();
    // A zero wait: once the client is destroyed the command's future must already be settled, or
    // its holder could block forever.
    EXPECT_EQ(pending.wait_for(0s), std::future_status::ready);
    // Polled, because an ended thread may take a moment to drop out of the count.
    EXPECT_TRUE(waitFor([&] { return threadCount() == before; })) << threadCount() << " threads, " << before << " before";
    EXPECT_TRUE(waitFor([&] { return sim->sessionCount() == 0; }));
}

// Callers on several threads at once: the listener behind the facade, and
// connects and disconnects racing with commands and switches.
#include "ControllerE2E.h"

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <future>

using namespace controller_e2e;
using namespace qz::varnelcore::tools::remote;

namespace {
// Callbacks can arrive while the test thread polls the counts, so each counter is atomic.
class CountingListener : public VarnelRemoteClientListener {
public:
    std::atomic<int> poses{0}, imu{0}, scans{0}, stereo{0};
    void onPoseUpdated(uint64_t, const Pose6&) override { ++poses; }
    void onRawIMU(uint64_t, const qz::varnelcore::slam::event::remote::RemoteRawIMUMsgPayload&) override { ++imu; }
    void onLidarScan(uint64_t, const std::shared_ptr<datatype::SingleLayerLidarScanInfo>&) override { ++scans; }
    void onStereoImages(uint64_t, const cv::Mat&, const cv::Mat&) override { ++stereo; }
    // Four separate loads, not one snapshot: two totals compare reliably only once callbacks have
    // stopped.
    int total() const { return poses + imu + scans + stereo; }
};
}  // namespace

TEST_F(ControllerE2E, ListenerHearsTheDeviceUntilTheClientIsGone) {
    CountingListener listener;
    client = std::make_unique<VarnelRemoteClientImpl>(&listener);
    ASSERT_EQ(client->getListener(), &listener);
    ASSERT_TRUE(controller().connect({endpoint()}));
    controller().startRawDataSubscription();
    EXPECT_TRUE(waitFor([&] { return listener.poses > 0 && listener.imu > 0 && listener.scans > 0 && listener.stereo > 0; }));
    // Destroyed while still connected and subscribed, so the teardown itself has to end the
    // callbacks; the count is read only after it returns.
    client.reset();
    const int after = listener.total();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(listener.total(), after);  // nothing reaches the listener once the client is gone
}

TEST_F(ControllerE2E, ConnectAndDisconnectRaceWithCommandsAndSwitches) {
    makeClient();
    Controller& c = controller();
    std::atomic<bool> stop{false};
    // Only the user thread touches this until it is joined, so it needs no lock.
    std::vector<std::future<std::shared_ptr<AsyncCommandResp>>> answers;
    std::thread user([&] {
        for (uint64_t i = 0; !stop; ++i) {
            answers.push_back(c.postAsyncCommand(0x1001 + (i & 1), nullptr));
            if (i % 3 == 0) c.startRawDataSubscription();
            // Here i is 1, 4, 7, 10, so the argument alternates false, true, false, true.
            if (i % 3 == 1) c.setHighRateEventsDisabled(i % 2 == 0);
            if (i % 3 == 2) c.stopRawDataSubscription();
            // One call gives both the check and the value, so a disconnect in between cannot empty
            // it.
            if (auto e = c.getConnectedEndpoints()) {
                EXPECT_EQ(e->size(), 1u);
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    std::thread disconnector([&] {
        while (!stop) {
            std::this_thread::sleep_for(37ms);
            c.disconnect();
        }
    });
    for (int round = 0; round < 6; ++round) {
        // The result is not checked, since the disconnector may end the connection at any moment.
        c.connect({endpoint()});
        std::this_thread::sleep_for(60ms);
    }
    stop = true;
    user.join();
    disconnector.join();
    // With both threads joined nothing can reconnect, so the session count can settle at zero.
    c.disconnect();
    ASSERT_FALSE(answers.empty());
    // Any result code will do in this race; what counts is that no future is left unanswered.
    for (auto& f : answers) ASSERT_EQ(f.wait_for(6s), std::future_status::ready);
    EXPECT_TRUE(waitFor([&] { return sim->sessionCount() == 0; }));
}

/*
 * Test support built around one fixture: SetUp starts the device, a test then creates or connects
 * the client, and TearDown drops the client before stopping the device. The client is not made in
 * SetUp, so a test can arrange things first, but it must call makeClient or connectClient before
 * controller(). State that changes on other threads is awaited by polling a condition against a
 * steady-clock deadline.
 */
#pragma once
// A simulated device on 127.0.0.1 (ephemeral port, real time) and a remote
// client, plus the small waiting helpers the controller tests share.
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/StdControllerImpl.h"
#include "tools/devicesim/DeviceSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <functional>
#include <thread>

namespace controller_e2e {

using namespace qz::varnelcore::tools;
using namespace std::chrono_literals;

// The condition is tested before the deadline, so it runs at least once even with a limit of 0 ms.
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Counts this process's threads as entries of /proc/self/task, skipping "." and ".."; 0 means the
// folder could not be opened.
inline size_t threadCount() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// A fresh folder under the temporary one, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnel-controller-e2e-XXXXXX").string();
        // mkdtemp overwrites the X's in place; if it fails, _path stays empty and the destructor
        // removes nothing.
        if (::mkdtemp(pattern.data())) _path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
    }
    std::filesystem::path file(const char* name) const { return _path / name; }

private:
    std::filesystem::path _path;
};

inline double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class ControllerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        devicesim::DeviceSimOptions o;
        o.port = 0;
        o.frameRateHz = 10;
        o.imuRateHz = 100;
        o.lidarRateHz = 5;
        o.imageWidth = 64;
        o.imageHeight = 48;
        std::string err;
        sim = devicesim::DeviceSim::start(o, &err);
        ASSERT_TRUE(sim) << err;
    }
    void TearDown() override {
        // gtest runs this even after a failed SetUp, when sim is null.
        client.reset();
        if (sim) sim->stop();
    }

    remote::ServerEndpoint endpoint() const { return {"tcp", "127.0.0.1", sim->port()}; }
    remote::StdControllerImpl& controller() { return *static_cast<remote::StdControllerImpl*>(client->getController()); }
    void makeClient() { client = std::make_unique<remote::VarnelRemoteClientImpl>(nullptr); }
    void connectClient() {
        makeClient();
        // A failed assertion returns from this helper only, so the caller's test body goes on.
        ASSERT_TRUE(controller().connect({endpoint()}));
    }
    // Exactly n subscriptions of the key, as the device counts them.
    bool deviceSubscribers(const std::string& key, size_t n, std::chrono::milliseconds limit = 5s) {
        // For n = 2 the probe for 2 must succeed and the one for 3 fail; 0 ms leaves the waiting
        // to waitFor.
        return waitFor([&] { return (n == 0 || sim->waitForSubscribers(key, n, 0ms)) && !sim->waitForSubscribers(key, n + 1, 0ms); },
                       limit);
    }

    std::unique_ptr<devicesim::DeviceSim> sim;
    std::unique_ptr<remote::VarnelRemoteClientImpl> client;
};

}  // namespace controller_e2e

/*
 * Drives the platform against a scripted command server on the loopback address and checks both
 * what its calls return or throw and which commands reached the server. For the fixture tests,
 * setup connects an implementation object and wraps it in the platform; a test then scripts
 * replies, makes its calls and compares the recorded traffic, from which heartbeats are filtered.
 * The connect tests build their own implementation and point it at a listener that never accepts
 * or at a closed port. Stops come from a second thread that sets an atomic flag, which the code
 * under test polls through a callback.
 */
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/features/detail/FeatureCall.h"
#include "norg/robot_platforms/TarnwellCorePlatform.h"
#include "tests/norg/robot_platforms/platform/PlatformTestSupport.h"
#include "tests/support/StuckListener.h"

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

using namespace platform_test;
using varnel::testing::StuckListener;
using norg::robot_platforms::TarnwellCorePlatform;
using Usage = norg::features::artifact_provider::ArtifactUsage;

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        impl->connect("127.0.0.1", server.port());
        platform = std::make_unique<TarnwellCorePlatform>(impl);
    }
    // The clock thread sends heartbeats at moments no test controls, so exact comparisons of the
    // command list work only on this filtered view.
    std::vector<std::string> commands() const { return mapTraffic(server.requests()); }

    // Declaration order matters: the device installs its responder on the server while being
    // constructed, and destruction in reverse order drops the platform and its implementation
    // while the server still exists.
    FakeCommandServer server;
    // Any command a test leaves unscripted is answered with a successful true instead of the
    // helper's default device error.
    ScriptedDevice device{server, Reply::withResult(Json::Value(true))};
    boost::shared_ptr<TarnwellCorePlatformImpl> impl = boost::make_shared<TarnwellCorePlatformImpl>();
    std::unique_ptr<TarnwellCorePlatform> platform;
};

TEST(PlatformConnectTest, AListenerThatNeverAcceptsEndsInConnectionTimeout)
{
    EXPECT_EQ(TarnwellCorePlatformImpl::kCommandPort, 1445);
    EXPECT_EQ(TarnwellCorePlatformImpl::kConnectWaitMs, 10000);
    StuckListener stuck;
    auto impl = boost::make_shared<TarnwellCorePlatformImpl>();
    const auto start = std::chrono::steady_clock::now();
    try {
        // The explicit 500 ms replaces a wait as long as the 10000 ms constant, which would make
        // the test slow.
        impl->connect("127.0.0.1", stuck.port(), 500);
        ADD_FAILURE() << "connected";
    } catch (const np::ConnectionTimeOutException& e) {
        EXPECT_EQ(e.message(), "connection timeout");
    }
    // The lower bound proves the wait was really served; 450 instead of 500 leaves slack for timer
    // rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
}

// A caller's stop ends the wait for a connect that hangs within one wait
// slice; a cancel question that stays false leaves the time-out as it was.
TEST(PlatformConnectTest, AStopEndsAHangingConnectAndNoStopKeepsTheTimeout)
{
    StuckListener stuck;
    {
        auto impl = boost::make_shared<TarnwellCorePlatformImpl>();
        std::atomic<bool> stop{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(200ms);
            stop = true;
        });
        const auto start = std::chrono::steady_clock::now();
        // A stopped connect returns false instead of throwing, which keeps it apart from a
        // time-out. The flag is set after about 200 ms, and the 5 s limit lies far below the 20000
        // ms wait, so a connect that ignored the stop would fail here.
        EXPECT_FALSE(impl->connect("127.0.0.1", stuck.port(), 20000, [&] { return stop.load(); }));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        // The thread writes to the local flag by reference, so it must be joined before the flag
        // goes out of scope.
        stopper.join();
    }
    auto impl = boost::make_shared<TarnwellCorePlatformImpl>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(impl->connect("127.0.0.1", stuck.port(), 300, [] { return false; }), np::ConnectionTimeOutException);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(PlatformConnectTest, ARefusedConnectionThrowsWithoutWaiting)
{
    const int port = varnel::testing::closedLoopbackPort();  // never given to another test's server
    auto impl = boost::make_shared<TarnwellCorePlatformImpl>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(impl->connect("127.0.0.1", port, 5000), norg::system::detail::ExceptionBase);
    // Staying under 4 s with a 5000 ms wait shows that the refusal itself ended the call, not the
    // time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// Request ids start at a multiple of 65536 drawn per connection: the
// process-wide rand() seed (which other code may set) does not repeat them.
TEST(PlatformRequestIdTest, PlatformsMadeTogetherCountFromDifferentStarts)
{
    FakeCommandServer server;
    ScriptedDevice device{server, Reply::withResult(Json::Value(true))};
    std::set<std::uint32_t> starts;
    for (int i = 0; i < 8; ++i) {
        // Reseeding with the same value each round would make starts drawn from rand() identical,
        // leaving a single entry in the set.
        std::srand(1);
        auto impl = boost::make_shared<TarnwellCorePlatformImpl>();
        impl->connect("127.0.0.1", server.port());
        TarnwellCorePlatform(impl).setPose(core::Pose{});
        std::uint32_t first = UINT32_MAX; // the clock thread may have asked first
        for (const auto& request : server.requests()) {
            // Connections are numbered from 1, hence i + 1. Taking the smallest id copes with a
            // heartbeat sent before setPose. If no request were found, UINT32_MAX would remain,
            // and its remainder of 65535 fails the check below.
            if (request.connection == i + 1)
                first = std::min(first, request.requestId);
        }
        starts.insert(first);
    }
    for (std::uint32_t id : starts)
        EXPECT_EQ(id % 65536, 0u);
    // Two connections may draw the same start by chance, so the test asks for more than one
    // distinct value, not for eight.
    EXPECT_GT(starts.size(), 1u);
}

TEST_F(PlatformTest, FeaturesAndClientAreTheOnesOfThePlatform)
{
    std::vector<std::string> names;
    for (const auto& feature : impl->getFeatures())
        names.push_back(feature->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"norg.features.artifact_provider", "norg.features.location_provider",
                         "norg.features.motion_planner", "norg.features.sweep_motion_planner",
                         "norg.features.system_resource", "qz.tarnwell.features.impact_sensor",
                         "norg.features.statistics_provider"}));
    EXPECT_EQ(platform->getClient(), impl->getClient());
    EXPECT_EQ(platform->getClient()->getHost(), "127.0.0.1");
}

// Empty walls need no command; empty tracks are still sent (the device
// clears its tracks only on an add).
TEST_F(PlatformTest, EmptyWallListSendsNothingButEmptyTrackListIsSent)
{
    EXPECT_TRUE(platform->addLines(Usage::VirtualWall, {}));
    EXPECT_TRUE(platform->addLines(Usage::VirtualTrack, {}));
    EXPECT_EQ(commands(), std::vector<std::string>{"addlines"});
    // Two calls produced one command, and its usage shows that the track call sent it.
    EXPECT_EQ(server.requests()[0].args["usage"].asString(), "virtual_track");
}

TEST_F(PlatformTest, MapAccessRetriesOperationFailWithTheKnownAreaOfEachPass)
{
    platform->setMapAccessWait(20ms, 5s);
    // Only the fourth area differs, so an x of -2 in the last map request can come only from the
    // fetch made in that same pass; a reused first area would give 0.
    device.script("getknownarea", {Reply::withResult(json::rectangleFToJson(core::RectangleF(0, 0, 1, 1))),
                                      Reply::withResult(json::rectangleFToJson(core::RectangleF(0, 0, 1, 1))),
                                      Reply::withResult(json::rectangleFToJson(core::RectangleF(0, 0, 1, 1))),
                                      Reply::withResult(json::rectangleFToJson(core::RectangleF(-2, -3, 4, 5)))});
    device.script("getmapdata#0", {Reply::deviceError("operation_fail"), Reply::deviceError("operation_fail"),
                                      Reply::deviceError("operation_fail"),
                                      Reply::withResult(json::mapToJson(sampleBitmap()))});
    platform->_waitForMapAccess();
    EXPECT_EQ(commands(), (std::vector<std::string>{"getknownarea", "getmapdata#0", "getknownarea", "getmapdata#0",
                              "getknownarea", "getmapdata#0", "getknownarea", "getmapdata#0"}));
    EXPECT_FLOAT_EQ(server.requests().back().args["area"]["x"].asFloat(), -2.0f)
        << "the last pass asks with the area fetched in that pass";
}

TEST_F(PlatformTest, MapAccessGivesUpAfterItsBoundWithTheLastFailure)
{
    platform->setMapAccessWait(50ms, 600ms);
    device.result("getknownarea", json::rectangleFToJson(core::RectangleF(0, 0, 1, 1)));
    device.script("getmapdata#0", Reply::deviceError("operation_fail"));
    const auto start = std::chrono::steady_clock::now();
    // When the bound runs out, the caller gets the device's own last error, not a separate
    // time-out exception.
    EXPECT_THROW(platform->_waitForMapAccess(), np::OperationFailException);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    // Six commands are three passes of two. A 50 ms pause within 600 ms leaves room for more, so a
    // slow machine still passes.
    EXPECT_GE(commands().size(), 6u);

    // Other errors are not retried.
    device.script("getknownarea", Reply::deviceError("invalid_arguments"));
    const auto before = commands().size();
    EXPECT_THROW(platform->_waitForMapAccess(), np::InvalidArgumentsException);
    // The failing area request ends the pass before any map request, so exactly one command is
    // added.
    EXPECT_EQ(commands().size(), before + 1);
}

TEST_F(PlatformTest, MapAccessWaitEndsWhenCancelled)
{
    platform->setMapAccessWait(50ms, 30s);
    std::atomic<bool> stop{false};
    platform->setCancelCheck([&] { return stop.load(); });
    device.result("getknownarea", json::rectangleFToJson(core::RectangleF(0, 0, 1, 1)));
    device.script("getmapdata#0", Reply::deviceError("operation_fail"));
    std::thread stopper([&] {
        server.waitForRequests(4, 5s);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    // A cancelled wait returns normally even though no map request succeeded, so returning does
    // not prove that the map is accessible.
    platform->_waitForMapAccess();
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A stop while a device call waits for its reply (30 s) ends that wait
// within a slice: the client's calls ask the platform's cancel check.
TEST_F(PlatformTest, AStopEndsADeviceCallThatWaitsForItsReply)
{
    std::atomic<bool> stop{false};
    platform->setCancelCheck([&] { return stop.load(); });
    device.script("getmapkinds", Reply::hold());
    std::thread stopper([&] {
        server.waitForRequests(1, 5s);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    // The reply is held back and never released, so the stop has to end the call. Unlike the map
    // access wait below, a direct call reports this by throwing.
    EXPECT_THROW(platform->getMapKinds(), norg::system::detail::ExceptionBase);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // The map access wait ends quietly when its request is cut short.
    device.script("getknownarea", Reply::hold());
    const auto again = std::chrono::steady_clock::now();
    // The stop flag is still set from the first half, so no second thread is needed.
    platform->_waitForMapAccess();
    EXPECT_LT(std::chrono::steady_clock::now() - again, 5s);
}

// Dropping a connected platform closes its connection and joins its threads.
TEST_F(PlatformTest, ReleasingAConnectedPlatformClosesTheConnection)
{
    device.script("getmapkinds", Reply::hold());
    std::thread caller([this] {
        // No stop is set here, so the held call can end only by running out of time; the shortened
        // waits keep the join below brief.
        const norg::features::detail::ScopedFeatureWaits shortWaits(100, 300);
        EXPECT_ANY_THROW(platform->getMapKinds());
    });
    server.waitForRequests(1, 5s);
    caller.join();
    platform.reset();
    // The fixture holds its own reference to the implementation, so resetting the platform alone
    // would leave it alive.
    impl.reset();
    // Releasing now makes the server answer a request whose client has already gone.
    server.releaseHeld(server.heldRequestIds());
    SUCCEED();
}

} // namespace

// Connect, device commands and their result codes against the simulated device.
#include "ControllerE2E.h"

#include "tests/support/LoopbackPorts.h"
#include "tests/support/StuckListener.h"

#include <poll.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

using namespace controller_e2e;
using namespace qz::varnelcore::tools::remote;

TEST_F(ControllerE2E, ConnectListsEndpointsAndReconnectReplacesTheSession) {
    connectClient();
    EXPECT_TRUE(controller().isConnected());
    const auto endpoints = controller().getConnectedEndpoints();
    ASSERT_TRUE(endpoints.has_value());
    EXPECT_EQ(*endpoints, std::vector<ServerEndpoint>{endpoint()});
    EXPECT_TRUE(sim->waitForSessions(1, 5s));

    // A second connect disconnects first: one session stays.
    ASSERT_TRUE(controller().connect({endpoint()}));
    EXPECT_TRUE(waitFor([&] { return sim->sessionCount() == 1; }));

    controller().disconnect();
    EXPECT_FALSE(controller().isConnected());
    EXPECT_FALSE(controller().getConnectedEndpoints().has_value());
    EXPECT_TRUE(waitFor([&] { return sim->sessionCount() == 0; }));
    const auto refused = controller().postAsyncCommand(0x1001, nullptr).get();
    EXPECT_EQ(refused->resultCode, command_result::kNotConnected);
    EXPECT_FALSE(refused->deviceAnswered);
}

// Commands posted while the calibration query runs wait in the queue: sent
// once the connect succeeds, cancelled (6) when it fails.
TEST_F(ControllerE2E, CommandsPostedWhileConnectingFollowTheConnect) {
    struct Case {
        devicesim::Fault calibration;
        bool connects;
        int32_t code;
    } cases[] = {
        {devicesim::Fault::delayBy(400ms), true, 0},
        {devicesim::Fault::silence(), false, command_result::kCancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connects);
        sim->setFault("query/vslam/calib_info", c.calibration);
        makeClient();
        const uint64_t calibQueries = sim->queryCount("query/vslam/calib_info");
        std::future<std::shared_ptr<AsyncCommandResp>> posted;
        std::thread poster([&] {
            waitFor([&] { return sim->queryCount("query/vslam/calib_info") > calibQueries; });
            posted = controller().postAsyncCommand(0x1002, nullptr);
        });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(controller().connect({endpoint()}), c.connects);
        const double took = secondsSince(t0);
        poster.join();
        ASSERT_EQ(posted.wait_for(6s), std::future_status::ready);
        EXPECT_EQ(posted.get()->resultCode, c.code);
        EXPECT_EQ(controller().isConnected(), c.connects);
        EXPECT_EQ(controller().getConnectedEndpoints().has_value(), c.connects);
        EXPECT_EQ(controller().lastConnectFailure(),
                  c.connects ? Controller::ConnectFailure::None : Controller::ConnectFailure::TimedOut);
        if (!c.connects) {
            // No calibration reply: the connect gives up after about 5 s and leaves nothing behind.
            EXPECT_GE(took, 4.5);
            EXPECT_LT(took, 10.0);
            EXPECT_TRUE(waitFor([&] { return sim->sessionCount() == 0; }));
        }
        client.reset();
        sim->clearFaults();
    }
}

TEST_F(ControllerE2E, DeviceResultCodesAndPayloadsComeBack) {
    connectClient();
    Controller& c = controller();
    auto mode = c.postAsyncCommand(0x1001, nullptr);
    auto begin = c.postAsyncCommand(0x2000, nullptr);
    auto unknown = c.postAsyncCommand(0x1234, nullptr);
    const auto ok = mode.get();
    EXPECT_EQ(ok->commandId, 0x1001u);
    EXPECT_EQ(ok->resultCode, 0);
    EXPECT_TRUE(ok->deviceAnswered);
    EXPECT_TRUE(ok->payload.empty());

    // The begin reply carries the ticket (6 bytes) and the kind (u16).
    const auto ticket = begin.get();
    EXPECT_EQ(ticket->resultCode, 0);
    ASSERT_EQ(ticket->payload.size(), 8u);
    EXPECT_EQ(ticket->payload[4], 'S');
    const auto refused = unknown.get();
    EXPECT_EQ(static_cast<uint32_t>(refused->resultCode), devicesim::kCommandUnknown);
    EXPECT_TRUE(refused->deviceAnswered);

    // Parameter bytes travel as "command_param".
    const auto end = c.postAsyncCommand(0x2002, &ticket->payload).get();
    EXPECT_EQ(end->resultCode, 0);
    EXPECT_EQ(end->payload.size(), 10u);  // the final progress record

    const auto log = sim->commands();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].first, 0x1001u);
    EXPECT_TRUE(log[0].second.empty());
    EXPECT_EQ(log[3].first, 0x2002u);
    EXPECT_EQ(log[3].second, ticket->payload);
}

TEST_F(ControllerE2E, SilenceGivesOneAndDisconnectCancelsTheQueueInOrder) {
    connectClient();
    Controller& c = controller();
    sim->setFault("query/vslam/command_req", devicesim::Fault::silence());

    const auto t0 = std::chrono::steady_clock::now();
    auto inFlight = c.postAsyncCommand(0x1001, nullptr);
    ASSERT_TRUE(waitFor([&] { return sim->queryCount("query/vslam/command_req") == 1; }));
    std::vector<std::future<std::shared_ptr<AsyncCommandResp>>> queued;
    for (uint64_t id = 0x1002; id < 0x1008; ++id) queued.push_back(c.postAsyncCommand(id, nullptr));

    // While disconnect runs, another thread keeps posting: every post gets an answer.
    std::atomic<bool> stopPosting{false};
    std::vector<std::future<std::shared_ptr<AsyncCommandResp>>> racing;
    std::thread poster([&] {
        while (!stopPosting) {
            racing.push_back(c.postAsyncCommand(0x1000, nullptr));
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(20ms);
    std::thread closer([&] { c.disconnect(); });

    // The queued ones are cancelled at once, in queue order. The one in flight
    // went out and gets no answer (1) once the disconnect stops the worker,
    // not after its 5 s time-out: the disconnect does not wait for the device.
    for (size_t i = 0; i < queued.size(); ++i) {
        ASSERT_EQ(queued[i].wait_for(2s), std::future_status::ready);
        const auto r = queued[i].get();
        EXPECT_EQ(r->commandId, 0x1002u + i);
        EXPECT_EQ(r->resultCode, command_result::kCancelled);
    }
    const auto silent = inFlight.get();
    EXPECT_EQ(silent->resultCode, command_result::kNoReply);
    EXPECT_FALSE(silent->deviceAnswered);
    closer.join();
    EXPECT_LT(secondsSince(t0), 4.0);
    stopPosting = true;
    poster.join();
    ASSERT_FALSE(racing.empty());
    for (auto& f : racing) {
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
        const int code = f.get()->resultCode;
        EXPECT_TRUE(code == command_result::kCancelled || code == command_result::kNotConnected ||
                    code == command_result::kNoReply)
            << code;
    }
}

// A device that stops answering during a status pass (a stalled link, before
// its lease runs out) never holds a disconnect or a quit: the pass gives its
// query up at once, not after the query's 5 s time-out.
TEST_F(ControllerE2E, ADisconnectNeverWaitsForAStatusQueryLeftUnanswered) {
    connectClient();
    const uint64_t before = sim->queryCount("query/vslam/global_map_info");
    sim->setFault("query/vslam/global_map_info", devicesim::Fault::silence());
    ASSERT_TRUE(waitFor([&] { return sim->queryCount("query/vslam/global_map_info") > before; }));
    // Passes come every 100 ms: by now the status thread waits for a silent reply.
    std::this_thread::sleep_for(300ms);

    const auto t0 = std::chrono::steady_clock::now();
    controller().disconnect();
    EXPECT_LT(secondsSince(t0), 1.0);
    EXPECT_FALSE(controller().isConnected());
}

// A failed connect says why, as text and as a kind a user is told: a
// transport we do not speak, no endpoint, a refused port, an unknown host, a
// peer that takes the connection and drops it, one that never answers. A
// working connect clears both.
TEST_F(ControllerE2E, FailedConnectSaysWhy) {
    using Failure = Controller::ConnectFailure;
    makeClient();
    const uint16_t port = sim->port();
    int droppingPort = 0, silentPort = 0;
    const int dropping = varnel::testing::boundLoopbackSocket(4, droppingPort);
    const int silent = varnel::testing::boundLoopbackSocket(4, silentPort);  // never accepts
    std::thread dropper([dropping] {
        for (int fd; (fd = ::accept(dropping, nullptr, nullptr)) >= 0;) ::close(fd);
    });
    const struct {
        const char* name;
        std::vector<ServerEndpoint> endpoints;
        std::vector<std::string> mentions;
        Failure failure;
    } cases[] = {
        {"udp only", {{"udp", "127.0.0.1", port}}, {"unsupported protocol udp"}, Failure::UnsupportedTransport},
        {"tls and quic", {{"tls", "127.0.0.1", port}, {"quic", "127.0.0.1", port}},
         {"unsupported protocol tls", "unsupported protocol quic"}, Failure::UnsupportedTransport},
        {"no endpoint", {}, {"no endpoint"}, Failure::NoEndpoint},
        {"closed port", {{"tcp", "127.0.0.1", uint16_t(varnel::testing::closedLoopbackPort())}}, {"refused"},
         Failure::Refused},
        {"unknown host", {{"tcp", "no-such-device.invalid", port}}, {"cannot resolve"}, Failure::HostNotFound},
        {"dropped at once", {{"tcp", "127.0.0.1", uint16_t(droppingPort)}}, {"closed"}, Failure::Rejected},
        // The endpoint that got furthest names the reason.
        {"udp, then silent", {{"udp", "127.0.0.1", port}, {"tcp", "127.0.0.1", uint16_t(silentPort)}}, {"timed out"},
         Failure::TimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(controller().connect(c.endpoints));
        EXPECT_FALSE(controller().isConnected());
        EXPECT_EQ(controller().lastConnectFailure(), c.failure);
        const std::string error = controller().lastConnectionError();
        for (const auto& m : c.mentions) EXPECT_NE(error.find(m), std::string::npos) << error;
    }
    ASSERT_TRUE(controller().connect({{"udp", "127.0.0.1", port}, endpoint()}));
    EXPECT_EQ(controller().lastConnectionError(), "");
    EXPECT_EQ(controller().lastConnectFailure(), Failure::None);
    ::shutdown(dropping, SHUT_RDWR);
    ::close(dropping);
    dropper.join();
    ::close(silent);
}

// While a connect waits for a late calibration reply, what the UI thread asks
// or does (state, endpoints, the camera switch, cancelling commands) never
// waits for it; a cancelled connect gives up at once.
TEST_F(ControllerE2E, UiCallsDoNotWaitForAConnectAndACancelledConnectEndsAtOnce) {
    makeClient();
    sim->setFault("query/vslam/calib_info", devicesim::Fault::delayBy(3000ms));
    std::atomic<bool> cancel{false};
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled);
        const uint64_t calibQueries = sim->queryCount("query/vslam/calib_info");
        std::atomic<bool> connected{false};
        std::thread connecting([&] {
            connected = controller().connectUnlessCancelled({endpoint()}, [&] { return cancel.load(); });
        });
        ASSERT_TRUE(waitFor([&] { return sim->queryCount("query/vslam/calib_info") > calibQueries; }));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(controller().isConnected());
        EXPECT_TRUE(controller().isConnecting());  // connected, but the connect is not over
        EXPECT_EQ(controller().getConnectedEndpoints(), std::vector<ServerEndpoint>{endpoint()});
        controller().startRawDataSubscription();
        EXPECT_TRUE(controller().isRawDataSubscribed());
        controller().stopRawDataSubscription();
        controller().cancelPendingCommands();
        (void)controller().lastConnectionError();
        (void)controller().linkEvents();
        // The old connection lock kept each of these for the 3 s of the reply.
        EXPECT_LT(secondsSince(t0), 1.5);
        if (cancelled) {
            const auto t1 = std::chrono::steady_clock::now();
            cancel = true;
            connecting.join();
            EXPECT_LT(secondsSince(t1), 1.5) << "the connect waited for the reply";
            EXPECT_FALSE(connected);
            EXPECT_FALSE(controller().isConnected());
        } else {
            connecting.join();
            EXPECT_TRUE(connected);
        }
        EXPECT_FALSE(controller().isConnecting());
    }
}

// A cancel ends a connect at once also before the device answers at all:
// stuck in the TCP connect (a listener whose queue is full) or in the
// session handshake (one that takes the connection and never answers). A
// cancel says nothing about the device: no failure kind is left.
TEST_F(ControllerE2E, ACancelEndsAConnectStuckBeforeTheSession) {
    makeClient();
    varnel::testing::StuckListener stuck;
    int silentPort = 0;
    const int silent = varnel::testing::boundLoopbackSocket(4, silentPort);  // never accepts
    const int fillers = stuck.waitingConnects();
    // The connect is where the case says: its SYN waits beside the fillers,
    // or the silent listener holds it in its accept queue.
    const auto inTcpConnect = [&] { return stuck.waitingConnects() > fillers; };
    const auto inHandshake = [&] {
        pollfd pending{silent, POLLIN, 0};
        return ::poll(&pending, 1, 0) == 1;
    };
    const struct {
        const char* name;
        int port;
        std::function<bool()> reached;
    } cases[] = {{"in the TCP connect", stuck.port(), inTcpConnect}, {"in the handshake", silentPort, inHandshake}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> cancel{false};
        std::atomic<bool> connected{true};
        std::thread connecting([&] {
            connected = controller().connectUnlessCancelled({{"tcp", "127.0.0.1", uint16_t(c.port)}},
                                                            [&] { return cancel.load(); });
        });
        // Well inside the endpoint's 3 s, however slowly the thread starts.
        EXPECT_TRUE(waitFor(c.reached, 2s));
        EXPECT_TRUE(controller().isConnecting());
        EXPECT_FALSE(controller().isConnected());
        const auto t0 = std::chrono::steady_clock::now();
        cancel = true;
        connecting.join();
        EXPECT_LT(secondsSince(t0), 1.0) << "the connect waited for the endpoint";
        EXPECT_FALSE(connected);
        EXPECT_FALSE(controller().isConnecting());
        EXPECT_EQ(controller().lastConnectFailure(), Controller::ConnectFailure::None);
        EXPECT_NE(controller().lastConnectionError().find("cancelled"), std::string::npos)
            << controller().lastConnectionError();
    }
    ::close(silent);
}

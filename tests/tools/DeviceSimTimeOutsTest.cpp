// The simulated device keeping each query's time-out as a Zenoh router
// does: a query it has not finished by then ends with the error reply
// "Timeout" and its final, and its later answer never reaches the client.
#include "tests/tools/SimClient.h"
#include "tools/devicesim/DeviceSim.h"

#include <gtest/gtest.h>

using namespace qz::varnelcore::tools::devicesim;
using namespace qz::varnelcore::tools::devicesim::test;
using namespace std::chrono_literals;

namespace {
struct TimeOuts : DeviceFixture {};
}  // namespace

// The client keeps listening well past the time-out its query carries, so
// that an answer the device sent after it would be heard.
TEST_F(TimeOuts, AQueryNotFinishedInItsTimeOutEndsThenAndALaterAnswerIsDropped) {
    const std::string key = "query/vslam/calib_info";
    const struct {
        const char* name;
        bool honour;
        std::chrono::milliseconds timeout;
        Fault fault;
        size_t replies;
        std::vector<std::string> errors;
    } cases[] = {
        {"answered within its time-out", true, 5000ms, Fault{}, 1, {}},
        {"answered after its time-out", true, 300ms, Fault::delayBy(2500ms, 1), 0, {"Timeout"}},
        {"never answered", true, 300ms, Fault::silence(1), 0, {"Timeout"}},
        {"answered after its time-out by a device that ignores it", false, 300ms, Fault::delayBy(2500ms, 1), 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSimOptions o;
        o.honourQueryTimeouts = c.honour;
        startSim(o);
        if (c.fault.kind != Fault::Kind::None) sim->setFault(key, c.fault);
        const QueryResult r = client->query(key, {}, c.timeout, std::nullopt, 6000ms);
        EXPECT_TRUE(r.issued);
        EXPECT_EQ(r.replies.size(), c.replies);
        EXPECT_EQ(r.errorTexts, c.errors);
        EXPECT_EQ(sim->counters().timedOut, c.errors.size());
        // The device goes on: the next query is answered.
        EXPECT_EQ(client->query(key, {}, 2000ms).replies.size(), 1u);
        client.reset();
        sim->stop();
    }
}

// What the device is asked to wait for, read on the device's side: each
// query carries its own time-out, which is how long this side waits for the
// answer, never how long it keeps listening for a late one.
#include "tests/remote/controller_e2e/StorageE2E.h"

#include <set>

using namespace storage_e2e;

namespace {
}  // namespace

// A save and a load (their begins and ends awaited 30 s, an end's late
// answer heard for a day), a command, one awaited 500 ms whose late answer
// its caller hears (10 min) and the map queries of the connect: a map
// session's begin and end carry 30000 ms, other commands their wait (5000
// ms unless shortened), map queries 5000 ms, the block transfers 30000 ms.
// The late answer of the command still comes through: it is this side that
// keeps listening.
TEST_F(StorageE2E, EveryQueryCarriesItsOwnTimeOutToTheDevice) {
    start(false, 64 * 1024, [](devicesim::DeviceSimOptions& o) { o.commandReplyDelay = 1500ms; });
    controller().enableMapFetch();
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_TRUE(run(StreamingMapStorageRemoteController::kSave, file).ok) << controller().storageController().lastError();
    ASSERT_TRUE(run(StreamingMapStorageRemoteController::kLoad, file).ok) << controller().storageController().lastError();

    auto late = std::make_shared<std::promise<std::shared_ptr<remote::AsyncCommandResp>>>();
    remote::CommandOptions options;
    options.replyWait = 500ms;  // answered after it
    options.onLateAnswer = [late](std::shared_ptr<remote::AsyncCommandResp> answer) { late->set_value(std::move(answer)); };
    auto first = controller().postAsyncCommandWith(0x1001, nullptr, std::move(options));
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get()->resultCode, remote::command_result::kNoReply);
    EXPECT_EQ(controller().postAsyncCommand(0x1002, nullptr).get()->resultCode, 0);
    auto second = late->get_future();
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready) << "the late answer was not heard";
    EXPECT_TRUE(second.get()->deviceAnswered);

    const struct {
        const char* key;
        std::set<uint64_t> timeoutsMs;
    } cases[] = {
        {kCommand, {500, 5000, 30000}},
        {kPull, {30000}},
        {kPush, {30000}},
        {"query/vslam/calib_info", {5000}},
        {"query/vslam/global_map_info", {5000}},
        {"query/vslam/map_info", {5000}},
        {"query/vslam/kf_info", {5000}},
        {"query/vslam/mp_info", {5000}},
    };
    ASSERT_TRUE(waitFor([&] { return sim->queryCount("query/vslam/mp_info") > 0; }, 10s));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_GT(sim->queryCount(c.key), 0u);
        EXPECT_EQ(sim->queryTimeouts(c.key), c.timeoutsMs);
    }
    const auto log = sim->commands();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& c) { return c.first == 0x2002; }), 2)
        << "both ends went out with the others";
}

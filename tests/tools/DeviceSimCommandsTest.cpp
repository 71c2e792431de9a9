// Device commands and map storage sessions of the simulated device.
#include "tests/tools/SimClient.h"
#include "tools/devicesim/DeviceSim.h"
#include "tools/devicesim/MapStorageBlocks.h"

#include "remote/protocol/MessageAcceptance.h"
#include "remote/protocol/MessageDecoders.h"
#include "remote/protocol/RemoteObjectUnwrapper.h"

#include <gtest/gtest.h>

using namespace qz::varnelcore::tools::devicesim;
using namespace qz::varnelcore::tools::devicesim::test;
namespace wire = qz::varnelcore::slam::event::remote;
namespace zenoh = qz::varnelcore::zenoh;
using namespace std::chrono_literals;

namespace {

// Check `replied` before relying on `code`: the code is also 0 when no usable reply came.
struct CommandResult {
    bool replied = false;
    uint32_t code = 0;
    Bytes data;
};

struct Commands : DeviceFixture {

    // Sends the id as eight little-endian bytes, with the parameter only if one is given. The
    // result stays at its defaults unless exactly one reply comes, has the command response type
    // and decodes; the body starts after the 12-byte message header. The data is copied, so it
    // outlives the query's replies.
    CommandResult command(uint64_t id, const Bytes* param = nullptr) {
        zenoh::AttachmentEntries p{{"command", le64(id)}};
        if (param) p.emplace_back("command_param", *param);
        const auto q = client->query("query/vslam/command_req", p);
        CommandResult r;
        if (q.replies.size() != 1) return r;
        const Bytes& m = q.replies[0];
        wire::CommandReply reply;
        if (!wire::acceptMessage(m.data(), m.size(), wire::msgtype::kCommandResponse) ||
            !wire::decodeCommandReply(m.data() + 12, m.size() - 12, reply))
            return r;
        r.replied = true;
        r.code = reply.resultCode;
        r.data.assign(reply.data, reply.data + reply.dataSize);
        return r;
    }

    // Runs one pull or push query and returns {status record, block count, data, push result}.
    struct StorageReply {
        // Says only that the reply was well formed. Whether the device accepted the request is
        // told by `status[1]` and, for a push, by `result`.
        bool ok = false;
        std::array<uint8_t, 10> status{};
        uint32_t blocks = 0;
        Bytes data;
        // Stays 0, the value of an accepted push, when the reply has no storage response, so it
        // means nothing after a pull.
        uint32_t result = 0;
    };
    // A storage reply is a combined message holding several typed objects, so the fields are
    // gathered by walking its entries. An entry that is too short for its type is skipped, and its
    // fields keep their defaults.
    StorageReply storage(const std::string& key, const Bytes& ticket, std::optional<Bytes> payload = std::nullopt) {
        const auto q = client->query(key, {{"session_ticket", ticket}}, 5000ms, std::move(payload));
        StorageReply r;
        if (q.replies.size() != 1) return r;
        const Bytes& m = q.replies[0];
        std::vector<wire::CombinedEntry> entries;
        if (!wire::acceptCombinedMessage(m.data(), m.size()) || !wire::parseCombinedBody(m.data() + 12, m.size() - 12, entries))
            return r;
        for (const auto& e : entries) {
            const uint8_t* b = e.object.body();
            if (e.desc.type == wire::msgtype::kStorageStatus && e.desc.size >= 10) std::copy(b, b + 10, r.status.begin());
            if (e.desc.type == wire::msgtype::kStorageBlock && e.desc.size >= 8) {
                r.blocks = wire::readLE<uint32_t>(b);
                const uint32_t len = wire::readLE<uint32_t>(b + 4);
                // The sum is made in 64 bits on purpose: in 32 bits a length of 0xFFFFFFFF plus 8
                // would wrap to 7, pass the check and make the copy run past the entry. Returning
                // here leaves `ok` false.
                if (8ull + len > e.desc.size) return r;
                r.data.assign(b + 8, b + 8 + len);
            }
            if (e.desc.type == wire::msgtype::kStorageResponse && e.desc.size >= 4) r.result = wire::readLE<uint32_t>(b);
        }
        r.ok = true;
        return r;
    }

    // Gives the codes in the order the collector holds the messages. A message that doesn't decode
    // is left out, so it shows up as a shorter list in the comparison.
    std::vector<int> eventCodes(SimClient::Collector& c) {
        std::vector<int> codes;
        for (const auto& m : c.take()) {
            wire::SystemEvent ev;
            if (wire::decodeSystemEvent(m.data() + 12, m.size() - 12, ev)) codes.push_back(int(ev.code));
        }
        return codes;
    }
};

}  // namespace

TEST_F(Commands, ModeRelocalizationAndResetCommandsChangeTheDeviceAndReportEvents) {
    startSim(staticMaps(1, 10, 100));
    auto status = client->subscribe("vslam/status");
    // The device must know of the subscription before the first command, or the events of that
    // command could be missed.
    ASSERT_TRUE(sim->waitForSubscribers("vslam/status", 1, 2s));

    EXPECT_EQ(command(0x1001).code, kCommandOk);
    EXPECT_EQ(sim->slamStatusFlags() & kStatusLocalizationMode, kStatusLocalizationMode);
    EXPECT_EQ(command(0x1002).code, kCommandOk);
    EXPECT_EQ(sim->slamStatusFlags() & kStatusLocalizationMode, 0u);

    EXPECT_EQ(command(0x1006).code, kCommandOk);  // started, succeeds a simulated second later
    EXPECT_TRUE(sim->slamStatusFlags() & kStatusRelocalizing);
    // 1.5 simulated seconds take the clock past the one second the relocalization needs, without
    // waiting in real time.
    sim->advance(1.5);
    EXPECT_FALSE(sim->slamStatusFlags() & kStatusRelocalizing);
    EXPECT_EQ(command(0x1006).code, kCommandOk);
    EXPECT_EQ(command(0x1008).code, kCommandOk);  // cancelled before it ends
    EXPECT_FALSE(sim->slamStatusFlags() & kStatusRelocalizing);

    EXPECT_EQ(command(0x1000).code, kCommandOk);  // reset maps: one new empty map
    const auto maps = sim->maps();
    ASSERT_EQ(maps.size(), 1u);
    // The new map gets id 2, not the id 1 of the map it replaces.
    EXPECT_EQ(maps[0].mapId, 2u);
    const auto info = maps[0].info;  // packed: read its fields by value
    const uint64_t count = info.keyFrameCount, first = info.firstKeyFrameId, last = info.lastKeyFrameId;
    EXPECT_EQ(count, 0u);
    // With no key frames the id range is empty, which is expressed by a last id below the first.
    EXPECT_LT(last, first);

    ASSERT_TRUE(status->waitFor(5, 2s));
    EXPECT_EQ(eventCodes(*status), (std::vector<int>{16, 13, 16, 15, 7}));

    EXPECT_EQ(command(0x1003).code, kCommandUnknown);
    // Sent by hand because `command` can only send complete ids. Three bytes are too few for the
    // 64-bit id; the device must still reply, with an error code.
    const auto noId = client->query("query/vslam/command_req", {{"command", Bytes{1, 2, 3}}});
    ASSERT_EQ(noId.replies.size(), 1u);
    wire::CommandReply bad;
    ASSERT_TRUE(wire::decodeCommandReply(noId.replies[0].data() + 12, noId.replies[0].size() - 12, bad));
    EXPECT_EQ(bad.resultCode, kCommandBadParameter);
    // Six commands that succeeded, the unknown one and the one with the short id: refused commands
    // are logged too.
    ASSERT_EQ(sim->commands().size(), 8u);
    EXPECT_EQ(sim->commands()[0].first, 0x1001u);
}

TEST_F(Commands, SavedMapBlocksLoadIntoAnotherDevice) {
    startSim(staticMaps(2, 50, 3000));
    // Save: begin, pull until an empty chunk, end.
    const auto begin = command(0x2000);
    ASSERT_TRUE(begin.replied);
    ASSERT_EQ(begin.code, kCommandOk);
    ASSERT_GE(begin.data.size(), 6u);
    // The ticket is the first six bytes of the begin reply and goes with each pull; the end
    // command takes the whole reply data as its parameter.
    const Bytes ticket(begin.data.begin(), begin.data.begin() + 6);
    Bytes blocks;
    uint32_t blockCount = 0;
    int pulls = 0;
    for (;;) {
        const auto r = storage("query/vslam/streaming_storage_pull", ticket);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.status[1], kStorageRunning);
        if (r.data.empty()) break;
        blocks.insert(blocks.end(), r.data.begin(), r.data.end());
        blockCount += r.blocks;
        ++pulls;
        // Bounds the loop, so a device that never sends an empty chunk fails the test instead of
        // hanging it.
        ASSERT_LT(pulls, 100);
    }
    EXPECT_GT(pulls, 1);  // 3 maps' worth of records take several chunks
    auto end = command(0x2002, &begin.data);
    ASSERT_EQ(end.code, kCommandOk);
    ASSERT_EQ(end.data.size(), 10u);
    EXPECT_EQ(end.data[1], kStorageDone);
    EXPECT_EQ(end.data[0], 255);
    EXPECT_EQ(command(0x2002, &begin.data).code, kCommandBadParameter);  // the session is over

    // A second device takes the blocks in push batches of about 64 KiB.
    auto original = sim->maps();
    // Replaces the first device, whose maps were copied just before. The new one starts without
    // prebuilt maps, so whatever it holds at the end came through the pushes.
    startSim(staticMaps(0, 0, 0));
    auto status = client->subscribe("vslam/status");
    ASSERT_TRUE(sim->waitForSubscribers("vslam/status", 1, 2s));
    const auto loadBegin = command(0x2001);
    ASSERT_EQ(loadBegin.code, kCommandOk);
    const Bytes loadTicket(loadBegin.data.begin(), loadBegin.data.begin() + 6);
    size_t pos = 0;
    while (pos < blocks.size()) {
        // Leaves room for the batch header, the block count and the byte count, which are known
        // only once the blocks are in.
        Bytes batch(8, 0);
        uint32_t n = 0;
        // The size is tested before a block is added, so a batch may go past 64 KiB by part of its
        // last block; blocks are never split.
        while (pos < blocks.size() && batch.size() < 65536) {
            // Each block has a 16-byte header with the length of its record at offset 8. A record
            // of 100 bytes therefore takes 116 bytes of the stream.
            const uint32_t len = wire::readLE<uint32_t>(blocks.data() + pos + 8);
            batch.insert(batch.end(), blocks.begin() + pos, blocks.begin() + pos + 16 + len);
            pos += 16 + len;
            ++n;
        }
        // Leaves out the batch's own header but counts the block headers: two blocks with 100-byte
        // records give n = 2 and bytes = 232 in a batch of 240.
        const uint32_t bytes = uint32_t(batch.size() - 8);
        std::memcpy(batch.data(), &n, 4);
        std::memcpy(batch.data() + 4, &bytes, 4);
        const auto r = storage("query/vslam/streaming_storage_push", loadTicket, batch);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.result, 0u);
        ASSERT_EQ(r.status[1], kStorageRunning);
    }
    end = command(0x2002, &loadBegin.data);
    ASSERT_EQ(end.code, kCommandOk);
    EXPECT_EQ(end.data.at(1), kStorageDone);
    const auto loaded = sim->maps();
    ASSERT_EQ(loaded.size(), original.size());
    for (size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_EQ(loaded[i].mapId, original[i].mapId);
        EXPECT_EQ(std::memcmp(&loaded[i].info, &original[i].info, sizeof(loaded[i].info)), 0);
    }
    ASSERT_TRUE(status->waitFor(3, 2s));
    EXPECT_EQ(eventCodes(*status), (std::vector<int>{9, 7, 11}));
    // The loaded map answers queries like the original.
    const auto kf = client->query("query/vslam/kf_correlated_lidar_frame_info",
                                  {{"map_id", le32(2)}, {"id_range", wire::encodeIdSet({{51, 51}})}});
    // With 50 key frames a map, id 51 lies just past the first map's, so a reply shows that the
    // second map kept its ids.
    EXPECT_EQ(kf.replies.size(), 1u);
}

TEST_F(Commands, StorageQueriesRefuseWrongTicketsAndBrokenBatches) {
    startSim(staticMaps(1, 5, 50));
    // As long as a real ticket, so it is refused for its value and not for its size.
    const Bytes stranger{9, 9, 9, 9, 9, 9};
    auto r = storage("query/vslam/streaming_storage_pull", stranger);  // no session at all
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status[1], kStorageFailed);
    EXPECT_TRUE(r.data.empty());

    const auto begin = command(0x2001);
    const Bytes ticket(begin.data.begin(), begin.data.begin() + 6);
    // The batch itself is well formed, with zero blocks and zero bytes, which leaves the ticket as
    // the reason for the refusal.
    r = storage("query/vslam/streaming_storage_push", stranger, Bytes(8, 0));
    EXPECT_EQ(r.result, 1u);
    // A batch whose byte count disagrees with its payload fails the session.
    Bytes batch{1, 0, 0, 0, 200, 0, 0, 0};
    // The header announces one block and 200 bytes, but nothing follows it.
    r = storage("query/vslam/streaming_storage_push", ticket, batch);
    EXPECT_NE(r.result, 0u);
    EXPECT_EQ(r.status[1], kStorageFailed);
    // A failed session still has to be ended, and the end reply reports the failure in its state
    // byte.
    const auto end = command(0x2002, &begin.data);
    EXPECT_EQ(end.data.at(1), kStorageFailed);
    // The unary plus makes a copy of the packed field, which the macro could not bind a reference
    // to.
    EXPECT_EQ(+sim->maps().at(0).info.keyFrameCount, 5u);  // nothing replaced
}

TEST(MapStorageBlocks, ParsingRefusesEveryCutOrAlteredStream) {
    Building building;
    SimMaps maps(3, building);
    maps.addPrebuiltMap(30, 200, 1000);
    const auto s = serializeMaps(maps.maps(), 1);
    std::vector<SimMap> out;
    std::string why;
    // The untouched stream must parse, or the refusals below would prove nothing.
    ASSERT_TRUE(parseMapBlocks(s.bytes, out, &why)) << why;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].keyFrames.size(), 30u);
    EXPECT_EQ(out[0].mapPoints.size(), 200u);
    // The key frames' scan poses come back from their records.
    EXPECT_LT((out[0].keyFrames[7].truePose.translation() - maps.maps()[0].keyFrames[7].truePose.translation()).norm(), 1e-4);

    // Each entry damages the stream in one way. `s.starts` gives the offset of each block; within
    // a block the sequence number is at 12 and the record begins at 16, so 16 + 4 reaches into the
    // record. Flipping one bit keeps all lengths intact, which leaves the altered value as the
    // only thing to notice.
    const std::vector<std::pair<std::string, std::function<void(Bytes&)>>> damage = {
        {"cut inside the last block", [](Bytes& b) { b.erase(b.end() - 3, b.end()); }},
        {"end block missing", [&](Bytes& b) { b.erase(b.begin() + long(s.starts.back()), b.end()); }},
        {"magic changed", [](Bytes& b) { b[0] ^= 1; }},
        {"sequence changed", [&](Bytes& b) { b[s.starts[1] + 12] ^= 1; }},
        {"record id changed", [&](Bytes& b) { b[s.starts[2] + 16 + 4] ^= 1; }},
        {"bytes after the end", [](Bytes& b) { b.push_back(0); }},
    };
    for (const auto& [name, f] : damage) {
        // A fresh copy for each case, so that the damages don't add up.
        Bytes b = s.bytes;
        f(b);
        // Still holds the map of the good parse on the first pass; emptied so that the check below
        // shows whether a refused stream left anything behind.
        out.clear();
        EXPECT_FALSE(parseMapBlocks(b, out, &why)) << name;
        EXPECT_TRUE(out.empty()) << name;
    }
}

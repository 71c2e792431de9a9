// The device procedure of map storage sessions against scripted device
// answers: begin and end commands through a fake owner, pull and push
// replies through a scripted query transport.
#include "norg/core/io/MemoryWriteStream.h"
#include "norg/robot_platforms/objects/CompositeMapWriter.h"
#include "remote/controller/Controller.h"
#include "remote/controller/SessionLedger.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "remote/protocol/MessageAcceptance.h"
#include "storage/SimpleFileBasedStorageIO.h"
#include "storage/StreamingBlocks.h"
#include "tests/remote/data/MessageBuilder.h"
#include "tests/support/IdleController.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::slam::storage;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint16_t kStatus = 2002, kChunk = 2001, kResult = 0x8003;
const Bytes kTicket = {7, 0, 0, 0, 'S', 'V'};

// A device command answer; `answered` false keeps the future pending.
struct CommandReply {
    bool answered = true;
    int32_t code = 0;
    Bytes payload;
};

CommandReply beginOk() {
    Bytes p = kTicket;
    p.push_back(0);
    p.push_back(0);
    return {true, 0, p};
}
Bytes progressBytes(uint8_t progress, uint8_t state) {
    Bytes p(10, 0);
    p[0] = progress;
    p[1] = state;
    std::copy(kTicket.begin(), kTicket.end(), p.begin() + 2);
    return p;
}
CommandReply endWith(uint8_t state) { return {true, 0, progressBytes(state == 2 ? 255 : 10, state)}; }

wiretest::Part status(uint8_t progress, uint8_t state) { return {kStatus, progressBytes(progress, state)}; }
wiretest::Part chunk(uint32_t count, const Bytes& data) {
    wiretest::Bytes b;
    b.u32(count).u32(uint32_t(data.size())).raw(data);
    return {kChunk, b.b};
}
wiretest::Part result(uint32_t r) { return {kResult, wiretest::Bytes().u32(r).b}; }
Bytes reply(const std::vector<wiretest::Part>& parts) { return wiretest::message(0, wiretest::combinedBody(parts)); }

// A device block: 16-byte head (length at offset 8) and its body.
Bytes block(uint32_t bodyLength, uint8_t fill) {
    Bytes b(16 + bodyLength, fill);
    std::memcpy(b.data() + 8, &bodyLength, 4);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Answers commands from a script and records them.
class ScriptedOwner : public varnel::test::IdleController {
public:
    std::mutex lock;
    std::map<uint64_t, CommandReply> replies;
    std::vector<std::pair<uint64_t, Bytes>> commands;
    std::vector<bool> sentOnStop;         // per command: sent even when the controller stops
    std::function<void(uint64_t)> onPost;  // runs as a command is posted, before it is answered
    // When set, a command with a place is not sent: it stays queued behind
    // this many ends and other commands.
    std::optional<std::pair<uint32_t, uint32_t>> queueBehind;
    struct Pending {
        std::shared_ptr<std::promise<std::shared_ptr<AsyncCommandResp>>> promise;
        std::function<bool(const AsyncCommandResp&)> sessionTaken;
    };
    std::vector<Pending> pending;  // unanswered commands, oldest first

    bool isConnected() override { return true; }
    std::future<std::shared_ptr<AsyncCommandResp>> postAsyncCommand(uint64_t id, const Bytes* params) override {
        return postAsyncCommandWith(id, params, {});
    }
    // As the controller's command worker: the follow-up an answer calls for is sent next.
    std::future<std::shared_ptr<AsyncCommandResp>> postAsyncCommandWith(uint64_t id, const Bytes* params,
                                                                        CommandOptions options) override {
        if (onPost) onPost(id);
        if (queueBehind && options.place) {
            options.place->endsAhead = queueBehind->first;
            options.place->commandsAhead = queueBehind->second;
            options.place->outByNs = std::chrono::steady_clock::now().time_since_epoch().count();
        } else if (options.onSent) {
            // Goes out at once.
            const auto wait = options.replyWait.count() > 0 ? options.replyWait : commandWaitOf(id);
            options.onSent(std::chrono::steady_clock::now() + wait);
        }
        std::lock_guard<std::mutex> g(lock);
        commands.emplace_back(id, params ? *params : Bytes{});
        sentOnStop.push_back(options.sendOnStop);
        auto promise = std::make_shared<std::promise<std::shared_ptr<AsyncCommandResp>>>();
        auto future = promise->get_future();
        const auto it = replies.find(id);
        if (it == replies.end() || !it->second.answered) {
            pending.push_back({promise, std::move(options.sessionTaken)});  // answered by answerPending, if at all
            return future;
        }
        answerLocked({promise, std::move(options.sessionTaken)}, it->second);
        return future;
    }
    std::vector<uint64_t> commandIds() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<uint64_t> ids;
        for (const auto& c : commands) ids.push_back(c.first);
        return ids;
    }
    // The device answers the oldest command still unanswered; the worker
    // hands the answer over `handOver` after it has seen it.
    void answerPending(const CommandReply& reply, std::chrono::milliseconds handOver = 0ms) {
        std::unique_lock<std::mutex> g(lock);
        Pending p = std::move(pending.front());
        pending.erase(pending.begin());
        auto resp = seeLocked(p, reply);
        g.unlock();
        std::this_thread::sleep_for(handOver);
        p.promise->set_value(resp);
    }

private:
    void answerLocked(Pending p, const CommandReply& reply) { p.promise->set_value(seeLocked(p, reply)); }
    // The answer as the worker holds it; a session nobody takes is ended at once.
    std::shared_ptr<AsyncCommandResp> seeLocked(Pending& p, const CommandReply& reply) {
        auto resp = std::make_shared<AsyncCommandResp>();
        resp->resultCode = reply.code;
        resp->payload = reply.payload;
        const bool opened = reply.code == 0 && reply.payload.size() >= kTicketBytes;
        if (p.sessionTaken && !p.sessionTaken(*resp) && opened) {
            commands.emplace_back(0x2002, resp->payload);
            sentOnStop.push_back(true);
        }
        return resp;
    }
};

// Pull or push replies in order; a missing one is a query without reply.
struct ScriptedQueries {
    std::mutex lock;
    std::deque<Bytes> replies;
    std::vector<std::pair<std::string, Bytes>> sent;  // key and payload
    std::vector<Bytes> tickets;
    std::function<bool()> block;                      // when set: wait while it is true, then fail

    StreamingMapStorageRemoteControllerImpl::QueryTransport transport() {
        return [this](const char* key, const QueryAttachment& params, const Bytes* payload,
                      const std::function<bool(const StreamingMapStorageRemoteControllerImpl::CombinedReply&)>& onReply) {
            Bytes r;
            std::function<bool()> held;
            QueryOutcome outcome;
            outcome.sent = true;
            outcome.lost = true;  // until a reply is taken
            {
                std::lock_guard<std::mutex> g(lock);
                sent.emplace_back(key, payload ? *payload : Bytes{});
                auto it = params.params.find("session_ticket");
                tickets.push_back(it == params.params.end() ? Bytes{} : it->second);
                held = block;
                if (!held && replies.empty()) return outcome;
                if (!held) {
                    r = std::move(replies.front());
                    replies.pop_front();
                }
            }
            if (held) {
                while (held()) std::this_thread::sleep_for(2ms);
                return outcome;
            }
            outcome.lost = false;
            outcome.replies = 1;
            if (!qz::varnelcore::slam::event::remote::acceptMessageAs<
                    qz::varnelcore::slam::event::remote::RemoteMessageCombinedDesc>(r.data(), r.size()))
                return outcome;
            outcome.accepted = onReply({r.data(), r.size()});
            return outcome;
        };
    }
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return sent.size();
    }
};

// A writing storage in memory that can fail or throw at a given write.
class MemoryIO : public StreamingMapStorageIO {
public:
    Bytes written;
    int failAtWrite = -1, throwAtWrite = -1, writes = 0, closes = 0;
    bool write(const void* data, size_t length) override {
        const int n = writes++;
        if (n == throwAtWrite) throw std::runtime_error("disk gone");
        if (n == failAtWrite) return false;
        written.insert(written.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        return true;
    }
    bool read(void*, size_t) override { return false; }
    bool readBlock(uint8_t*, Bytes&) override { return false; }
    bool close() override {
        ++closes;
        return true;
    }
};

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class TempFile {
public:
    TempFile() {
        std::string pattern = (fs::temp_directory_path() / "varnel-session-XXXXXX").string();
        _dir = ::mkdtemp(pattern.data());
    }
    ~TempFile() { fs::remove_all(_dir); }
    fs::path path(const char* name = "map.cvcm") const { return _dir / name; }
    void write(const Bytes& bytes, const char* name = "map.cvcm") const {
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

private:
    fs::path _dir;
};

// A small 2D map in the composite map format.
Bytes compositeMapBytes() {
    norg::robot_platforms::objects::CompositeMap map;
    auto layer = boost::make_shared<norg::robot_platforms::objects::LineMapLayer>();
    layer->setType("vnd.corvane.map-layer/vnd.line-map+binary");
    layer->setUsage("virtual_walls");
    layer->lines()["1"] = {"1", {0, 0, 0}, {1, 1, 0}, {}};
    map.layers.push_back(layer);
    norg::system::io::MemoryWriteStream out;
    std::string error;
    EXPECT_TRUE(norg::robot_platforms::objects::CompositeMapWriter().saveToStream(error, out, map)) << error;
    return out.bytes();
}

Bytes fileHead(uint16_t kind = kMapSectionNone, uint64_t length = 0) {
    const auto h = FileHead{kind, length}.encode();
    return Bytes(h.begin(), h.end());
}

// One session from start to its joined end.
struct SessionRun {
    ScriptedOwner owner;
    ScriptedQueries queries;
    StreamingMapStorageRemoteControllerImpl storage{&owner, StreamingMapStorageRemoteControllerImpl::deviceSessionBody()};
    std::vector<bool> completions;

    SessionRun() {
        storage.setQueryTransport(queries.transport());
        storage.setCommandWait(300ms);
        storage.setCommandPort(0);  // no command port: the 2D map is not fetched or uploaded
    }
    void start(uint16_t kind, std::shared_ptr<StreamingMapStorageIO> io) {
        storage.startSession(kind, std::move(io), [this](bool ok) { completions.push_back(ok); });
    }
    // Waits for the session thread's verdict, then joins it.
    void finish() {
        ASSERT_TRUE(waitFor([&] { return storage.sessionState() != session_state::kRunning; }));
        storage.stopSession();
    }
};

}  // namespace

TEST(StorageSessionProcedure, SaveRepliesDecideStateAndCompletion) {
    const Bytes b1 = block(10, 0xA1), b2 = block(3, 0xB2), big = block(40, 0xC3);
    const auto end2 = endWith(session_state::kDone);
    struct Case {
        const char* name;
        uint16_t kind;
        CommandReply begin, end;
        std::vector<Bytes> pulls;
        int failAtWrite, throwAtWrite;
        uint8_t state;
        std::vector<uint64_t> commands;
        Bytes blocksWritten;
        SessionFailure failure;  // what the user is told
    } cases[] = {
        {"begin refused: busy", 0, CommandReply{true, -15, {}}, end2, {}, -1, -1, 253, {0x2000}, {}, SessionFailure::DeviceBusy},
        {"whole save", 0, beginOk(), end2,
         {reply({status(100, 1), chunk(1, b1)}), reply({status(200, 1), chunk(1, b2)}), reply({status(255, 1), chunk(0, {})})},
         -1, -1, 2, {0x2000, 0x2002}, cat({b1, b2}), SessionFailure::None},
        {"kind 2", 2, beginOk(), end2, {}, -1, -1, 253, {}, {}, SessionFailure::Other},
        {"begin reply of 5 bytes", 0, CommandReply{true, 0, Bytes(5, 1)}, end2, {}, -1, -1, 255, {0x2000}, {}, SessionFailure::Other},
        {"begin refused", 0, CommandReply{true, int32_t(0x80000003), {}}, end2, {}, -1, -1, 253, {0x2000}, {}, SessionFailure::DeviceRefused},
        {"begin not connected", 0, CommandReply{true, 4, {}}, end2, {}, -1, -1, 253, {0x2000}, {}, SessionFailure::NotConnected},
        {"begin unanswered", 0, CommandReply{false, 0, {}}, end2, {}, -1, -1, 252, {0x2000}, {}, SessionFailure::NoAnswer},
        // Without the device's word on the end, only a map its last status called done is kept.
        {"end unanswered", 0, beginOk(), CommandReply{false, 0, {}}, {reply({status(255, 1), chunk(0, {})})}, -1, -1, 252,
         {0x2000, 0x2002}, {}, SessionFailure::EndUnconfirmed},
        {"end given up by the command worker", 0, beginOk(), CommandReply{true, 1, {}}, {reply({status(255, 1), chunk(0, {})})},
         -1, -1, 252, {0x2000, 0x2002}, {}, SessionFailure::EndUnconfirmed},
        {"end unanswered, last pull said done", 0, beginOk(), CommandReply{false, 0, {}},
         {reply({status(100, 1), chunk(1, b1)}), reply({status(255, 2), chunk(0, {})})}, -1, -1, 2, {0x2000, 0x2002}, b1,
         SessionFailure::None},
        {"end given up, last pull said done", 0, beginOk(), CommandReply{true, 1, {}},
         {reply({status(255, 2), chunk(1, b1)})}, -1, -1, 2, {0x2000, 0x2002}, b1, SessionFailure::None},
        {"end refused", 0, beginOk(), CommandReply{true, int32_t(0x80000003), {}}, {reply({status(255, 1), chunk(0, {})})}, -1,
         -1, 253, {0x2000, 0x2002}, {}, SessionFailure::DeviceRefused},
        {"end reply of 9 bytes", 0, beginOk(), CommandReply{true, 0, Bytes(9, 2)}, {reply({status(255, 1), chunk(0, {})})}, -1, -1,
         255, {0x2000, 0x2002}, {}, SessionFailure::Other},
        {"chunk with data and count 0", 0, beginOk(), end2, {reply({status(100, 1), chunk(0, b1)})}, -1, -1, 2,
         {0x2000, 0x2002}, b1, SessionFailure::None},
        {"reply without status part", 0, beginOk(), end2, {reply({chunk(1, b1)}), reply({status(1, 1)})}, -1, -1, 2,
         {0x2000, 0x2002}, b1, SessionFailure::None},
        {"chunk length past its part", 0, beginOk(), end2,
         {wiretest::message(0, wiretest::combinedBody({{kChunk, wiretest::Bytes().u32(1).u32(100).raw(b1).b}}))}, -1, -1,
         255, {0x2000, 0x2002}, {}, SessionFailure::Other},
        {"pull query without reply", 0, beginOk(), end2, {}, -1, -1, 255, {0x2000, 0x2002}, {}, SessionFailure::NoAnswer},
        {"storage write fails, device says done", 0, beginOk(), end2, {reply({status(100, 1), chunk(1, b1)})}, 1, -1, 255,
         {0x2000, 0x2002}, {}, SessionFailure::FileWriteFailed},
        {"storage head write fails", 0, beginOk(), end2, {}, 0, -1, 255, {0x2000, 0x2002}, {}, SessionFailure::FileWriteFailed},
        {"storage throws", 0, beginOk(), end2, {reply({status(100, 1), chunk(1, b1)})}, -1, 1, 255, {0x2000, 0x2002}, {}, SessionFailure::Other},
        {"block spans chunks", 0, beginOk(), end2,
         {reply({status(50, 1), chunk(1, Bytes(big.begin(), big.begin() + 7))}),
          reply({status(100, 1), chunk(1, Bytes(big.begin() + 7, big.begin() + 30))}),
          reply({status(200, 1), chunk(1, Bytes(big.begin() + 30, big.end()))}), reply({status(255, 1), chunk(0, {})})},
         -1, -1, 2, {0x2000, 0x2002}, big, SessionFailure::None},
        {"stream ends inside a block", 0, beginOk(), end2,
         {reply({status(50, 1), chunk(1, Bytes(big.begin(), big.begin() + 30))}), reply({status(255, 1), chunk(0, {})})},
         -1, -1, 255, {0x2000, 0x2002}, Bytes(big.begin(), big.begin() + 30), SessionFailure::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRun run;
        run.owner.replies = {{0x2000, c.begin}, {0x2002, c.end}};
        run.queries.replies.assign(c.pulls.begin(), c.pulls.end());
        auto io = std::make_shared<MemoryIO>();
        io->failAtWrite = c.failAtWrite;
        io->throwAtWrite = c.throwAtWrite;
        run.start(c.kind, io);
        run.finish();
        EXPECT_EQ(int(run.storage.getProgress().state), int(c.state));
        EXPECT_EQ(run.completions, std::vector<bool>{c.state == session_state::kDone});
        EXPECT_EQ(run.owner.commandIds(), c.commands);
        EXPECT_EQ(io->closes, 1);
        EXPECT_EQ(int(run.storage.report().failure), int(c.failure));
        const bool endUnconfirmed = !c.end.answered || c.end.code == 1;
        EXPECT_EQ(run.storage.report().endUnconfirmed, c.state == session_state::kDone && endUnconfirmed);
        if (c.state == session_state::kDone) {
            EXPECT_EQ(run.storage.lastError().empty(), !endUnconfirmed) << run.storage.lastError();
            EXPECT_EQ(io->written, cat({fileHead(), c.blocksWritten}));
        } else {
            EXPECT_NE(run.storage.lastError(), "");
        }
        if (c.failure == SessionFailure::NotConnected) {
            EXPECT_EQ(run.storage.lastError(), "not connected to a device (code 4)");
        }
        if (c.commands.size() == 2) {
            std::lock_guard<std::mutex> g(run.owner.lock);
            EXPECT_EQ(run.owner.commands[1].second, c.begin.payload);  // the whole begin reply goes back
            EXPECT_TRUE(run.owner.sentOnStop[1]) << "the end must reach the device also when the controller stops";
        }
        for (const auto& t : run.queries.tickets) EXPECT_EQ(t, kTicket);
    }
}

TEST(StorageSessionProcedure, LoadPushesBatchesAndChecksTheFileFirst) {
    TempFile dir;
    std::vector<Bytes> blocks;
    Bytes body;
    for (int i = 0; i < 40; ++i) {
        blocks.push_back(block(5000 + i, uint8_t(i)));
        body.insert(body.end(), blocks.back().begin(), blocks.back().end());
    }
    const Bytes map = compositeMapBytes();  // read through (no command port to upload it to)
    const Bytes whole = cat({fileHead(kMapSectionComposite, map.size()), map, body});
    const Bytes accepted = reply({status(100, 1), result(0)});
    const auto end2 = endWith(session_state::kDone);
    // A device that refused a batch or did not get it ends with a failure.
    const auto end255 = endWith(session_state::kTransferFailed);
    struct Case {
        const char* name;
        Bytes file;
        std::vector<Bytes> pushes;
        uint8_t state;
        std::vector<uint64_t> commands;
        size_t queries;
        CommandReply end;
        SessionFailure failure;
    } cases[] = {
        {"whole file", whole, {accepted, accepted, accepted}, 2, {0x2001, 0x2002}, 3, end2, SessionFailure::None},
        {"map section and no blocks", cat({fileHead(kMapSectionComposite, map.size()), map}), {}, 2, {0x2001, 0x2002}, 0, end2,
         SessionFailure::None},
        {"push result 1", whole, {reply({status(0, 1), result(1)})}, 255, {0x2001, 0x2002}, 1, end255,
         SessionFailure::DeviceRefused},
        {"push without reply", whole, {}, 255, {0x2001, 0x2002}, 1, end255, SessionFailure::NoAnswer},
        {"push without reply, the device says done", whole, {}, 255, {0x2001, 0x2002}, 1, end2, SessionFailure::NoAnswer},
        {"device reports done early", whole, {reply({status(255, 2), result(0)})}, 2, {0x2001, 0x2002}, 1, end2,
         SessionFailure::None},
        {"device reports a failure", whole, {reply({status(40, 255), result(0)})}, 255, {0x2001, 0x2002}, 1, end255,
         SessionFailure::DeviceFailed},
        // Damaged files never reach the device.
        {"head cut at 10 bytes", Bytes(whole.begin(), whole.begin() + 10), {}, 255, {}, 0, end2, SessionFailure::FileCutShort},
        {"map section past the end", cat({fileHead(kMapSectionComposite, 1000), Bytes(20, 0)}), {}, 255, {}, 0, end2,
         SessionFailure::FileCutShort},
        // A 2D map that cannot be read (a newer writer, damage) still lets the blocks go.
        {"map section that is no 2D map", cat({fileHead(kMapSectionComposite, 100), Bytes(100, 0x5A), body}),
         {accepted, accepted, accepted}, 2, {0x2001, 0x2002}, 3, end2, SessionFailure::None},
        {"block cut in the middle", Bytes(whole.begin(), whole.end() - 100), {}, 255, {}, 0, end2, SessionFailure::FileCutShort},
        {"trailing garbage", cat({whole, Bytes(5, 1)}), {}, 255, {}, 0, end2, SessionFailure::FileCutShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.file);
        SessionRun run;
        run.owner.replies = {{0x2001, beginOk()}, {0x2002, c.end}};
        run.queries.replies.assign(c.pushes.begin(), c.pushes.end());
        auto io = std::make_shared<SimpleFileBasedStorageIO>(dir.path().wstring(), false);
        ASSERT_TRUE(io->open());
        run.start(StreamingMapStorageRemoteController::kLoad, io);
        run.finish();
        EXPECT_EQ(int(run.storage.getProgress().state), int(c.state));
        EXPECT_EQ(run.owner.commandIds(), c.commands);
        EXPECT_EQ(run.queries.count(), c.queries);
        const auto told = run.storage.report().failure;
        if (c.failure == SessionFailure::FileCutShort) {
            EXPECT_NE(run.storage.lastError(), "");
            EXPECT_TRUE(told == SessionFailure::NotAMapFile || told == SessionFailure::FileCutShort) << int(told);
        } else {
            EXPECT_EQ(int(told), int(c.failure));
        }
        if (std::string(c.name) == "map section that is no 2D map") {
            EXPECT_EQ(int(run.storage.report().map2D), int(Map2DProblem::SectionUnreadable));
            EXPECT_NE(run.storage.lastError().find("failed to set 2d grid map but ignore it"), std::string::npos);
        }
        if (std::string(c.name) == "whole file") {
            // Batches of at least 64 KiB (the last one less), blocks whole and in order.
            Bytes pushed;
            uint32_t total = 0;
            for (size_t i = 0; i < run.queries.sent.size(); ++i) {
                const auto& [key, batch] = run.queries.sent[i];
                EXPECT_EQ(key, "query/vslam/streaming_storage_push");
                uint32_t count = 0, bytes = 0;
                std::memcpy(&count, batch.data(), 4);
                std::memcpy(&bytes, batch.data() + 4, 4);
                EXPECT_EQ(bytes, batch.size() - 8);
                if (i + 1 < run.queries.sent.size()) {
                    EXPECT_GE(batch.size(), 65536u);
                    EXPECT_LT(batch.size(), 65536u + 16 + 5040);
                }
                total += count;
                pushed.insert(pushed.end(), batch.begin() + 8, batch.end());
            }
            EXPECT_EQ(total, blocks.size());
            EXPECT_EQ(pushed, body);
        }
    }
}

namespace {

// The map file as a load reads it, with something happening to it between
// its check and the push of its blocks.
class ChangingFileIO : public SimpleFileBasedStorageIO {
public:
    using SimpleFileBasedStorageIO::SimpleFileBasedStorageIO;
    std::function<void()> afterCheck;  // runs once the check passed
    int unreadableAfter = -1;          // blocks read before reading fails (-1: never)

    LayoutFault checkLayout() override {
        LayoutFault fault = SimpleFileBasedStorageIO::checkLayout();
        if (!fault && afterCheck) afterCheck();
        return fault;
    }
    bool appendBlock(Bytes& out) override {
        if (unreadableAfter >= 0 && _appended >= unreadableAfter) return false;
        ++_appended;
        return SimpleFileBasedStorageIO::appendBlock(out);
    }
    LayoutFault readFault() const override {
        if (unreadableAfter >= 0 && _appended >= unreadableAfter)
            return {LayoutFault::Kind::Unreadable, 4242, "the map file could not be read at byte 4242 (Input/output error)"};
        return SimpleFileBasedStorageIO::readFault();
    }

private:
    int _appended = 0;
};

}  // namespace

// A file that is shortened or fails to read after its check is no whole map:
// the load fails with the reason, the batch in hand is not pushed, and the
// end command still goes out, as after a stop.
TEST(StorageSessionProcedure, LoadThatCannotReadItsFileToTheEndFails) {
    TempFile dir;
    Bytes body;
    // Larger than what one read brings in, so the load reads the file anew.
    for (int i = 0; i < 40; ++i) {
        const Bytes b = block(10000, uint8_t(i));
        body.insert(body.end(), b.begin(), b.end());
    }
    const Bytes whole = cat({fileHead(), body});
    constexpr uint64_t kCut = 300000;  // inside the fifth batch (of 7 blocks each)
    const Bytes accepted = reply({status(100, 1), result(0)});
    struct Case {
        const char* name;
        bool shorten;
        int unreadableAfter;
        SessionFailure failure;
        uint64_t offset;
        const char* detail;
    } cases[] = {
        {"shortened after the check", true, -1, SessionFailure::FileCutShort, kCut, "cut short at byte 300000"},
        {"read error after the check", false, 30, SessionFailure::FileUnreadable, 4242, "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(whole);
        SessionRun run;
        run.owner.replies = {{0x2001, beginOk()}, {0x2002, endWith(session_state::kDone)}};
        run.queries.replies.assign(6, accepted);
        auto io = std::make_shared<ChangingFileIO>(dir.path().wstring(), false);
        ASSERT_TRUE(io->open());
        if (c.shorten) io->afterCheck = [&] { fs::resize_file(dir.path(), kCut); };
        io->unreadableAfter = c.unreadableAfter;
        run.start(StreamingMapStorageRemoteController::kLoad, io);
        run.finish();
        EXPECT_EQ(int(run.storage.getProgress().state), int(session_state::kTransferFailed));
        EXPECT_EQ(run.completions, std::vector<bool>{false});
        EXPECT_EQ(run.owner.commandIds(), (std::vector<uint64_t>{0x2001, 0x2002}));
        EXPECT_EQ(run.queries.count(), 4u);  // whole batches only: the one being read when it failed stays here
        EXPECT_EQ(int(run.storage.report().failure), int(c.failure));
        EXPECT_EQ(run.storage.report().offset, c.offset);
        EXPECT_NE(run.storage.lastError().find(c.detail), std::string::npos) << run.storage.lastError();
    }
}

TEST(StorageSessionProcedure, StoppingEndsWaitsAtOnceAndKeepsThePreviousFile) {
    TempFile dir;
    dir.write({'o', 'l', 'd'});
    struct Case {
        const char* name;
        bool beginAnswered;
        bool queryBlocks;
        uint8_t state;
        std::vector<uint64_t> commands;
    } cases[] = {
        {"during the begin command", false, false, session_state::kCommandTimeOut, {0x2000}},
        {"during a pull query", true, true, session_state::kTransferFailed, {0x2000, 0x2002}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRun run;
        run.storage.setCommandWait(30s);
        run.owner.replies = {{0x2000, {c.beginAnswered, 0, beginOk().payload}}, {0x2002, endWith(session_state::kDone)}};
        if (c.queryBlocks) run.queries.block = [&run] { return !run.storage.isCancelled(); };
        auto io = std::make_shared<SimpleFileBasedStorageIO>(dir.path().wstring(), true);
        ASSERT_TRUE(io->open());
        run.start(StreamingMapStorageRemoteController::kSave, io);
        ASSERT_TRUE(waitFor([&] { return c.queryBlocks ? run.queries.count() > 0 : !run.owner.commandIds().empty(); }));
        const auto before = std::chrono::steady_clock::now();
        run.storage.stopSession();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);  // wide for a loaded machine; the wait is 30 s
        EXPECT_EQ(int(run.storage.getProgress().state), int(c.state));  // the device's "done" does not count
        EXPECT_EQ(run.completions, std::vector<bool>{false});
        EXPECT_EQ(run.owner.commandIds(), c.commands);
        std::ifstream in(dir.path(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    }
}

// The device gave the whole map but the file cannot take it (a folder took
// its place while the save ran): a failed session with a reason, not a
// success state with an empty text.
TEST(StorageSessionProcedure, ASaveWhoseFileCannotBeCommittedFails) {
    TempFile dir;
    SessionRun run;
    run.owner.replies = {{0x2000, beginOk()}, {0x2002, endWith(session_state::kDone)}};
    run.queries.replies = {reply({status(255, 1), chunk(0, {})})};
    auto io = std::make_shared<SimpleFileBasedStorageIO>(dir.path().wstring(), true);
    ASSERT_TRUE(io->open());
    fs::create_directory(dir.path());
    run.start(StreamingMapStorageRemoteController::kSave, io);
    run.finish();
    EXPECT_EQ(run.completions, std::vector<bool>{false});
    EXPECT_EQ(int(run.storage.getProgress().state), int(session_state::kTransferFailed));
    EXPECT_EQ(int(run.storage.report().failure), int(SessionFailure::FileWriteFailed));
    EXPECT_NE(run.storage.lastError().find("could not be written"), std::string::npos) << run.storage.lastError();
    EXPECT_TRUE(fs::is_directory(dir.path()));
}

TEST(StorageSessionProcedure, StatusThreadStopLeavesANewSessionRunning) {
    SessionRun run;
    run.owner.replies = {{0x2000, {true, 4, {}}}};  // the first session fails at once
    run.start(StreamingMapStorageRemoteController::kSave, std::make_shared<MemoryIO>());
    ASSERT_TRUE(waitFor([&] { return run.storage.sessionState() == session_state::kCommandFailed; }));
    // The window starts the next session between the status thread's look and its stop.
    run.owner.replies = {{0x2000, {false, 0, {}}}};
    run.storage.setCommandWait(30s);
    run.start(StreamingMapStorageRemoteController::kSave, std::make_shared<MemoryIO>());
    EXPECT_FALSE(run.storage.stopFinishedSession());
    EXPECT_TRUE(run.storage.isSessionActive());
    EXPECT_EQ(run.completions, std::vector<bool>{false});
    run.storage.stopSession();
    EXPECT_EQ(run.completions, (std::vector<bool>{false, false}));
}

// A begin the session stopped waiting for (a Cancel, a detach, the
// controller's end) ends the session at once; when the device answers it
// late, the answer itself calls for the end, with the whole begin reply.
TEST(StorageSessionProcedure, ABeginGivenUpOnIsEndedWhenItsAnswerComes) {
    enum class Stop { Cancel, Detach, Destroy };
    struct Case {
        const char* name;
        Stop stop;
        CommandReply answer;
        bool ended;
    } cases[] = {{"cancel", Stop::Cancel, beginOk(), true},
                 {"detach", Stop::Detach, beginOk(), true},
                 {"destruction", Stop::Destroy, beginOk(), true},
                 {"cancel, then the device refuses", Stop::Cancel, {true, kDeviceBusyCode, {}}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedOwner owner;
        owner.replies = {{0x2000, {false, 0, {}}}, {0x2002, endWith(session_state::kDone)}};
        std::vector<bool> completions;  // outlives the storage, whose end may run a completion
        auto storage = std::make_unique<StreamingMapStorageRemoteControllerImpl>(
            &owner, StreamingMapStorageRemoteControllerImpl::deviceSessionBody());
        storage->setCommandWait(30s);
        storage->setCommandPort(0);
        storage->startSession(StreamingMapStorageRemoteController::kSave, std::make_shared<MemoryIO>(),
                              [&completions](bool ok) { completions.push_back(ok); });
        ASSERT_TRUE(waitFor([&] { return owner.commandIds().size() == 1; }));

        const auto t0 = std::chrono::steady_clock::now();
        switch (c.stop) {
        case Stop::Cancel:
            storage->cancelSession();
            // Joined once over, as the controller's status thread does.
            EXPECT_TRUE(waitFor([&] { return storage->stopFinishedSession(); }));
            break;
        case Stop::Detach: storage->detachConnection(); break;
        case Stop::Destroy: storage.reset(); break;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // wide for a loaded machine; the wait is 30 s
        EXPECT_EQ(completions, std::vector<bool>{false});
        if (storage) {
            const SessionFailure told = c.stop == Stop::Detach ? SessionFailure::Disconnected : SessionFailure::Stopped;
            EXPECT_EQ(int(storage->report().failure), int(told));
        }
        EXPECT_EQ(owner.commandIds(), std::vector<uint64_t>{0x2000});

        owner.answerPending(c.answer);
        if (!c.ended) {
            EXPECT_EQ(owner.commandIds(), std::vector<uint64_t>{0x2000});
            continue;
        }
        ASSERT_EQ(owner.commandIds(), (std::vector<uint64_t>{0x2000, 0x2002})) << "the late begin got no end";
        EXPECT_EQ(owner.commands[1].second, beginOk().payload);
        EXPECT_TRUE(owner.sentOnStop[1]);
    }
}

// A begin the device answered before the session's wait after a stop ran
// out, but that a slow command worker hands over only after it: the answer
// is the session's all the same, and its device session is ended.
TEST(StorageSessionProcedure, ABeginAnswerHandedOverLateAfterAStopIsTakenAndEnded) {
    SessionRun run;
    run.storage.setCommandWait(30s);
    run.owner.replies = {{0x2000, {false, 0, {}}}, {0x2002, endWith(session_state::kTransferFailed)}};
    run.start(StreamingMapStorageRemoteController::kSave, std::make_shared<MemoryIO>());
    ASSERT_TRUE(waitFor([&] { return run.owner.commandIds().size() == 1; }));
    run.storage.cancelSession();
    run.owner.answerPending(beginOk(), StreamingMapStorageRemoteControllerImpl::kStopReplyWait + 60ms);
    run.finish();
    ASSERT_EQ(run.owner.commandIds(), (std::vector<uint64_t>{0x2000, 0x2002})) << "the answered begin got no end";
    EXPECT_EQ(run.owner.commands[1].second, beginOk().payload);
    EXPECT_EQ(int(run.storage.report().failure), int(SessionFailure::Stopped)) << run.storage.lastError();
    EXPECT_EQ(run.completions, std::vector<bool>{false});
}

// A stop that comes once every block has moved and the end is posted still
// gets the device's verdict when it comes soon enough: what the device did
// is reported, never "stopped". Without it, a map the device's last status
// called done stands; another is reported as not confirmed.
TEST(StorageSessionProcedure, AStopAfterTheWholeTransferReportsTheDevicesVerdict) {
    TempFile dir;
    const Bytes b1 = block(10, 0xA1);
    struct Case {
        const char* name;
        uint16_t kind;
        std::vector<Bytes> queries;
        std::optional<CommandReply> end;  // answered 300 ms after the stop; none: never
        uint8_t state;
        SessionFailure failure;
        bool unconfirmedNote;
    } cases[] = {
        {"save, end done", 0, {reply({status(255, 1), chunk(1, b1)}), reply({status(255, 1), chunk(0, {})})},
         endWith(session_state::kDone), 2, SessionFailure::None, false},
        {"save, end says failed", 0, {reply({status(255, 1), chunk(1, b1)}), reply({status(255, 1), chunk(0, {})})},
         endWith(7), 7, SessionFailure::DeviceFailed, false},
        {"save, no end reply", 0, {reply({status(255, 1), chunk(1, b1)}), reply({status(255, 1), chunk(0, {})})},
         std::nullopt, 252, SessionFailure::EndUnconfirmed, false},
        {"save said done, no end reply", 0, {reply({status(255, 1), chunk(1, b1)}), reply({status(255, 2), chunk(0, {})})},
         std::nullopt, 2, SessionFailure::None, true},
        {"load, end done", 1, {reply({status(255, 1), result(0)})}, endWith(session_state::kDone), 2, SessionFailure::None,
         false},
        {"load, no end reply", 1, {reply({status(255, 1), result(0)})}, std::nullopt, 252, SessionFailure::OutcomeUnknown,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool save = c.kind == StreamingMapStorageRemoteController::kSave;
        if (save) dir.write({'o', 'l', 'd'});
        else dir.write(cat({fileHead(), b1}));
        SessionRun run;
        run.storage.setCommandWait(30s);
        run.owner.replies = {{save ? 0x2000u : 0x2001u, beginOk()}, {0x2002, {false, 0, {}}}};
        run.queries.replies.assign(c.queries.begin(), c.queries.end());
        std::atomic<bool> stopped{false};
        run.owner.onPost = [&](uint64_t id) {
            if (id != 0x2002) return;
            run.storage.cancelSession();
            stopped = true;
        };
        auto io = std::make_shared<SimpleFileBasedStorageIO>(dir.path().wstring(), save);
        ASSERT_TRUE(io->open());
        run.start(c.kind, io);
        ASSERT_TRUE(waitFor([&] { return stopped.load(); }));
        const auto t0 = std::chrono::steady_clock::now();
        if (c.end) {
            std::this_thread::sleep_for(300ms);
            run.owner.answerPending(*c.end);
        }
        run.finish();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // wide for a loaded machine; the wait is 30 s
        EXPECT_EQ(int(run.storage.getProgress().state), int(c.state));
        EXPECT_EQ(int(run.storage.report().failure), int(c.failure));
        EXPECT_EQ(run.storage.report().endUnconfirmed, c.unconfirmedNote);
        EXPECT_EQ(run.completions, std::vector<bool>{c.state == session_state::kDone});
        if (save) {
            std::ifstream in(dir.path(), std::ios::binary);
            const std::string kept(std::istreambuf_iterator<char>(in), {});
            if (c.state == session_state::kDone) EXPECT_EQ(kept.size(), fileHead().size() + b1.size());
            else EXPECT_EQ(kept, "old");
        }
    }
}

// A stop that lands while the begin is posted: a begin it withdrew from the
// queue (answered 6) reads as stopped, while a begin refused for want of a
// connection (the detach of a lost link stops the session too) still says so.
TEST(StorageSessionProcedure, AStopAsTheBeginIsPostedTellsAWithdrawnBeginFromARefusedOne) {
    struct Case {
        const char* name;
        int32_t code;
        uint8_t state;
        SessionFailure failure;
    } cases[] = {{"withdrawn", 6, session_state::kCommandTimeOut, SessionFailure::Stopped},
                 {"not connected", 4, session_state::kCommandFailed, SessionFailure::NotConnected}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRun run;
        run.owner.replies = {{0x2000, {true, c.code, {}}}};
        run.owner.onPost = [&run](uint64_t) { run.storage.cancelSession(); };
        run.start(StreamingMapStorageRemoteController::kSave, std::make_shared<MemoryIO>());
        run.finish();
        EXPECT_EQ(int(run.storage.getProgress().state), int(c.state));
        EXPECT_EQ(int(run.storage.report().failure), int(c.failure));
        EXPECT_EQ(run.completions, std::vector<bool>{false});
        EXPECT_EQ(run.owner.commandIds(), std::vector<uint64_t>{0x2000});
    }
}

// A begin still queued when its wait runs out says what it waited behind,
// as the controller counts it (the command in flight included): the ends of
// earlier map sessions, other commands, or both.
TEST(StorageSessionProcedure, ABeginThatNeverWentOutSaysWhatItWaitedBehind) {
    struct Case {
        uint32_t ends, others;
        SessionFailure failure;
        const char* words;
    } cases[] = {
        {1, 0, SessionFailure::DeviceBusy, "the begin command never went out: the device is still ending 1 earlier map session"},
        {2, 1, SessionFailure::DeviceBusy,
         "the begin command never went out: the device is still ending 2 earlier map sessions and has yet to answer 1 "
         "other command"},
        {0, 3, SessionFailure::NoAnswer, "the begin command never went out: the device has yet to answer 3 earlier commands"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        SessionRun run;
        run.owner.replies = {{0x2000, {false, 0, {}}}};
        run.owner.queueBehind = std::make_pair(c.ends, c.others);
        run.start(StreamingMapStorageRemoteController::kSave, std::make_shared<MemoryIO>());
        run.finish();
        EXPECT_EQ(run.storage.lastError(), c.words);
        EXPECT_EQ(int(run.storage.report().failure), int(c.failure));
        EXPECT_EQ(int(run.storage.getProgress().state), int(session_state::kCommandTimeOut));
        EXPECT_EQ(run.completions, std::vector<bool>{false});
    }
}

// The map section of a session whose controller has no connected device
// (the link went): the 2D map is fetched from, or sent to, no address at all,
// never a stand-in one where another device may listen. The session ends as
// a lost connection and says so; the device's session is still ended.
TEST(StorageSessionProcedure, AMapSectionWithNoConnectedDeviceConnectsNowhere) {
    TempFile dir;
    const Bytes map = compositeMapBytes();
    dir.write(cat({fileHead(kMapSectionComposite, map.size()), map, block(10, 1)}));
    for (const uint16_t kind : {StreamingMapStorageRemoteController::kSave, StreamingMapStorageRemoteController::kLoad}) {
        const bool save = kind == StreamingMapStorageRemoteController::kSave;
        SCOPED_TRACE(save ? "save" : "load");
        SessionRun run;  // its owner knows no connected endpoint
        run.storage.setCommandPort(StreamingMapStorageRemoteControllerImpl::kDefaultCommandPort);
        run.owner.replies = {{save ? 0x2000u : 0x2001u, beginOk()}, {0x2002, endWith(session_state::kTransferFailed)}};
        std::shared_ptr<StreamingMapStorageIO> io = std::make_shared<MemoryIO>();
        if (!save) {
            auto file = std::make_shared<SimpleFileBasedStorageIO>(dir.path().wstring(), false);
            ASSERT_TRUE(file->open());
            io = file;
        }
        const auto t0 = std::chrono::steady_clock::now();
        run.start(kind, io);
        run.finish();
        // Nothing waited for a connect (the command port's wait is 10 s).
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
        EXPECT_EQ(int(run.storage.report().failure), int(SessionFailure::ConnectionLost)) << run.storage.lastError();
        EXPECT_NE(run.storage.lastError().find("the connection to the device was lost"), std::string::npos)
            << run.storage.lastError();
        EXPECT_EQ(int(run.storage.report().map2D), int(Map2DProblem::None));
        EXPECT_EQ(run.owner.commandIds(), (std::vector<uint64_t>{save ? 0x2000u : 0x2001u, 0x2002}));
        EXPECT_EQ(run.queries.count(), 0u) << "blocks moved without a device";
    }
}

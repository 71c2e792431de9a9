/*
 * Test support that encodes protocol messages field by field and runs an in-process device to
 * serve them. The body builders return plain byte vectors, which combined() or wiretest::message()
 * wraps with a type and a timestamp. FakeDevice answers queries through one handler that records
 * the query and then looks up its reply by exact key. That handler shares one mutex with the calls
 * a test uses to install answers, silence keys and read the record, so set answers before the code
 * under test asks. Published messages bypass that table and go straight to the acceptor.
 */
#pragma once
// Device messages built byte by byte, and a fake device on our acceptor
// (127.0.0.1, ephemeral port) that publishes them and answers queries.
#include "tests/remote/data/MessageBuilder.h"
#include "zenoh/Acceptor.h"
#include "zenoh/Attachment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace coretest {

using wiretest::Bytes;
using wiretest::Part;
using namespace qz::varnelcore;

inline std::vector<uint8_t> combined(const std::vector<Part>& parts, uint64_t ts = 1000) {
    return wiretest::message(0, wiretest::combinedBody(parts), ts);
}

// Pose body: identity rotation, translation (x, y, z).
inline std::vector<uint8_t> poseAt(float x, float y, float z) { return wiretest::poseBody(1, 0, 0, 0, x, y, z); }

// The count is taken from maps, so it agrees with the ids that follow. Five words come first, then
// one per map: two maps give 20 + 8 = 28 bytes.
inline std::vector<uint8_t> globalStatusBody(uint32_t active, uint32_t flags, const std::vector<uint32_t>& maps) {
    Bytes b;
    b.u32(static_cast<uint32_t>(maps.size())).u32(active).u32(flags).u32(0).u32(0);
    for (uint32_t m : maps) b.u32(m);
    return b.b;
}

// Both ranges are inclusive and the counts derive from them: key frames 1..3 give 3 - 1 + 1 = 3.
inline std::vector<uint8_t> mapInfoBody(uint32_t id, uint64_t kf0, uint64_t kf1, uint64_t mp0, uint64_t mp1) {
    Bytes b;
    b.u32(id).u32(0).u64(kf1 - kf0 + 1).u64(mp1 - mp0 + 1).u64(kf0).u64(kf1).u64(mp0).u64(mp1);
    return b.b;
}

inline std::vector<uint8_t> keyFrameBody(uint64_t id, uint32_t mapId, float x) {
    Bytes b;
    b.u64(id).u64(~uint64_t(0)).u32(mapId).u8(0).zeros(3).put(double(id)).zeros(8).raw(poseAt(x, 0, 0));
    return b.b;
}

// The count field has 16 bits, so keep lists to 65535 ids. Each point takes 52 bytes, and its id
// doubles as x so that points can be told apart.
inline std::vector<uint8_t> mapPointListBody(const std::vector<uint64_t>& ids, uint32_t mapId) {
    Bytes b;
    b.u16(static_cast<uint16_t>(ids.size()));
    for (uint64_t id : ids) b.u64(id).u32(mapId).u8(0).zeros(27).f32(float(id)).f32(0).f32(1);
    return b.b;
}

// Point i is the pair (1 + i, 0.01 * i); four points give 24 + 4 * 8 = 56 bytes.
inline std::vector<uint8_t> lidarScanBody(uint64_t id, uint32_t points) {
    Bytes b;
    b.u64(id).u32(0).u32(0).u32(0).u32(points);
    for (uint32_t i = 0; i < points; ++i) b.f32(1.0f + i).f32(0.01f * i);
    return b.b;
}

// The announced size is independent of data.size(), which lets a test announce 50 bytes and carry
// 2.
inline std::vector<uint8_t> systemEventBody(uint32_t code, uint16_t announced, const std::vector<uint8_t>& data) {
    Bytes b;
    b.u32(code).u16(announced).raw(data);
    return b.b;
}

inline std::vector<uint8_t> calibBody() {
    Bytes b;
    b.u8(1).zeros(3).raw(poseAt(0, 0, 0)).zeros(48);
    return b.b;
}

// Type 10: change kind, object kind, then the id set of plain ids.
inline std::vector<uint8_t> workingUpdateBody(uint8_t change, uint8_t object, const std::vector<uint64_t>& ids) {
    Bytes b;
    b.u8(change).u8(object).u32(static_cast<uint32_t>(ids.size()));
    for (uint64_t id : ids) b.u64(id);
    // One bit per id, rounded up to whole bytes: 2 ids need 1 byte, 9 need 2, and an empty set
    // none.
    b.zeros((ids.size() + 7) / 8);
    return b.b;
}

// A device on our acceptor. Query handlers answer with a list of messages;
// every query is recorded with its parsed attachment.
class FakeDevice {
public:
    // params stays empty both when the query had no attachment and when the attachment did not
    // parse.
    struct Query {
        std::string key;
        zenoh::AttachmentMap params;
    };
    using Answer = std::function<std::vector<std::vector<uint8_t>>(const Query&)>;

    FakeDevice() {
        std::string err;
        acceptor = zenoh::Acceptor::start(zenoh::AcceptorConfig{}, &err);
        // Throws because gtest's fatal assertions return from the function and cannot be used in a
        // constructor.
        if (!acceptor) throw std::runtime_error("acceptor: " + err);
        acceptor->declareQueryable("query/**", [this](const zenoh::IncomingQuery& q, std::shared_ptr<zenoh::QueryResponder> r) {
            Query rec{q.key, {}};
            if (q.attachment) {
                if (auto m = zenoh::parseAttachmentMap(*q.attachment)) rec.params = *m;
            }
            // Copied under the lock but run after it is released, so an answer may call this
            // device's own methods without deadlocking on the non-recursive mutex.
            Answer answer;
            {
                std::lock_guard<std::mutex> g(lock);
                // Recorded before the silence check, so countQueries() includes queries that are
                // never answered.
                queries.push_back(rec);
                auto it = answers.find(q.key);
                if (it != answers.end()) answer = it->second;
                if (silentKeys.count(q.key)) {
                    held.push_back(r);  // never finished while the device lives
                    return;
                }
            }
            if (answer) {
                for (const auto& msg : answer(rec)) r->reply(q.key, msg);
            }
            r->finish();
        });
    }
    ~FakeDevice() {
        // Members die in reverse order, so the acceptor would outlive the mutex and tables its
        // handler uses. Stopping it here comes before any of them goes.
        acceptor->stop();
        held.clear();
    }

    uint16_t port() const { return acceptor->port(); }
    void answer(const std::string& key, Answer a) {
        std::lock_guard<std::mutex> g(lock);
        answers[key] = std::move(a);
    }
    void silence(const std::string& key) {
        std::lock_guard<std::mutex> g(lock);
        silentKeys.insert(key);
    }
    // Also restarts the count: countQueries() afterwards sees later queries only.
    std::vector<Query> takeQueries() {
        std::lock_guard<std::mutex> g(lock);
        auto out = std::move(queries);
        queries.clear();
        return out;
    }
    size_t countQueries(const std::string& key) {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (const auto& q : queries) n += q.key == key ? 1 : 0;
        return n;
    }
    void publish(const std::string& key, const std::vector<uint8_t>& msg) { acceptor->publish(key, msg); }
    bool waitForSubscribers(const std::string& key, size_t n) {
        return acceptor->waitForSubscribers(key, n, std::chrono::seconds(5));
    }

    std::unique_ptr<zenoh::Acceptor> acceptor;

private:
    std::mutex lock;
    std::vector<Query> queries;
    std::map<std::string, Answer> answers;
    std::set<std::string> silentKeys;
    std::vector<std::shared_ptr<zenoh::QueryResponder>> held;
};

// Waits until pred() holds (up to 20 s: only a fault waits that long, so a
// loaded machine never reaches it).
template <typename P>
bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        // The clock is read only after pred() has failed, so pred() runs at least once even with a
        // zero limit. It is called repeatedly and must not consume what it checks.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace coretest

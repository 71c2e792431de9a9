/*
 * Turns the asynchronous Zenoh session into calls a test can block on. A query gives the session
 * two callbacks that fill a shared state, and the caller sleeps until the second one reports that
 * the query is over. A subscription fills a Collector under its mutex while the test waits for a
 * number of samples. The fixture starts a device first and then connects a client to the locator
 * it reports, so startSim has to run before subscribe. The free helpers build little-endian
 * integers, split combined messages and prepare device options.
 */
#pragma once
// A bare Zenoh client for the simulated device's tests: blocking queries
// that collect every reply, and subscriptions that collect samples.
#include "tools/devicesim/DeviceSim.h"

#include "remote/protocol/MessageAcceptance.h"
#include "remote/protocol/RemoteObjectUnwrapper.h"
#include "zenoh/Attachment.h"
#include "zenoh/Session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qz::varnelcore::tools::devicesim::test {

using zenoh::Bytes;

struct QueryResult {
    std::vector<Bytes> replies;  // ok replies, in order
    int errors = 0;
    std::vector<std::string> errorTexts;  // the error replies' payloads, in order
    // False when the session refused the query; the reply fields then say nothing about the
    // device.
    bool issued = false;
    std::chrono::milliseconds elapsed{0};
};

class SimClient {
public:
    // A failed open is reported through error, not thrown. Check session before query or
    // subscribe, which both dereference it.
    explicit SimClient(const std::string& locator) {
        zenoh::SessionConfig cfg;
        cfg.endpoints = {locator};
        std::string err;
        session = zenoh::Session::open(cfg, &err);
        error = err;
    }

    QueryResult query(const std::string& key, const zenoh::AttachmentEntries& params = {},
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                      std::optional<Bytes> payload = std::nullopt,
                      std::optional<std::chrono::milliseconds> pendingFor = std::nullopt) {
        struct State {
            std::mutex mu;
            std::condition_variable cv;
            QueryResult res;
            bool dropped = false;
        };
        // Both callbacks hold a reference, so the state stays alive even if the session keeps them
        // after this call has returned.
        auto st = std::make_shared<State>();
        zenoh::GetOptions g;
        g.attachment = zenoh::serializeAttachment(params);
        g.payload = std::move(payload);
        g.timeout = timeout;
        g.pendingFor = pendingFor;
        g.consolidation = 1;  // none: every reply is delivered
        const auto start = std::chrono::steady_clock::now();
        const bool issued = session->get(
            key, std::move(g),
            [st](const zenoh::Reply& r) {
                std::lock_guard lk(st->mu);
                if (r.ok) st->res.replies.emplace_back(r.payload.begin(), r.payload.end());
                else {
                    ++st->res.errors;
                    st->res.errorTexts.emplace_back(zenoh::asText(r.payload));
                }
            },
            [st] {
                std::lock_guard lk(st->mu);
                st->dropped = true;
                st->cv.notify_all();
            });
        std::unique_lock lk(st->mu);
        // The wait has no limit of its own: it ends only when the second callback has run. The
        // predicate covers a callback that ran before this line, whose notification would
        // otherwise be missed.
        if (issued) st->cv.wait(lk, [&] { return st->dropped; });
        QueryResult res = std::move(st->res);
        res.issued = issued;
        res.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return res;
    }

    // Collects the payloads of one key.
    struct Collector {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<Bytes> samples;
        // Counts every sample since the subscription began, so samples that came before the call
        // can satisfy it at once.
        bool waitFor(size_t n, std::chrono::milliseconds limit) {
            std::unique_lock lk(mu);
            return cv.wait_for(lk, limit, [&] { return samples.size() >= n; });
        }
        // Returns a copy and leaves the samples in place. To wait for two more after taking five,
        // ask waitFor for seven.
        std::vector<Bytes> take() {
            std::lock_guard lk(mu);
            return samples;
        }
    };
    std::shared_ptr<Collector> subscribe(const std::string& key) {
        auto c = std::make_shared<Collector>();
        session->declareSubscriber(key, [c](const zenoh::Sample& s) {
            std::lock_guard lk(c->mu);
            c->samples.emplace_back(s.payload.begin(), s.payload.end());
            c->cv.notify_all();
        });
        return c;
    }

    std::unique_ptr<zenoh::Session> session;
    std::string error;
};

// Lowest byte first: 0x01020304 becomes 04 03 02 01.
inline Bytes le32(uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes le64(uint64_t v) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    return b;
}

// The directory of an accepted combined message (the views point into msg).
inline std::vector<slam::event::remote::CombinedEntry> entriesOf(const Bytes& msg) {
    namespace wire = slam::event::remote;
    std::vector<wire::CombinedEntry> out;
    // The acceptance test runs first, so a refused message is never parsed. The failure is
    // recorded without stopping the test.
    if (!wire::acceptCombinedMessage(msg.data(), msg.size()) || !wire::parseCombinedBody(msg.data() + 12, msg.size() - 12, out))
        ADD_FAILURE() << "combined message refused";
    return out;
}

// A device that stands still with pre-built maps.
inline DeviceSimOptions staticMaps(uint32_t maps, uint64_t keyFrames, uint64_t mapPoints) {
    DeviceSimOptions o;
    o.walking = false;
    o.prebuiltMaps = maps;
    o.prebuiltKeyFrames = keyFrames;
    o.prebuiltMapPoints = mapPoints;
    return o;
}

// A device on an ephemeral port whose time moves only with advance(), and a client.
struct DeviceFixture : ::testing::Test {
    // Declared before client, so it is destroyed after it: the client goes away while the device
    // still exists.
    std::unique_ptr<DeviceSim> sim;
    std::unique_ptr<SimClient> client;

    void startSim(DeviceSimOptions o = {}) {
        o.port = 0;
        o.realtime = false;
        std::string err;
        sim = DeviceSim::start(o, &err);
        ASSERT_TRUE(sim) << err;
        client = std::make_unique<SimClient>(sim->locator());
        ASSERT_TRUE(client->session) << client->error;
    }
    std::shared_ptr<SimClient::Collector> subscribe(const std::string& key) {
        auto c = client->subscribe(key);
        // Waits until the device knows the subscriber; a sample published earlier could miss it.
        EXPECT_TRUE(sim->waitForSubscribers(key, 1, std::chrono::seconds(2)));
        return c;
    }
};

}  // namespace qz::varnelcore::tools::devicesim::test

// The simulated device's answers to queries: calibration, map status, map
// data, device commands and map storage sessions.
#include "tools/devicesim/DeviceSimImpl.h"

#include "remote/protocol/ByteReader.h"
#include "remote/protocol/IdSet.h"

#include <algorithm>
#include <cmath>

namespace qz::varnelcore::tools::devicesim {

namespace msgtype = wire::msgtype;
using wire::readLE;

namespace {

constexpr std::string_view kPrefix = "query/vslam/";
// Upper bounds on what one query may make the device send (a request can
// repeat overlapping ranges).
constexpr uint64_t kMaxKeyFramesPerQuery = 1u << 20;
constexpr uint64_t kMaxMapPointsPerQuery = 1u << 24;

// The pointer refers into params and lives no longer than that map. Null means the parameter is
// absent; an empty value still gives a non-null pointer, so callers check the size as well.
const Bytes* param(const zenoh::AttachmentMap& params, const char* name) {
    auto it = params.find(name);
    return it == params.end() ? nullptr : &it->second;
}

// Takes the first four bytes as little-endian, so 05 00 00 00 gives map 5; extra bytes are
// ignored.
std::optional<uint32_t> mapIdParam(const zenoh::AttachmentMap& params) {
    const Bytes* p = param(params, "map_id");
    if (!p || p->size() < 4) return std::nullopt;
    return readLE<uint32_t>(p->data());
}

// The leading 32-bit number is handed to decodeIdSet together with the bytes behind it. A missing,
// short or undecodable value gives nullopt, on which answerMapQuery sends no reply at all.
std::optional<IdRangeList> idRangeParam(const zenoh::AttachmentMap& params) {
    const Bytes* p = param(params, "id_range");
    if (!p || p->size() < 4) return std::nullopt;
    IdRangeList ranges;
    if (!wire::decodeIdSet(p->data() + 4, p->size() - 4, readLE<uint32_t>(p->data()), ranges)) return std::nullopt;
    return ranges;
}

// Byte 0 is the progress, byte 1 the state, bytes 2 to 7 the ticket; the last two stay zero.
std::array<uint8_t, 10> progressRecord(uint8_t progress, uint8_t state, const std::array<uint8_t, 6>& ticket) {
    std::array<uint8_t, 10> r{};
    r[0] = progress;
    r[1] = state;
    std::copy(ticket.begin(), ticket.end(), r.begin() + 2);
    return r;
}

// Compares the first six bytes only. The active test matters because an ended session keeps its
// ticket bytes in storage, and they must no longer match.
bool ticketMatches(const Bytes* p, const StorageSession& s) {
    return p && p->size() >= 6 && s.active && std::equal(s.ticket.begin(), s.ticket.end(), p->begin());
}

// How long a router gives a query that carries no time-out.
constexpr std::chrono::milliseconds kRouterDefaultTimeout{10000};

// A query's time-out kept as a Zenoh router keeps it: once it is over the
// query ends with the error reply "Timeout" and its final, and what the
// device sends for it afterwards is dropped.
class TimedResponder : public zenoh::QueryResponder {
public:
    explicit TimedResponder(std::shared_ptr<zenoh::QueryResponder> inner) : _inner(std::move(inner)) {}
    // The lock spans both the check and the forwarded call, so a reply cannot slip out behind the
    // final that timeOut sends from another thread.
    bool reply(std::string_view key, zenoh::ByteView payload, const zenoh::PutOptions& options) override {
        std::lock_guard lk(_mu);
        return !_ended && _inner->reply(key, payload, options);
    }
    bool replyError(zenoh::ByteView payload, std::optional<zenoh::Encoding> encoding) override {
        std::lock_guard lk(_mu);
        return !_ended && _inner->replyError(payload, encoding);
    }
    void finish() override {
        std::lock_guard lk(_mu);
        // Whichever of finish and timeOut comes first sets _ended and sends the final; the other
        // returns without touching the inner responder, which therefore sees finish at most once.
        if (std::exchange(_ended, true)) return;
        _inner->finish();
    }
    void closeLinkForTest() override { _inner->closeLinkForTest(); }
    // False when the query had ended before.
    bool timeOut() {
        std::lock_guard lk(_mu);
        if (std::exchange(_ended, true)) return false;
        _inner->replyError(zenoh::asBytes("Timeout"));
        _inner->finish();
        return true;
    }

private:
    std::mutex _mu;
    bool _ended = false;
    std::shared_ptr<zenoh::QueryResponder> _inner;
};

}  // namespace

// Takes a query from arrival to final: start its time-out, read the attachment, record it, apply a
// fault if one is due, build the answer, then send the replies now, later or when a hold is
// released. Device state changes while the answer is built, so a delay or hold affects the replies
// but not the effects of the query.
void DeviceSim::Impl::onQuery(const zenoh::IncomingQuery& q, std::shared_ptr<zenoh::QueryResponder> r) {
    if (opt.honourQueryTimeouts) {
        auto timed = std::make_shared<TimedResponder>(std::move(r));
        const auto timeout = q.timeoutMs ? std::chrono::milliseconds(*q.timeoutMs) : kRouterDefaultTimeout;
        // The timer holds only a weak pointer, so it does not prolong the responder's life. If the
        // responder is gone or already finished when the timer fires, nothing is sent and timedOut
        // is not counted.
        delays->post(std::chrono::steady_clock::now() + timeout, [this, weak = std::weak_ptr<TimedResponder>(timed)] {
            const auto t = weak.lock();
            if (!t || !t->timeOut()) return;
            std::lock_guard lk(statsMu);
            ++counters.timedOut;
        });
        // From here on everything, including delayed and held replies, goes through the wrapper
        // and is dropped once the time is over.
        r = std::move(timed);
    }
    // If a key comes twice, params keeps the later value, while entries is logged as parsed. An
    // attachment that does not parse leaves both empty and the query goes on without parameters.
    zenoh::AttachmentMap params;
    zenoh::AttachmentEntries entries;
    if (q.attachment) {
        if (auto e = zenoh::parseAttachment(*q.attachment)) {
            entries = std::move(*e);
            for (const auto& [k, v] : entries) params[k] = v;
        }
    }
    {
        // Counted before the fault is looked up, so faulted queries show up in the statistics too.
        // A query without a time-out is logged as 0, and so is a command whose id is missing or
        // not eight bytes long.
        std::lock_guard lk(statsMu);
        ++counters.queries;
        ++queryCounts[q.key];
        lastParams[q.key] = entries;
        timeouts[q.key].insert(q.timeoutMs.value_or(0));
        if (q.key == "query/vslam/command_req") {  // logged also when a fault keeps it from running
            const Bytes* cmd = param(params, "command");
            const Bytes* arg = param(params, "command_param");
            commandLog.emplace_back(cmd && cmd->size() == 8 ? readLE<uint64_t>(cmd->data()) : 0, arg ? *arg : Bytes{});
        }
    }
    // Must come before answer(), which changes device state: a begin command that is silenced,
    // reset or answered with an error opens no storage session.
    const auto fault = takeFault(q.key);
    // The held pointer keeps the responder alive, so with honourQueryTimeouts the timer still
    // finds it and ends the query with the time-out error.
    if (fault && fault->kind == Fault::Kind::Silence) {
        std::lock_guard lk(faultMu);
        held.push_back(std::move(r));  // answered never; released when the fault is cleared
        return;
    }
    if (fault && fault->kind == Fault::Kind::ResetLink) {
        r->closeLinkForTest();
        return;
    }
    if (fault && fault->kind == Fault::Kind::ErrorReply) {
        r->replyError(zenoh::asBytes("simulated device error"));
        r->finish();
        return;
    }
    Answer a = answer(q, params);
    // Events go out before the replies, even when these are delayed, and are not altered by the
    // fault applied below.
    publish(a.publications);
    if (fault) {
        for (auto& m : a.replies) m.bytes = applyFault(*fault, std::move(m.bytes), m.combined);
    }
    // Good for one run only, since it moves the reply bytes into the spare pool after finish. The
    // vector keeps its length after those moves, so replies.size() still counts what was sent.
    auto send = [this, r, key = q.key, replies = std::move(a.replies)]() mutable {
        for (const auto& m : replies) r->reply(key, m.bytes);
        r->finish();
        for (auto& m : replies) keepSpareReply(std::move(m.bytes));
        std::lock_guard lk(statsMu);
        counters.repliesSent += replies.size();
    };
    // The longer delay wins and the two are not added: 200 ms from the answer and 500 ms from a
    // fault give 500 ms.
    const auto delay = std::max(a.delay, fault && fault->kind == Fault::Kind::Delay ? fault->delay : std::chrono::milliseconds(0));
    if (a.storageReply != StorageReply::None) {
        // The due time is fixed now and stored with the closure, so the delay runs while the reply
        // is held.
        std::lock_guard lk(faultMu);
        if (holding.count(a.storageReply)) {
            heldReplies.push_back({a.storageReply, std::chrono::steady_clock::now() + delay, std::move(send)});
            return;
        }
    }
    if (delay.count() > 0) {
        delays->post(std::chrono::steady_clock::now() + delay, std::move(send));
    } else {
        // Without a delay the replies leave on the calling thread. answer() has released mu by
        // then, so sending does not block the simulation state.
        send();
    }
}

// A key outside the prefix or an unknown name gives an empty Answer, which onQuery turns into a
// final without replies. The helpers lock mu themselves, so it is not held here when they are
// called.
DeviceSim::Impl::Answer DeviceSim::Impl::answer(const zenoh::IncomingQuery& q, const zenoh::AttachmentMap& params) {
    Answer a;
    if (q.key.compare(0, kPrefix.size(), kPrefix) != 0) return a;
    const std::string name = q.key.substr(kPrefix.size());
    if (name == "calib_info") {
        // The same focal length as in renderOne for an equal width, so the calibration fits the
        // rendered images.
        const double focal = 0.5 * opt.imageWidth / std::tan(0.6);
        const std::array<float, 6> intrinsics{float(focal), float(focal), 0.5f * opt.imageWidth, 0.5f * opt.imageHeight,
                                              float(opt.imageWidth), float(opt.imageHeight)};
        CombinedBuilder b;
        // The right camera 12 cm to the right of the left one.
        b.add(msgtype::kCameraCalibration,
              encodeCameraCalibration(1, posePayload(Eigen::Quaternionf::Identity(), Eigen::Vector3f(0.12f, 0, 0)),
                                      intrinsics, intrinsics));
        if (opt.sendExtrinsic) {
            const SE3d e = cameraInBody();
            b.add(msgtype::kCalibrationPose, encodePose(posePayload(e.unitQuaternion().cast<float>(), e.translation().cast<float>())));
        }
        std::lock_guard lk(mu);
        a.replies.push_back({q.key, b.finish(timeNs(simT)), true});
    } else if (name == "global_map_info") {
        std::lock_guard lk(mu);
        const auto ids = maps.mapIds();
        CombinedBuilder b;
        b.add(msgtype::kGlobalMapStatus, encodeGlobalMapStatus(maps.activeMapId(), slamFlags, ids));
        // With no maps there is no active one to describe, and the reply carries the status alone.
        if (!maps.maps().empty()) b.add(msgtype::kMapInfo, encodeMapInfo(maps.active().info()));
        a.replies.push_back({q.key, b.finish(timeNs(simT)), true});
    } else if (name == "map_info" || name == "kf_info" || name == "mp_info" || name == "kf_correlated_lidar_frame_info") {
        answerMapQuery(name, params, a);
        for (auto& m : a.replies) m.key = q.key;
    } else if (name == "command_req") {
        answerCommand(params, a);
    } else if (name == "streaming_storage_pull") {
        answerStoragePull(params, a);
    } else if (name == "streaming_storage_push") {
        answerStoragePush(params, q.payload, a);
    }
    return a;
}

// Holds mu for the whole answer, so all replies describe one state of the map. A missing or
// unknown map id, or unusable ranges, leaves the answer empty.
void DeviceSim::Impl::answerMapQuery(const std::string& name, const zenoh::AttachmentMap& params, Answer& a) {
    const auto mapId = mapIdParam(params);
    if (!mapId) return;  // a device answers nothing it cannot place
    std::lock_guard lk(mu);
    SimMap* m = maps.find(*mapId);
    if (!m) return;
    const uint64_t ts = timeNs(simT);
    if (name == "map_info") {
        a.replies.push_back({"", makeMessage(ts, msgtype::kMapInfo, encodeMapInfo(m->info())), false});
        return;
    }
    const auto ranges = idRangeParam(params);
    if (!ranges) return;
    // A request never gets more objects than the map holds (repeated ranges
    // would otherwise multiply the answer).
    const uint64_t keyFrameLimit = std::min<uint64_t>(kMaxKeyFramesPerQuery, m->keyFrames.size());
    const uint64_t mapPointLimit = std::min<uint64_t>(kMaxMapPointsPerQuery, m->mapPoints.size());
    if (name == "kf_info") {
        // The count runs across all ranges: two spans of 80 on a map with 100 key frames give 80 +
        // 20 replies.
        uint64_t sent = 0;
        for (const auto& r : *ranges) {
            const auto [b, e] = m->keyFrameSpan(r);
            for (size_t i = b; i < e && sent < keyFrameLimit; ++i, ++sent)
                a.replies.push_back({"", maps.keyFrameReply(*m, i, ts), true});
        }
    } else if (name == "kf_correlated_lidar_frame_info") {
        uint64_t sent = 0;
        for (const auto& r : *ranges) {
            const auto [b, e] = m->keyFrameSpan(r);
            // Here sent grows only for scans really added, so removed key frames do not use up the
            // limit. The scan message carries its key frame's own time instead of ts.
            for (size_t i = b; i < e && sent < keyFrameLimit; ++i) {
                if (m->keyFrames[i].record.flags & 1) continue;  // removed key frames have no scan
                const auto body = maps.scanBody(*m, i, opt.lidar);
                a.replies.push_back({"", makeMessage(m->keyFrames[i].timestampNs, msgtype::kLidarScan, *body), false});
                ++sent;
            }
        }
    } else {  // mp_info: removed points go out flagged so that the receiver drops them
        std::vector<wire::RemoteMapPointInfo> chunk;
        chunk.reserve(opt.mapPointsPerReply);
        uint64_t sent = 0;
        // The chunk carries on from one range to the next: 2500 points at 1000 per reply go out as
        // 1000, 1000 and 500. The empty test keeps the last call from sending an empty list when
        // the count divides evenly or nothing matched.
        auto flush = [&] {
            if (chunk.empty()) return;
            a.replies.push_back({"", makeMessage(ts, msgtype::kMapPointList, encodeMapPointList(chunk)), false});
            chunk.clear();
        };
        for (const auto& r : *ranges) {
            const auto [b, e] = m->mapPointSpan(r);
            for (size_t i = b; i < e && sent < mapPointLimit; ++i, ++sent) {
                chunk.push_back(m->mapPoints[i]);
                if (chunk.size() == opt.mapPointsPerReply) flush();
            }
        }
        flush();
    }
}

// Runs one command under mu and adds one reply with the id, a result code and optional data.
// Events are only collected in a.publications here; onQuery publishes them after the lock is
// released.
void DeviceSim::Impl::answerCommand(const zenoh::AttachmentMap& params, Answer& a) {
    const Bytes* cmd = param(params, "command");
    const Bytes* arg = param(params, "command_param");
    const uint64_t id = cmd && cmd->size() == 8 ? readLE<uint64_t>(cmd->data()) : 0;
    uint32_t code = kCommandOk;
    Bytes data;
    std::lock_guard lk(mu);
    // Tested first because a command of the wrong length was given id 0 above and would otherwise
    // count as unknown.
    if (!cmd || cmd->size() != 8) {
        code = kCommandBadParameter;
    } else if (id == 0x1000) {  // reset maps
        maps.reset();
        lastKeyFrameT = -1e9;
        eventLocked(7, {}, a.publications);
    } else if (id == 0x1001) {  // pure localization mode
        slamFlags |= kStatusLocalizationMode;
    } else if (id == 0x1002) {  // mapping mode
        slamFlags &= ~kStatusLocalizationMode;
    } else if (id == 0x1006) {  // relocalization: succeeds one simulated second later
        slamFlags |= kStatusRelocalizing;
        relocalizeAt = simT + 1.0;
        eventLocked(16, {}, a.publications);
    } else if (id == 0x1008) {  // cancel relocalization
        // A negative relocalizeAt means nothing is pending. Cancelling then still answers
        // kCommandOk but changes no flag and raises no event.
        if (relocalizeAt >= 0) {
            relocalizeAt = -1;
            slamFlags &= ~kStatusRelocalizing;
            eventLocked(15, {}, a.publications);
        }
    } else if ((id == 0x2000 || id == 0x2001) && opt.storageBusyWhileOpen &&
               (storage.active || std::chrono::steady_clock::now() < storageEndingUntil)) {
        // Leaves the open session untouched. storageReply stays None, so a busy answer is not
        // caught by a hold on begin replies, though it takes the same delay.
        a.delay = opt.storageBeginReplyDelay;
        code = uint32_t(kStorageBusyCode);
    } else if (id == 0x2000 || id == 0x2001) {  // begin a saving / loading session (replaces one left open)
        a.delay = opt.storageBeginReplyDelay;
        a.storageReply = StorageReply::Begin;
        // The receive buffer keeps its capacity: loading a large map again needs no new pages.
        Bytes received = std::move(storage.received);
        received.clear();
        if (storage.active) ++storageCounts.replaced;
        ++storageCounts.begun;
        // Resets the cursors, progress and saved bytes of the previous session in one step; the
        // receive buffer was moved out first so that this does not free it.
        storage = StorageSession{};
        storage.received = std::move(received);
        storage.active = true;
        storage.kind = id == 0x2000 ? 0 : 1;
        storage.state = kStorageRunning;
        // The serial makes each ticket differ from the one before, so a replaced session's ticket
        // stops matching. On a little-endian machine serial 1 gives 01 00 00 00 followed by S and
        // V.
        const uint32_t serial = ++sessionSerial;
        std::memcpy(storage.ticket.data(), &serial, 4);
        storage.ticket[4] = 'S';
        storage.ticket[5] = 'V';
        // The maps are serialized once at the start, so all pulls cut from the same bytes even if
        // the maps change meanwhile.
        if (storage.kind == 0) storage.save = serializeMaps(maps.maps(), maps.activeMapId());
        eventLocked(storage.kind == 0 ? 10 : 9, {}, a.publications);
        data.assign(storage.ticket.begin(), storage.ticket.end());
        ByteSink(data).put(storage.kind);
    } else if (id == 0x2002) {  // end the session: the final progress record
        // A wrong ticket is refused without closing the session that is open.
        if (!ticketMatches(arg, storage)) {
            code = kCommandBadParameter;
        } else {
            a.delay = opt.storageEndReplyDelay;
            a.storageReply = StorageReply::End;
            ++storageCounts.ended;
            // The session closes at once, but begin commands count as busy until this end reply is
            // due.
            if (opt.storageBusyUntilEndAnswered) storageEndingUntil = std::chrono::steady_clock::now() + a.delay;
            uint8_t progress = 0;
            if (storage.kind == 0) {
                // A pull may already have set kStorageDone, so both states are accepted, but
                // completeness also needs the byte cursor at the very end. Ending after 600 of
                // 1000 bytes reports failure with progress 153.
                const bool pulledWhole = storage.state == kStorageRunning || storage.state == kStorageDone;
                const bool complete = pulledWhole && storage.nextByte == storage.save.bytes.size();
                storage.state = complete ? kStorageDone : kStorageFailed;
                progress = complete ? 255 : uint8_t(storage.nextByte * 255 / std::max<size_t>(1, storage.save.bytes.size()));
                if (complete) eventLocked(12, {}, a.publications);
            } else {
                std::vector<SimMap> loaded;
                // Parsing fills a separate list and the maps are replaced only if all of it
                // succeeds, so a broken upload leaves the current maps in place. A session that a
                // bad push has failed is not parsed at all.
                if (storage.state == kStorageRunning && parseMapBlocks(storage.received, loaded, nullptr)) {
                    maps.replace(std::move(loaded));
                    lastKeyFrameT = -1e9;
                    storage.state = kStorageDone;
                    progress = 255;
                    eventLocked(7, {}, a.publications);   // receivers drop what they hold
                    eventLocked(11, {}, a.publications);  // map loading completed
                } else {
                    storage.state = kStorageFailed;
                    progress = storage.loadProgress.value();
                }
            }
            const auto rec = progressRecord(progress, storage.state, storage.ticket);
            data.assign(rec.begin(), rec.end());
            // The final record was copied into data before this. clear() keeps the capacity of
            // received, which the next begin command takes over.
            storage.active = false;
            storage.save = {};
            storage.received.clear();
        }
    } else {
        code = kCommandUnknown;
    }
    // Storage commands keep the delays set in their own branches; the other ids, including a
    // malformed command's 0, wait at least commandReplyDelay.
    if (id < 0x2000 || id > 0x2002) a.delay = std::max(a.delay, opt.commandReplyDelay);
    a.replies.push_back({"", makeMessage(timeNs(simT), msgtype::kCommandResponse, encodeCommandReply(id, code, data)), false});
}

// Sends the next piece of the serialized maps and moves the cursor when the reply is built, not
// when it is delivered, so a repeated pull gets the following piece. A wrong ticket or a loading
// session gets a failed status with a zero ticket, and the cursor stays put.
void DeviceSim::Impl::answerStoragePull(const zenoh::AttachmentMap& params, Answer& a) {
    a.storageReply = StorageReply::Pull;
    std::lock_guard lk(mu);
    CombinedBuilder b;
    if (!ticketMatches(param(params, "session_ticket"), storage) || storage.kind != 0) {
        b.add(msgtype::kStorageStatus, encodeStorageStatus(progressRecord(0, kStorageFailed, {})));
    } else {
        const auto& s = storage.save;
        // starts holds the offset of each block; a block ends where the next one starts, and the
        // last at the end of the bytes.
        const size_t total = s.starts.size();
        const size_t from = storage.nextByte;
        size_t to = from;
        size_t end = storage.nextBlock;
        uint32_t count = 0;
        if (opt.storageSplitBlocks) {
            // Cuts by size regardless of block borders; the minimum of one byte guarantees
            // progress. With starts 0, 100, 250, a total of 300 and chunks of 120, the pulls cover
            // 0-120, 120-240 and 240-300 and report 2, 1 and 2 blocks, because a cut block counts
            // in each chunk it touches.
            to = std::min(s.bytes.size(), from + std::max<size_t>(1, opt.storageChunkBytes));
            while (end < total && (end + 1 < total ? s.starts[end + 1] : s.bytes.size()) <= to) ++end;
            // Blocks touched: those ending here plus the one cut at the chunk's end.
            count = uint32_t(end - storage.nextBlock) + (to > from && end < total && s.starts[end] < to ? 1 : 0);
        } else {
            while (end < total) {
                const size_t next = end + 1 < total ? s.starts[end + 1] : s.bytes.size();
                // The first block is taken whatever its size, or an oversized one would stall the
                // transfer. With starts 0, 100, 250, a total of 300 and a limit of 120, the pulls
                // send 100, 150 and 50 bytes.
                if (end > storage.nextBlock && next - from > opt.storageChunkBytes) break;
                ++end;
            }
            to = end < total ? s.starts[end] : s.bytes.size();
            count = uint32_t(end - storage.nextBlock);
        }
        // Once everything is out, further pulls find both cursors at the end and return zero
        // blocks and an empty chunk.
        storage.nextBlock = end;
        storage.nextByte = to;
        if (opt.storageDoneInStatus && to == s.bytes.size()) storage.state = kStorageDone;
        // Includes the chunk being sent. The division rounds down, so 999 of 1000 bytes gives 254
        // and 255 appears only when all bytes are out; an empty save counts as complete.
        const uint8_t progress = uint8_t(s.bytes.empty() ? 255 : storage.nextByte * 255 / s.bytes.size());
        // The chunk goes into a reused buffer in one copy: a save streams the whole map through here.
        Bytes reply = takeSpareReply();
        encodeStoragePullReply(reply, timeNs(simT), progressRecord(progress, storage.state, storage.ticket), count,
                               std::span<const uint8_t>(s.bytes).subspan(from, to - from));
        a.replies.push_back({"", std::move(reply), true});
        return;
    }
    a.replies.push_back({"", b.finish(timeNs(simT)), true});
}

// Uses its own lock because it is called with mu held, while keepSpareReply runs from the send
// step without it. Buffers are not cleared on the way in or out, so the encoder must overwrite old
// contents.
Bytes DeviceSim::Impl::takeSpareReply() {
    std::lock_guard lk(spareMu);
    if (spareReplies.empty()) return {};
    Bytes b = std::move(spareReplies.back());
    spareReplies.pop_back();
    return b;
}

void DeviceSim::Impl::keepSpareReply(Bytes bytes) {
    constexpr size_t kWorthKeeping = 64 * 1024, kKept = 2;
    // Judges by capacity, not size, since the allocation is what is worth reusing. Small buffers,
    // and large ones beyond the two kept, are freed on return.
    if (bytes.capacity() < kWorthKeeping) return;
    std::lock_guard lk(spareMu);
    if (spareReplies.size() < kKept) spareReplies.push_back(std::move(bytes));
}

// Appends one batch to the receive buffer; the blocks become maps only at the end command. The
// result is 0 for a batch taken, 1 for a wrong ticket or a saving session, and 2 for a missing or
// bad batch or one that would pass 2 GiB.
void DeviceSim::Impl::answerStoragePush(const zenoh::AttachmentMap& params, const std::optional<Bytes>& payload, Answer& a) {
    std::lock_guard lk(mu);
    CombinedBuilder b;
    uint32_t result = 0;
    if (!ticketMatches(param(params, "session_ticket"), storage) || storage.kind != 1) {
        result = 1;
        b.add(msgtype::kStorageStatus, encodeStorageStatus(progressRecord(0, kStorageFailed, {})));
    } else {
        uint32_t blocks = 0;
        std::span<const uint8_t> blockBytes;
        if (!payload || !checkPushBatch(*payload, blocks, blockBytes) || storage.received.size() + blockBytes.size() > (2ull << 30)) {
            result = 2;
            // The failure sticks: nothing in this function sets the state back, so the end command
            // reports the session as failed even if later batches are good.
            storage.state = kStorageFailed;
        } else {
            // Has to come before the reserve, since expectedBytes() depends on the batches fed so
            // far. Reserving the announced size up front spares repeated copying as a large map
            // grows.
            storage.loadProgress.feed(blockBytes);
            // Room for every map announced so far, within the session's limit.
            const uint64_t want = std::min<uint64_t>(storage.loadProgress.expectedBytes() + 64, 2ull << 30);
            if (want > storage.received.capacity()) storage.received.reserve(size_t(want));
            storage.received.insert(storage.received.end(), blockBytes.begin(), blockBytes.end());
            storage.receivedBlocks += blocks;
        }
        b.add(msgtype::kStorageStatus,
              encodeStorageStatus(progressRecord(storage.loadProgress.value(), storage.state, storage.ticket)));
    }
    b.add(msgtype::kStorageResponse, encodeStorageResult(result));
    a.replies.push_back({"", b.finish(timeNs(simT)), true});
}

}  // namespace qz::varnelcore::tools::devicesim

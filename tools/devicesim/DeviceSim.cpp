/*
 * Runs a simulated device in the process: a walk through a building drives IMU, frame and lidar
 * steps, and an acceptor publishes the encoded results. runUntil() is the engine, called by the
 * clock thread in realtime mode and by advance() on the caller's thread. Each round changes state
 * under mu, collects messages in a vector and publishes them after mu is released. Lock stepMu
 * before mu; stepMu keeps rounds in order, faultMu guards faults and held replies, and statsMu
 * guards the traffic records. start() builds the parts in dependency order, and stop() ends the
 * clock thread first and the acceptor last.
 */
#include "tools/devicesim/DeviceSimImpl.h"

#include "tools/devicesim/CameraRenderer.h"

#include "remote/protocol/MessageAcceptance.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace qz::varnelcore::tools::devicesim {

namespace msgtype = wire::msgtype;

// ---------------------------------------------------------------- DelayQueue

DelayQueue::DelayQueue() : _thread([this] { _run(); }) {}

DelayQueue::~DelayQueue() { stop(); }

// Functions with the same due time run in the order they were posted, because a multimap inserts
// after its equal keys. Once stop() has begun, a post is dropped without a word.
void DelayQueue::post(std::chrono::steady_clock::time_point when, std::function<void()> fn) {
    std::lock_guard lk(_mu);
    if (_stopping) return;
    _queue.emplace(when, std::move(fn));
    _cv.notify_all();
}

// Functions still waiting are never run, even if they are already due; one that is running is
// finished first. Must not be called from a posted function, since the queue's thread would then
// join itself.
void DelayQueue::stop() {
    {
        std::lock_guard lk(_mu);
        _stopping = true;
        _cv.notify_all();
    }
    if (_thread.joinable()) _thread.join();
    // Declared before the lock, so it is destroyed after the lock is released: whatever the
    // dropped functions own is freed without _mu held.
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> dropped;
    std::lock_guard lk(_mu);
    dropped.swap(_queue);
}

// The earliest entry is looked up again after every wake-up, so a post with an earlier time than
// the one being waited for takes its place. Spurious wake-ups only cause another look.
void DelayQueue::_run() {
    std::unique_lock lk(_mu);
    while (!_stopping) {
        if (_queue.empty()) {
            _cv.wait(lk);
            continue;
        }
        const auto when = _queue.begin()->first;
        if (std::chrono::steady_clock::now() < when) {
            _cv.wait_until(lk, when);
            continue;
        }
        auto fn = std::move(_queue.begin()->second);
        _queue.erase(_queue.begin());
        // Unlocked while the function runs, so that it can post again and other threads are not
        // held up by a slow one.
        lk.unlock();
        fn();
        lk.lock();
    }
}

// ---------------------------------------------------------------- Impl: time

DeviceSim::Impl::Impl(const DeviceSimOptions& o)
    : opt(o), map2D(o.seed, o.commandPortFailuresAfterSet, o.commandPortUnsupported), maps(o.seed, building) {}

// The generator is made afresh from the same seed on each call, so the direction stays fixed for
// the whole run. Drift is horizontal and leaves the rotation alone: at 0.002 m/s, 30 s after the
// lap began, the pose is 0.06 m off. Call with mu held, as lapStartT changes at a loop closure.
SE3d DeviceSim::Impl::reportedPose(double t, Eigen::Vector3d* drift) const {
    // The estimate drifts in a seed-given direction until the next loop closure.
    SimRandom rng(opt.seed, 0xD41F7ull);
    const double dir = rng.uniform(-M_PI, M_PI);
    const Eigen::Vector3d d = opt.driftPerSecond * std::max(0.0, t - lapStartT) * Eigen::Vector3d(std::cos(dir), std::sin(dir), 0);
    if (drift) *drift = d;
    SE3d p = walk.bodyPose(t);
    p.translation() += d;
    return p;
}

void DeviceSim::Impl::eventLocked(uint32_t code, std::span<const uint8_t> data, std::vector<OutMessage>& out,
                                  bool sameStamp) {
    // Every event gets its own time stamp unless raised in one step with the last.
    const uint64_t ts = sameStamp && lastEventTs ? lastEventTs : std::max(lastEventTs + 1, timeNs(simT));
    lastEventTs = ts;
    out.push_back({"vslam/status", makeMessage(ts, msgtype::kSystemEvent, encodeSystemEvent(code, data)), false});
}

void DeviceSim::Impl::stepImu(double t, std::vector<OutMessage>& out) {
    // Seeded by the sample's index, so a sample's noise does not depend on how many random numbers
    // other steps have drawn.
    SimRandom rng(opt.seed, imuIndex ^ 0x1770000000000000ull);
    const Eigen::Vector3d f = walk.specificForce(t);
    const Eigen::Vector3d w = walk.angularRate(t);
    // The motion is in m/s² and rad/s; the device reports g and degrees per second.
    constexpr double kStandardGravity = 9.80665;
    constexpr double kDegreesPerRadian = 180.0 / M_PI;
    std::array<double, 3> acc, gyro;
    for (int i = 0; i < 3; ++i) {
        acc[i] = (f[i] + rng.normal(0.02)) / kStandardGravity;
        gyro[i] = (w[i] + rng.normal(0.002)) * kDegreesPerRadian;
    }
    out.push_back({"input/raw_imu", makeMessage(timeNs(t), msgtype::kRawImu, encodeRawImu(0, 0, 36.5, acc, gyro)), false});
}

// Skips the costly scan when nobody subscribes. runUntil() raises scanIndex all the same, so a
// late subscriber gets the scan that belongs to that moment, with the seed of its own index.
void DeviceSim::Impl::stepLidar(double t, std::vector<OutMessage>& out) {
    if (acceptor->subscriberCount("input/lidar_scan_data") == 0) return;
    const Bytes body = maps.scanFromPose(scanIndex, walk.bodyPose(t), opt.lidar, scanIndex ^ 0x11DA000000000000ull);
    out.push_back({"input/lidar_scan_data", makeMessage(timeNs(t), msgtype::kLidarScan, body), false});
}

// The map and the rendered images use the true pose, while the tracked pose sent out carries the
// drift. The pose record, the frame count, map growth and loop closure go on without subscribers;
// only the image and frame messages depend on them. Called with mu held.
void DeviceSim::Impl::stepFrame(double t, std::vector<OutMessage>& out) {
    const uint64_t ts = timeNs(t);
    Eigen::Vector3d drift;
    const SE3d estimate = reportedPose(t, &drift);
    const SE3d truth = walk.bodyPose(t);
    reportedPoses.emplace_back(ts, estimate);
    // Bounds the record for reportedBodyPose(): at 15 frames per second, 1000 entries cover about
    // 67 s.
    if (reportedPoses.size() > 1000) reportedPoses.pop_front();
    // Counts from 1 for the first frame, and runUntil() derives the time of the next frame from
    // it, so it must rise exactly once per step.
    ++frameIndex;

    const bool framesWanted = acceptor->subscriberCount("vslam/tracked_frame") > 0;
    const bool stereoWanted = opt.images && acceptor->subscriberCount("input/stereo_cam") > 0;
    std::optional<StereoFrame> images;
    // Rendered for every tracked frame: its key points are found on the images.
    if (framesWanted || stereoWanted) images = renderStereo(building, truth, opt.imageWidth, opt.imageHeight);
    if (framesWanted) {
        // The tracked pose goes out as world-to-camera.
        const SE3d worldToCamera = (estimate * cameraInBody()).inverse();
        CombinedBuilder b;
        b.add(msgtype::kPose, encodePose(posePayload(worldToCamera.unitQuaternion().cast<float>(),
                                                     worldToCamera.translation().cast<float>())));
        b.add(msgtype::kFrameValue, encodeFrameValue(frameIndex));
        std::vector<KeyPointOut> left, right;
        makeKeyPoints(opt.seed, frameIndex, opt.keyPointsPerImage, *images, left, right);
        // The same position goes into both lists, so these points have no offset between left and
        // right. They are not checked against the image size.
        for (const wire::ImagePosition& at : opt.extraKeyPoints) {
            const wire::KeyPointFloats floats = wire::keyPointFloats(at);
            left.push_back({floats.first, floats.second, 2});
            right.push_back(left.back());
        }
        static constexpr uint8_t kBitmaps[] = {0, 1};
        b.add(msgtype::kKeyPointList, encodeKeyPointList(0, left, kBitmaps));
        b.add(msgtype::kKeyPointList, encodeKeyPointList(1, right, kBitmaps));
        // The pair inside a tracked frame is raw whatever stereoPng says; that option affects only
        // the separate stereo message below.
        if (opt.images) b.add(msgtype::kStereoImage, encodeStereoRaw(images->width, images->height, images->left, images->right));
        out.push_back({"vslam/tracked_frame", b.finish(ts), true});
    }
    if (stereoWanted) {
        Bytes body;
        if (opt.stereoPng) {
            body = encodeStereoEncoded(images->width, images->height, encodePng(images->left, images->width, images->height),
                                       encodePng(images->right, images->width, images->height));
        } else {
            body = encodeStereoRaw(images->width, images->height, images->left, images->right);
        }
        out.push_back({"input/stereo_cam", makeMessage(ts, msgtype::kStereoImage, body), false});
    }

    // No key frames are added in localization mode or while tracking is lost. They fall on frame
    // times: at 15 Hz an interval of 0.5 s is first reached after 8 frames, 0.533 s. The 1e-9
    // absorbs rounding: at 10 Hz, five frames can come out just below 0.5, and without it the key
    // frame would slip to the sixth.
    if (opt.growMap && !(slamFlags & (kStatusLocalizationMode | kStatusLost)) &&
        t - lastKeyFrameT >= opt.keyFrameInterval - 1e-9) {
        lastKeyFrameT = t;
        const auto added = maps.addKeyFrame(truth, drift, ts, opt.mapPointsPerKeyFrame);
        CombinedBuilder b;
        b.add(msgtype::kWorkingUpdate, encodeWorkingUpdate(1, 0, {{added.keyFrameId, added.keyFrameId}}));
        // A range with last below first means that no map points were added, so no entry is
        // written for it.
        if (added.mapPoints.last >= added.mapPoints.first)
            b.add(msgtype::kWorkingUpdate, encodeWorkingUpdate(1, 1, {added.mapPoints}));
        out.push_back({"vslam/working_updates", b.finish(ts), true});
    }
    if (opt.loopClosures && t - lapStartT >= walk.lapSeconds()) closeLoopLocked(t, out);
}

// Needs mu held. The event is queued ahead of the working updates, so clients hear of the closure
// before the changes it made. In the updates, the first number is 1 for added or moved items and 2
// for removed ones; the second is 0 for key frames and 1 for map points.
void DeviceSim::Impl::closeLoopLocked(double t, std::vector<OutMessage>& out) {
    // Restarts the drift at zero for poses computed from now on, and puts the next automatic
    // closure a full lap away, also when closeLoop() was called in mid-lap.
    lapStartT = t;
    const auto lc = maps.closeLoop(opt.culledMapPointsPerLoop);
    eventLocked(2, {}, out);  // loop closure detected
    CombinedBuilder b;
    if (!lc.movedKeyFrames.empty()) b.add(msgtype::kWorkingUpdate, encodeWorkingUpdate(1, 0, lc.movedKeyFrames));
    if (!lc.movedMapPoints.empty()) b.add(msgtype::kWorkingUpdate, encodeWorkingUpdate(1, 1, lc.movedMapPoints));
    if (!lc.removedKeyFrames.empty()) b.add(msgtype::kWorkingUpdate, encodeWorkingUpdate(2, 0, lc.removedKeyFrames));
    if (!lc.removedMapPoints.empty()) b.add(msgtype::kWorkingUpdate, encodeWorkingUpdate(2, 1, lc.removedMapPoints));
    if (b.count() > 0) out.push_back({"vslam/working_updates", b.finish(timeNs(t)), true});
}

// Jumps from one due time to the next until nothing is due up to the target; a step due exactly at
// the target still runs. Steps due at the same time share one round, in the order relocalization,
// IMU, frame, lidar. Holding stepMu throughout keeps the clock thread and advance() from mixing
// their messages.
void DeviceSim::Impl::runUntil(double target) {
    std::lock_guard step(stepMu);
    constexpr double kNever = std::numeric_limits<double>::infinity();
    for (;;) {
        std::vector<OutMessage> out;
        {
            std::lock_guard lk(mu);
            double next = kNever;
            if (opt.walking) {
                if (opt.imuRateHz > 0) next = std::min(next, nextImu);
                if (opt.frameRateHz > 0) next = std::min(next, nextFrame);
                if (opt.lidarRateHz > 0) next = std::min(next, nextLidar);
            }
            // Outside the walking check, so a relocalization also completes on a device that
            // stands still. A negative value means none is pending.
            if (relocalizeAt >= 0) next = std::min(next, relocalizeAt);
            if (next > target) {
                // A target behind the present time changes nothing: simulated time never runs
                // backwards.
                simT = std::max(simT, target);
                return;
            }
            simT = std::max(simT, next);
            if (relocalizeAt >= 0 && relocalizeAt <= next) {
                relocalizeAt = -1;
                slamFlags &= ~kStatusRelocalizing;
                eventLocked(13, {}, out);  // relocalization success
            }
            if (opt.walking && opt.imuRateHz > 0 && nextImu <= next) {
                stepImu(next, out);
                // Computed from the index instead of adding a period each time, so rounding errors
                // do not pile up. It also makes streams meet exactly: 40/200 and 3/15 give the
                // same double, so both steps fall in one round.
                nextImu = double(++imuIndex) / opt.imuRateHz;
            }
            if (opt.walking && opt.frameRateHz > 0 && nextFrame <= next) {
                stepFrame(next, out);
                nextFrame = double(frameIndex) / opt.frameRateHz;
            }
            if (opt.walking && opt.lidarRateHz > 0 && nextLidar <= next) {
                stepLidar(next, out);
                nextLidar = double(++scanIndex) / opt.lidarRateHz;
            }
        }
        // Called without mu, so readers such as simTime() are not blocked while a full session
        // queue makes publishing wait.
        publish(out);
    }
}

void DeviceSim::Impl::clockLoop() {
    while (!stopping) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        // Elapsed wall time is scaled by speed, but the offset from advance() is not: 3 s at speed
        // 2 with an offset of 1.5 gives a target of 7.5.
        runUntil(elapsed * opt.speed + manualOffset.load());
        std::unique_lock lk(clockMu);
        clockCv.wait_for(lk, std::chrono::milliseconds(2), [this] { return stopping.load(); });
    }
}

// ---------------------------------------------------------------- Impl: faults and publishing

std::optional<Fault> DeviceSim::Impl::takeFault(const std::string& key) {
    // Each call uses up one application of the fault, whatever its kind. A count of 2 goes to 1,
    // then the entry is erased on the second call, which still gets its copy of the fault. A
    // negative count is never lowered and lasts until cleared.
    std::lock_guard lk(faultMu);
    auto it = faults.find(key);
    if (it == faults.end()) return std::nullopt;
    Fault f = it->second;
    if (it->second.count > 0 && --it->second.count == 0) faults.erase(it);
    return f;
}

// Changes messages for the Malformed and WrongType kinds only; for others, and for a message
// shorter than a header, the bytes come back as they were.
Bytes DeviceSim::Impl::applyFault(const Fault& f, Bytes m, bool combined) {
    if (m.size() < wire::kMessageHeaderSize) return m;
    const uint64_t body = m.size() - wire::kMessageHeaderSize;
    if (f.kind == Fault::Kind::Malformed) {
        // Shorter than what the type (or the directory) needs.
        uint16_t type = 0;
        std::memcpy(&type, m.data() + 8, 2);
        // Leaves one byte less than the minimum: a type needing 40 bytes keeps at most 39, and a
        // combined message keeps 3 of the 4 bytes of its directory count. The lower bound of 1
        // keeps need - 1 from wrapping when a type has no minimum.
        const uint64_t need = combined ? 4 : std::max<uint64_t>(1, wire::minimumBodySize(type));
        m.resize(wire::kMessageHeaderSize + std::min(body, need - 1));
    } else if (f.kind == Fault::Kind::WrongType) {
        if (combined) {
            if (body >= 4) {
                uint32_t count = 0;
                std::memcpy(&count, m.data() + 12, 4);
                count += 1000;  // the directory no longer fits
                std::memcpy(m.data() + 12, &count, 4);
            }
        } else {
            const uint16_t bad = 0x7FFF;
            std::memcpy(m.data() + 8, &bad, 2);
        }
    }
    return m;
}

// Sends in vector order and empties the vector. Call it without mu, faultMu or statsMu held. A
// silenced message is neither sent nor counted; any other counts as a publication whether or not
// someone receives it.
void DeviceSim::Impl::publish(std::vector<OutMessage>& out) {
    for (auto& m : out) {
        if (auto f = takeFault(m.key)) {
            if (f->kind == Fault::Kind::Silence) continue;
            m.bytes = applyFault(*f, std::move(m.bytes), m.combined);
        }
        acceptor->publish(m.key, m.bytes);
        std::lock_guard lk(statsMu);
        ++counters.publications;
    }
    out.clear();
}

// ---------------------------------------------------------------- DeviceSim

std::unique_ptr<DeviceSim> DeviceSim::start(const DeviceSimOptions& options, std::string* error) {
    // Returning through this destroys the partly built device, and its destructor calls stop(),
    // which skips the parts not yet created.
    auto fail = [error](const std::string& why) -> std::unique_ptr<DeviceSim> {
        if (error) *error = why;
        return nullptr;
    };
    in_addr a{};
    // Only a numeric IPv4 address passes, since inet_pton does not resolve names: "localhost" is
    // refused. The top byte in host order must be 127.
    if (::inet_pton(AF_INET, options.host.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127)
        return fail("the simulated device listens on a loopback address only (127.x.x.x), not " + options.host);
    if (options.mapPointsPerReply == 0 || options.mapPointsPerReply > 0xFFFF)
        return fail("map points per reply must be 1 to 65535");
    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<DeviceSim> sim(new DeviceSim());
    sim->_impl = std::make_unique<Impl>(options);
    Impl& i = *sim->_impl;
    for (uint32_t m = 0; m < options.prebuiltMaps; ++m) {
        // Spaces the maps one day apart, oldest first: of three maps, the first starts three days
        // before the device epoch and the last one day before.
        const uint64_t start = kDeviceEpochNs - uint64_t(options.prebuiltMaps - m) * 86400ull * 1000000000ull;
        i.maps.addPrebuiltMap(options.prebuiltKeyFrames, options.prebuiltMapPoints, start);
    }
    // Makes sure there is a map for the first key frame to go into.
    if (i.maps.maps().empty()) i.maps.addEmptyMap();
    if (options.precomputeScans) {
        for (auto& m : i.maps.maps())
            for (size_t k = 0; k < m.keyFrames.size(); ++k) i.maps.scanBody(m, k, options.lidar);
    }

    zenoh::AcceptorConfig cfg;
    cfg.host = options.host;
    cfg.port = options.port;
    // Stepped time publishes whole seconds at once (advance()): such a burst
    // waits for room in a session's queue instead of losing samples.
    cfg.blockWhenFull = !options.realtime;
    if (options.zid.size() > 16) return fail("a Zenoh id has at most 16 bytes");
    if (!options.zid.empty()) {
        cfg.zid = zenoh::ZenohId::fromBytes(options.zid);
    } else {
        // Filled by two 8-byte draws from a stream of its own, so the same seed gives the same id
        // on every run.
        uint8_t id[16];
        SimRandom rng(options.seed, 0x21D);
        for (int k = 0; k < 16; k += 8) {
            const uint64_t v = rng.next();
            std::memcpy(id + k, &v, 8);
        }
        id[15] |= 1;  // never all zero
        cfg.zid = zenoh::ZenohId::fromBytes(std::vector<uint8_t>(id, id + 16));
    }
    if (options.answerScouts) {
        if (zenoh::scoutingDisabled()) return fail("answering scouts needs scouting on (VARNEL_SCOUTING=off is set)");
        zenoh::ScoutResponderConfig sc;
        sc.interfaceAddress = options.host;  // joined on the loopback interface only
        cfg.scouting = sc;
    }
    std::string err;
    i.acceptor = zenoh::Acceptor::start(cfg, &err);
    if (!i.acceptor) return fail(err);
    // Created before the queryable is declared: the acceptor is already running, so a query may
    // arrive at once on another thread.
    i.delays = std::make_unique<DelayQueue>();
    // The callbacks keep a plain pointer to Impl. It stays valid because stop() joins the clock
    // thread and stops the acceptor before Impl is destroyed.
    Impl* raw = &i;
    i.acceptor->declareQueryable("query/vslam/**", [raw](const zenoh::IncomingQuery& q, std::shared_ptr<zenoh::QueryResponder> r) {
        raw->onQuery(q, std::move(r));
    });
    if (options.commandPort >= 0) {
        if (options.commandPort > 65535) return fail("bad command port");
        i.commandPort = SimCommandPort::start(options.host, uint16_t(options.commandPort), i.map2D, &err);
        if (!i.commandPort) return fail(err);
        i.commandPort->setReplies(options.commandPortReplyDelay);
    }
    // Must be set before the clock thread starts, as clockLoop() and advance() read it without a
    // lock.
    i.wallStart = std::chrono::steady_clock::now();
    if (options.realtime) i.clock = std::thread([raw] { raw->clockLoop(); });
    return sim;
}

DeviceSim::~DeviceSim() { stop(); }

uint16_t DeviceSim::commandPort() const { return _impl->commandPort ? _impl->commandPort->port() : 0; }
void DeviceSim::setCommandPortReplies(std::chrono::milliseconds delay, std::string silent) {
    if (_impl->commandPort) _impl->commandPort->setReplies(delay, std::move(silent));
}
SimMap2D& DeviceSim::map2D() { return _impl->map2D; }

// The order matters. The clock thread goes first because it publishes through the acceptor; the
// delay queue then drops its waiting replies; held queries are released while the acceptor still
// runs; the acceptor stops last.
void DeviceSim::stop() {
    if (!_impl) return;
    Impl& i = *_impl;
    // Only the first call does the work. A second caller returns at once, possibly before the
    // first has finished.
    if (i.stopping.exchange(true)) return;
    {
        // Taking clockMu keeps the notification from falling between the clock thread's check of
        // stopping and its wait.
        std::lock_guard lk(i.clockMu);
        i.clockCv.notify_all();
    }
    if (i.clock.joinable()) i.clock.join();
    if (i.commandPort) i.commandPort->stop();
    if (i.delays) i.delays->stop();
    // Swapped out under the lock and destroyed after it, because releasing a responder ends its
    // query and should not happen with faultMu held.
    std::vector<std::shared_ptr<zenoh::QueryResponder>> held;
    std::vector<Impl::HeldReply> heldReplies;
    {
        std::lock_guard lk(i.faultMu);
        held.swap(i.held);
        heldReplies.swap(i.heldReplies);
    }
    held.clear();
    heldReplies.clear();
    if (i.acceptor) i.acceptor->stop();
}

uint16_t DeviceSim::port() const { return _impl->acceptor->port(); }
std::string DeviceSim::locator() const { return _impl->acceptor->locator(); }
std::vector<uint8_t> DeviceSim::zid() const {
    const auto& z = _impl->acceptor->zid();
    return std::vector<uint8_t>(z.bytes.begin(), z.bytes.begin() + z.size);
}
const DeviceSimOptions& DeviceSim::options() const { return _impl->opt; }

void DeviceSim::advance(double seconds) {
    // Written this way round so that NaN is refused along with zero and negative values.
    if (!(seconds > 0)) return;
    Impl& i = *_impl;
    if (i.opt.realtime) {
        double cur = i.manualOffset.load();
        // Adds to the atomic double without losing a concurrent advance(); on failure cur is
        // reloaded with the present value. The offset stays, so the clock thread carries on from
        // the advanced time.
        while (!i.manualOffset.compare_exchange_weak(cur, cur + seconds)) {
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - i.wallStart).count();
        // Even if the clock thread reaches the new target first, this call waits for stepMu, so
        // everything due has been published when advance() returns.
        i.runUntil(elapsed * i.opt.speed + i.manualOffset.load());
    } else {
        i.runUntil(simTime() + seconds);
    }
}

double DeviceSim::simTime() const {
    std::lock_guard lk(_impl->mu);
    return _impl->simT;
}

uint64_t DeviceSim::deviceTimeNs(double t) const { return _impl->timeNs(t); }

const Walk& DeviceSim::walk() const { return _impl->walk; }

std::optional<SE3d> DeviceSim::reportedBodyPose(uint64_t ts) const {
    std::lock_guard lk(_impl->mu);
    // Searches from the newest frame back, as recent stamps are the likeliest to be asked for. The
    // stamp must match exactly; there is no interpolation.
    for (auto it = _impl->reportedPoses.rbegin(); it != _impl->reportedPoses.rend(); ++it)
        if (it->first == ts) return it->second;
    return std::nullopt;
}

uint64_t DeviceSim::lastFrameTimestampNs() const {
    std::lock_guard lk(_impl->mu);
    return _impl->reportedPoses.empty() ? 0 : _impl->reportedPoses.back().first;
}

uint64_t DeviceSim::framesPublished() const {
    std::lock_guard lk(_impl->mu);
    // Counts frame steps, including those for which no subscriber was there to receive a frame.
    return _impl->frameIndex;
}

std::vector<MapSummary> DeviceSim::maps() const {
    std::lock_guard lk(_impl->mu);
    std::vector<MapSummary> out;
    for (const auto& m : _impl->maps.maps()) out.push_back({m.id, m.info()});
    return out;
}

uint32_t DeviceSim::activeMapId() const {
    std::lock_guard lk(_impl->mu);
    return _impl->maps.activeMapId();
}

uint32_t DeviceSim::slamStatusFlags() const {
    std::lock_guard lk(_impl->mu);
    return _impl->slamFlags;
}

std::optional<wire::RemoteKeyFrameInfoPayload> DeviceSim::keyFrame(uint64_t id) const {
    std::lock_guard lk(_impl->mu);
    for (const auto& m : _impl->maps.maps()) {
        // The span is a half-open index range, so b == e means this map does not hold the id and
        // the search goes on with the next map.
        const auto [b, e] = m.keyFrameSpan({id, id});
        if (b < e) return m.keyFrames[b].record;
    }
    return std::nullopt;
}

std::optional<wire::RemoteMapPointInfo> DeviceSim::mapPoint(uint64_t id) const {
    std::lock_guard lk(_impl->mu);
    for (const auto& m : _impl->maps.maps()) {
        const auto [b, e] = m.mapPointSpan({id, id});
        if (b < e) return m.mapPoints[b];
    }
    return std::nullopt;
}

std::shared_ptr<const Bytes> DeviceSim::keyFrameScan(uint64_t id) {
    std::lock_guard lk(_impl->mu);
    for (auto& m : _impl->maps.maps()) {
        const auto [b, e] = m.keyFrameSpan({id, id});
        // A record with flag bit 0 set counts as removed and has no scan. Otherwise the scan is
        // obtained with mu held, so a scan that must be computed holds up the simulation
        // meanwhile.
        if (b < e) return (m.keyFrames[b].record.flags & 1) ? nullptr : _impl->maps.scanBody(m, b, _impl->opt.lidar);
    }
    return nullptr;
}

void DeviceSim::closeLoop() {
    // Waits for a running runUntil() to finish, so the closure falls between rounds. Taken before
    // mu, as there; the opposite order could deadlock.
    std::lock_guard step(_impl->stepMu);
    std::vector<OutMessage> out;
    {
        std::lock_guard lk(_impl->mu);
        _impl->closeLoopLocked(_impl->simT, out);
    }
    _impl->publish(out);
}

void DeviceSim::publishSystemEvent(uint32_t code, std::vector<uint8_t> data) {
    std::vector<OutMessage> out;
    {
        std::lock_guard lk(_impl->mu);
        _impl->eventLocked(code, data, out);
    }
    _impl->publish(out);
}

void DeviceSim::publishSystemEventsAtOnce(const std::vector<uint32_t>& codes) {
    std::vector<OutMessage> out;
    {
        std::lock_guard lk(_impl->mu);
        // The first event takes a new stamp and the rest reuse it, so the group differs from
        // earlier events but not within itself.
        for (size_t i = 0; i < codes.size(); ++i) _impl->eventLocked(codes[i], {}, out, i > 0);
    }
    _impl->publish(out);
}

void DeviceSim::setTrackingLost(bool lost) {
    std::vector<OutMessage> out;
    {
        std::lock_guard lk(_impl->mu);
        const bool was = _impl->slamFlags & kStatusLost;
        // Repeating the present state sends no event, so 4 and 5 alternate strictly when they come
        // from here.
        if (was == lost) return;
        _impl->slamFlags = lost ? (_impl->slamFlags | kStatusLost) : (_impl->slamFlags & ~kStatusLost);
        _impl->eventLocked(lost ? 4 : 5, {}, out);
    }
    _impl->publish(out);
}

bool DeviceSim::storageSessionOpen() const {
    std::lock_guard lk(_impl->mu);
    return _impl->storage.active;
}

StorageSessionCounts DeviceSim::storageSessionCounts() const {
    std::lock_guard lk(_impl->mu);
    return _impl->storageCounts;
}

void DeviceSim::setStorageReplyDelays(std::chrono::milliseconds begin, std::chrono::milliseconds end) {
    std::lock_guard lk(_impl->mu);
    _impl->opt.storageBeginReplyDelay = begin;
    _impl->opt.storageEndReplyDelay = end;
}

void DeviceSim::holdStorageReplies(StorageReply kind, bool hold) {
    {
        std::lock_guard lk(_impl->faultMu);
        if (hold) _impl->holding.insert(kind);
        else _impl->holding.erase(kind);
    }
    // Called after the lock is released, because it takes faultMu itself. The hold is lifted
    // first, then the waiting replies are sent.
    if (!hold) releaseHeldStorageReplies(kind);
}

void DeviceSim::releaseHeldStorageReplies(StorageReply kind) {
    std::vector<Impl::HeldReply> due;
    {
        std::lock_guard lk(_impl->faultMu);
        auto& held = _impl->heldReplies;
        // Moves the replies to release to the back and keeps arrival order in both groups.
        // Releasing Begin from Begin1, End1, Begin2 leaves End1 held and sends Begin1, then
        // Begin2.
        const auto released = std::stable_partition(held.begin(), held.end(),
                                                    [kind](const Impl::HeldReply& r) { return r.kind != kind; });
        std::move(released, held.end(), std::back_inserter(due));
        held.erase(released, held.end());
    }
    const auto now = std::chrono::steady_clock::now();
    // Raises overdue times to one common now, so those replies go out in arrival order; a reply
    // whose delay is still running waits for its own time.
    for (auto& r : due) _impl->delays->post(std::max(r.due, now), std::move(r.send));
}

void DeviceSim::setFault(const std::string& key, const Fault& fault) {
    std::lock_guard lk(_impl->faultMu);
    // A count of 0 would otherwise never be used up, so it clears the entry like the None kind.
    // Queries already held stay held; clearFaults() releases them.
    if (fault.kind == Fault::Kind::None || fault.count == 0) {
        _impl->faults.erase(key);
    } else {
        _impl->faults[key] = fault;
    }
}

void DeviceSim::clearFault(const std::string& key) { setFault(key, Fault{}); }

void DeviceSim::clearFaults() {
    std::vector<std::shared_ptr<zenoh::QueryResponder>> held;
    {
        std::lock_guard lk(_impl->faultMu);
        // Storage replies on hold, and the holds themselves, are left as they are; they have their
        // own release calls.
        _impl->faults.clear();
        held.swap(_impl->held);
    }
    // Released outside the lock: each release ends its query with no reply.
}

size_t DeviceSim::heldQueryCount() const {
    std::lock_guard lk(_impl->faultMu);
    return _impl->held.size();
}

size_t DeviceSim::heldStorageReplyCount(StorageReply kind) const {
    std::lock_guard lk(_impl->faultMu);
    return size_t(std::count_if(_impl->heldReplies.begin(), _impl->heldReplies.end(),
                                [kind](const Impl::HeldReply& r) { return r.kind == kind; }));
}

void DeviceSim::dropSessions(bool notifyPeer) { _impl->acceptor->closeSessions(notifyPeer); }
size_t DeviceSim::sessionCount() const { return _impl->acceptor->sessionCount(); }
bool DeviceSim::waitForSessions(size_t count, std::chrono::milliseconds timeout) const {
    return _impl->acceptor->waitForSessions(count, timeout);
}
bool DeviceSim::waitForSubscribers(const std::string& key, size_t count, std::chrono::milliseconds timeout) const {
    return _impl->acceptor->waitForSubscribers(key, count, timeout);
}

uint64_t DeviceSim::queryCount(const std::string& key) const {
    std::lock_guard lk(_impl->statsMu);
    // Looks up with find() instead of operator[], so asking about a key that was never queried
    // adds no entry.
    auto it = _impl->queryCounts.find(key);
    return it == _impl->queryCounts.end() ? 0 : it->second;
}

DeviceCounters DeviceSim::counters() const {
    std::lock_guard lk(_impl->statsMu);
    return _impl->counters;
}

std::vector<std::pair<std::string, Bytes>> DeviceSim::lastQueryParameters(const std::string& key) const {
    std::lock_guard lk(_impl->statsMu);
    auto it = _impl->lastParams.find(key);
    return it == _impl->lastParams.end() ? std::vector<std::pair<std::string, Bytes>>{} : it->second;
}

std::set<uint64_t> DeviceSim::queryTimeouts(const std::string& key) const {
    std::lock_guard lk(_impl->statsMu);
    auto it = _impl->timeouts.find(key);
    return it == _impl->timeouts.end() ? std::set<uint64_t>{} : it->second;
}

std::vector<std::pair<uint64_t, Bytes>> DeviceSim::commands() const {
    std::lock_guard lk(_impl->statsMu);
    return _impl->commandLog;
}

}  // namespace qz::varnelcore::tools::devicesim

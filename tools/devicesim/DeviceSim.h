#pragma once
// The simulated device: a Zenoh router-role acceptor on 127.0.0.1 that
// behaves like a real device for end-to-end tests, benchmarks and demos.
//
//   DeviceSimOptions o;            // port 0 = ephemeral; seed; map sizes; rates
//   o.realtime = false;            // tests: time moves only with advance()
//   auto sim = DeviceSim::start(o, &err);
//   sim->locator();                // "tcp/127.0.0.1:<port>"
//   sim->advance(2.0);             // publish 2 s of device life at once
//   sim->setFault("query/vslam/kf_info", Fault::silence());
//   sim->stop();                   // also done by the destructor
//
// What it publishes (keys of the device): "vslam/tracked_frame" (pose, frame
// value, left/right key points, optionally the stereo pair) at frameRateHz,
// "input/raw_imu" at imuRateHz, "input/lidar_scan_data" at lidarRateHz,
// "vslam/status" system events, "vslam/working_updates" as key frames and
// map points are added, moved by loop closure or removed, and
// "input/stereo_cam" (raw or PNG) while a client subscribes to it.
//
// What it answers: "query/vslam/calib_info", "global_map_info", "map_info",
// "kf_info" (one reply per key frame, with edge lists), "mp_info" (replies of
// at most mapPointsPerReply points), "kf_correlated_lidar_frame_info" (one
// scan per key frame), "command_req" (0x1000 reset maps, 0x1001 pure
// localization, 0x1002 mapping, 0x1006 relocalization, 0x1008 cancel it,
// 0x2000/0x2001/0x2002 map storage sessions) and
// "streaming_storage_pull"/"streaming_storage_push".
//
// System events it sends: 2 at each loop closure (end of a lap of the walk
// or closeLoop()), 4/5 tracking lost/recovered (setTrackingLost), 7 after
// 0x1000 and before 11 when a loaded map replaces its maps, 9/11 loading
// started/completed, 10/12 saving started/completed, 16 then 13 (one
// simulated second later) for 0x1006, 15 for 0x1008; any code by
// publishSystemEvent().
//
// Poses on the wire: a tracked frame's type-4 pose is world-to-camera (the
// receiver inverts it); a key-frame record's pose is camera-to-world. Both
// relate to the body by the fixed camera-in-body transform cameraInBody(),
// which is also the visualizer's default sensor extrinsic, so a client's
// body pose equals reportedBodyPose().
#include "remote/protocol/KeyPointAxes.h"
#include "tools/devicesim/MessageEncoders.h"
#include "tools/devicesim/SimMap2D.h"
#include "tools/devicesim/SimMaps.h"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qz::varnelcore::tools::devicesim {

struct DeviceSimOptions {
    std::string host = "127.0.0.1";  // loopback only; anything else is refused
    uint16_t port = 7447;            // 0 = ephemeral (see port())
    uint64_t seed = 1;
    // Answer Zenoh scouts (multicast on the listening address's interface)
    // with the device's locator. Refused while VARNEL_SCOUTING=off: use it
    // only inside a network namespace of its own.
    bool answerScouts = false;
    std::vector<uint8_t> zid;  // Zenoh id of the device (1 to 16 bytes); empty = derived from the seed

    // Time: realtime runs a thread that follows the wall clock (times speed);
    // otherwise time moves only with advance().
    bool realtime = true;
    double speed = 1.0;
    bool walking = true;  // false: the device stands still and publishes nothing by itself

    double frameRateHz = 15;
    double imuRateHz = 200;
    double lidarRateHz = 10;

    // Images: in tracked frames (raw pairs) and on "input/stereo_cam".
    bool images = true;
    bool stereoPng = true;  // "input/stereo_cam" PNG-encoded, else raw
    uint32_t imageWidth = 320;
    uint32_t imageHeight = 240;
    uint32_t keyPointsPerImage = 120;
    // Fault: key points at these image positions (camera pixels, may lie
    // outside the image) join both lists of every tracked frame, marked new.
    std::vector<wire::ImagePosition> extraKeyPoints;

    // Map growth while walking.
    bool growMap = true;
    double keyFrameInterval = 0.5;   // seconds between key frames
    uint32_t mapPointsPerKeyFrame = 40;
    double driftPerSecond = 0.002;   // metres of estimate drift, corrected at each loop closure
    bool loopClosures = true;        // once per lap of the walk
    uint32_t culledMapPointsPerLoop = 5;

    // Pre-built maps (walked before): each gets this many key frames and
    // map points; the last map is active and keeps growing.
    uint32_t prebuiltMaps = 0;
    uint64_t prebuiltKeyFrames = 0;
    uint64_t prebuiltMapPoints = 0;

    LidarSettings lidar;
    // Compute the pre-built maps' key-frame scans at start (as a real device
    // has them stored) instead of on their first request.
    bool precomputeScans = false;
    uint32_t mapPointsPerReply = 4096;   // mp_info reply size (at most 65535)
    bool sendExtrinsic = false;          // add a type-1002 entry (the camera-in-body transform) to calib_info
    uint32_t storageChunkBytes = 256 * 1024;  // pulled bytes per reply (whole blocks)
    // Fault: pulled chunks are cut every storageChunkBytes bytes, so blocks
    // span chunks (each chunk's block count: the blocks it touches).
    bool storageSplitBlocks = false;
    // The status part of the pull reply that hands over the last block
    // carries state 2 (done) at once, before the end command, as devices may.
    bool storageDoneInStatus = false;
    // Begin-command (0x2000, 0x2001) and end-command (0x2002) replies are
    // sent this late; the command itself takes effect at once.
    std::chrono::milliseconds storageBeginReplyDelay{0};
    std::chrono::milliseconds storageEndReplyDelay{0};
    // A begin while a session is open is refused as busy (code -15), as some
    // devices do, instead of replacing that session.
    bool storageBusyWhileOpen = false;
    // With storageBusyWhileOpen: a session whose end is answered late stays
    // busy until that answer goes, as a device that takes its time to end
    // one does.
    bool storageBusyUntilEndAnswered = false;
    // Device commands other than a map session's begin and end are answered
    // this late; each takes effect at once.
    std::chrono::milliseconds commandReplyDelay{0};
    // Each query's time-out is kept as a Zenoh router keeps it: a query not
    // finished when it is over ends with the error reply "Timeout" and its
    // final, and a later answer is dropped (the command took effect all the
    // same). A query that carries none gets a router's 10 s.
    bool honourQueryTimeouts = false;

    // The TCP/JSON command port with the 2D maps (SimMap2D, seeded from
    // seed): -1 none, 0 any free port, else that port (on host).
    int commandPort = -1;
    int commandPortFailuresAfterSet = 2;  // "operation_fail" answers after a new explore map
    // Each command port request takes effect at once and is answered this late.
    std::chrono::milliseconds commandPortReplyDelay{0};
    // Fault: requests of this command (e.g. "clearwalls") are refused as
    // "unsupported_command" and change nothing, as a device that lacks it.
    std::string commandPortUnsupported;
};

// Fault injection on one key (a query key or a published key).
struct Fault {
    enum class Kind {
        None,
        Delay,      // queries: replies sent `delay` late; publications: unaffected
        Silence,    // queries: never answered (held until the fault is cleared or the device stops); publications: not sent
        Malformed,  // every message cut so that it fails the receiver's size test (the header stays)
        WrongType,  // every message's header type replaced (combined messages: directory count inflated)
        ErrorReply, // queries: one Zenoh error reply instead of the answer
        ResetLink,  // queries: the asking client's link is closed (no Close message), the query not run; the device stays up
    };
    Kind kind = Kind::None;
    std::chrono::milliseconds delay{0};
    int count = -1;  // how many queries/publications it applies to; -1 = until cleared

    static Fault delayBy(std::chrono::milliseconds d, int n = -1) { return {Kind::Delay, d, n}; }
    static Fault silence(int n = -1) { return {Kind::Silence, {}, n}; }
    static Fault malformed(int n = -1) { return {Kind::Malformed, {}, n}; }
    static Fault wrongType(int n = -1) { return {Kind::WrongType, {}, n}; }
    static Fault errorReply(int n = -1) { return {Kind::ErrorReply, {}, n}; }
    static Fault resetLink(int n = 1) { return {Kind::ResetLink, {}, n}; }
};

// Result codes of the command replies (0 = done).
inline constexpr uint32_t kCommandOk = 0;
inline constexpr uint32_t kCommandUnknown = 0x80000001;
inline constexpr uint32_t kCommandBadParameter = 0x80000002;
inline constexpr uint32_t kCommandRefused = 0x80000003;

// SLAM status flag bits of the global map status.
inline constexpr uint32_t kStatusLocalizationMode = 1u << 0;
inline constexpr uint32_t kStatusLost = 1u << 16;
inline constexpr uint32_t kStatusRelocalizing = 1u << 17;

// Session states of the 10-byte storage progress record.
inline constexpr uint8_t kStorageRunning = 1;
inline constexpr uint8_t kStorageDone = 2;
inline constexpr uint8_t kStorageFailed = 255;
inline constexpr int32_t kStorageBusyCode = -15;  // begin refused: another session is open

struct MapSummary {
    uint32_t mapId = 0;
    wire::RemoteMapInfoPayload info{};  // as map_info answers it
};

// Map storage sessions since the start: begun (a begin that opened one),
// ended (by an end command with its ticket) and replaced (dropped by a later
// begin, when the device is not busy while one is open).
struct StorageSessionCounts {
    uint64_t begun = 0;
    uint64_t ended = 0;
    uint64_t replaced = 0;
};

// The replies of a map storage session's commands, and of its block pulls.
enum class StorageReply : uint8_t { None, Begin, End, Pull };

struct DeviceCounters {
    uint64_t queries = 0;       // all queries received
    uint64_t repliesSent = 0;   // all reply messages sent
    uint64_t publications = 0;  // messages published (to at least one session or not)
    uint64_t timedOut = 0;      // queries ended at their time-out (honourQueryTimeouts)
};

class DeviceSim {
public:
    static std::unique_ptr<DeviceSim> start(const DeviceSimOptions& options, std::string* error = nullptr);
    ~DeviceSim();
    DeviceSim(const DeviceSim&) = delete;
    DeviceSim& operator=(const DeviceSim&) = delete;

    // Ends the realtime thread, releases held queries, closes every session. Idempotent.
    void stop();

    uint16_t port() const;
    std::string locator() const;  // "tcp/127.0.0.1:<port>"
    std::vector<uint8_t> zid() const;
    const DeviceSimOptions& options() const;
    // The command port (0 when there is none) and the 2D maps it serves.
    uint16_t commandPort() const;
    SimMap2D& map2D();
    // From now on command port replies come `delay` late and requests of the
    // command `silent` (e.g. "clearwalls") are never answered.
    void setCommandPortReplies(std::chrono::milliseconds delay, std::string silent = {});

    // Time. advance() runs the device for the given simulated seconds on the
    // calling thread (also allowed in realtime mode, where it adds to the clock).
    void advance(double seconds);
    double simTime() const;                  // seconds since start
    uint64_t deviceTimeNs(double t) const;   // device clock at sim time t
    uint64_t deviceTimeNs() const { return deviceTimeNs(simTime()); }

    // Ground truth and what the device reported.
    const Walk& walk() const;
    // Body pose the device reported (true pose plus its current drift) in
    // the tracked frame with this timestamp; nullopt for unknown stamps
    // (the last 1000 frames are kept).
    std::optional<SE3d> reportedBodyPose(uint64_t frameTimestampNs) const;
    uint64_t lastFrameTimestampNs() const;
    uint64_t framesPublished() const;

    // Maps.
    std::vector<MapSummary> maps() const;
    uint32_t activeMapId() const;
    uint32_t slamStatusFlags() const;
    // Copy of one key frame / map point as kf_info / mp_info would send it.
    std::optional<wire::RemoteKeyFrameInfoPayload> keyFrame(uint64_t id) const;
    std::optional<wire::RemoteMapPointInfo> mapPoint(uint64_t id) const;
    // Body of the scan kf_correlated_lidar_frame_info sends for a key frame;
    // null for an unknown or removed key frame.
    std::shared_ptr<const Bytes> keyFrameScan(uint64_t id);
    // Closes a loop now (moves drifted key frames and points, culls, publishes
    // the working updates and event 2), as happens at the end of each lap.
    void closeLoop();

    // Events and status.
    void publishSystemEvent(uint32_t code, std::vector<uint8_t> data = {});
    // Events raised in one step, as a device may: they share one time stamp.
    void publishSystemEventsAtOnce(const std::vector<uint32_t>& codes);
    void setTrackingLost(bool lost);  // flag bit 16 and events 4 / 5

    // Whether a map storage session is open (begun and not yet ended).
    bool storageSessionOpen() const;
    StorageSessionCounts storageSessionCounts() const;
    // How late the begin and end of map storage sessions are answered from now on.
    void setStorageReplyDelays(std::chrono::milliseconds begin, std::chrono::milliseconds end);
    // While held, a begin (0x2000, 0x2001), an end command (0x2002) or a
    // block pull takes effect at once and its reply waits; releasing sends
    // the waiting replies of that kind (at once, or when their delay is up).
    // The device's stop drops them unsent. For tests that need the reply to
    // come after something the client does.
    void holdStorageReplies(StorageReply kind, bool hold);
    void holdStorageEndReplies(bool hold) { holdStorageReplies(StorageReply::End, hold); }
    // Sends the waiting replies of that kind while the hold stays: the next
    // one is held again, however soon it comes.
    void releaseHeldStorageReplies(StorageReply kind);
    // How many replies of that kind wait (a query is counted as it arrives,
    // its reply held a moment later).
    size_t heldStorageReplyCount(StorageReply kind) const;

    // Faults on a key ("query/vslam/kf_info", "vslam/tracked_frame", ...).
    void setFault(const std::string& key, const Fault& fault);
    void clearFault(const std::string& key);
    void clearFaults();
    // Queries a Silence fault holds unanswered (clearFaults ends them with no reply).
    size_t heldQueryCount() const;
    // Closes every client session (with or without a Close message).
    void dropSessions(bool notifyPeer = true);
    size_t sessionCount() const;
    bool waitForSessions(size_t count, std::chrono::milliseconds timeout) const;
    bool waitForSubscribers(const std::string& key, size_t count, std::chrono::milliseconds timeout) const;

    // Traffic seen, per key.
    uint64_t queryCount(const std::string& key) const;
    DeviceCounters counters() const;
    // The attachment parameters of the last query on a key.
    std::vector<std::pair<std::string, Bytes>> lastQueryParameters(const std::string& key) const;
    // The time-outs (ms) the queries on a key carried, each once; 0 for a
    // query that carried none.
    std::set<uint64_t> queryTimeouts(const std::string& key) const;
    // Commands received, in order (id and parameter bytes; 0 when the id is
    // missing or not 8 bytes), also those a fault kept from running.
    std::vector<std::pair<uint64_t, Bytes>> commands() const;

    struct Impl;

private:
    DeviceSim() = default;
    std::unique_ptr<Impl> _impl;
};

}  // namespace qz::varnelcore::tools::devicesim

#pragma once
// Inside of the simulated device, shared by its source files only.
//
// Locks: stepMu serialises the device's time steps (the clock thread and
// advance()); mu guards the world (maps, status, storage session, pose
// history); faultMu the faults and held queries; statsMu the traffic
// records. Order: stepMu, then mu; faultMu and statsMu are leaves. Nothing
// is sent to a client while mu is held.
#include "tools/devicesim/DeviceSim.h"
#include "tools/devicesim/MapStorageBlocks.h"
#include "tools/devicesim/SimCommandPort.h"

#include "zenoh/Acceptor.h"
#include "zenoh/Attachment.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace qz::varnelcore::tools::devicesim {

// Device clock at simulated time 0.
inline constexpr uint64_t kDeviceEpochNs = 1'800'000'000'000'000'000ull;

struct OutMessage {
    std::string key;
    Bytes bytes;
    bool combined = false;
};

struct StorageSession {
    bool active = false;
    uint16_t kind = 0;  // 0 save, 1 load
    std::array<uint8_t, 6> ticket{};
    uint8_t state = 0;
    StorageBlockStream save;  // blocks to pull
    size_t nextBlock = 0;     // first block not yet pulled whole
    size_t nextByte = 0;      // first byte not yet pulled
    Bytes received;           // pushed blocks
    uint32_t receivedBlocks = 0;
    LoadProgress loadProgress;  // of the pushed blocks, from their map headers
};

// Runs actions at wall-clock times on one thread (delayed replies).
class DelayQueue {
public:
    DelayQueue();
    ~DelayQueue();
    void post(std::chrono::steady_clock::time_point when, std::function<void()> fn);
    void stop();  // pending actions are dropped

private:
    void _run();
    std::mutex _mu;
    std::condition_variable _cv;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> _queue;
    bool _stopping = false;
    std::thread _thread;
};

struct DeviceSim::Impl {
    explicit Impl(const DeviceSimOptions& o);

    DeviceSimOptions opt;
    Building building;
    Walk walk;
    std::unique_ptr<zenoh::Acceptor> acceptor;
    std::unique_ptr<DelayQueue> delays;
    SimMap2D map2D;
    std::unique_ptr<SimCommandPort> commandPort;

    // World (mu).
    mutable std::mutex mu;
    SimMaps maps;
    double simT = 0;
    double nextImu = 0, nextFrame = 0, nextLidar = 0;
    double lastKeyFrameT = -1e9;
    double lapStartT = 0;
    double relocalizeAt = -1;  // pending relocalization result
    uint64_t frameIndex = 0, imuIndex = 0, scanIndex = 0;
    uint32_t slamFlags = 0;
    uint64_t lastEventTs = 0;
    std::deque<std::pair<uint64_t, SE3d>> reportedPoses;
    StorageSession storage;
    // Until when a session whose end was answered late still counts as open
    // (storageBusyUntilEndAnswered).
    std::chrono::steady_clock::time_point storageEndingUntil{};
    uint32_t sessionSerial = 0;
    StorageSessionCounts storageCounts;

    // Time stepping.
    std::mutex stepMu;
    std::thread clock;
    std::atomic<bool> stopping{false};
    std::mutex clockMu;
    std::condition_variable clockCv;
    std::chrono::steady_clock::time_point wallStart;
    std::atomic<double> manualOffset{0};

    // Faults (faultMu).
    mutable std::mutex faultMu;
    std::map<std::string, Fault> faults;
    std::vector<std::shared_ptr<zenoh::QueryResponder>> held;
    // Begin and end replies held back (holdStorageReplies): each sends one reply when due.
    std::set<StorageReply> holding;
    struct HeldReply {
        StorageReply kind;
        std::chrono::steady_clock::time_point due;
        std::function<void()> send;
    };
    std::vector<HeldReply> heldReplies;

    // Traffic (statsMu).
    mutable std::mutex statsMu;
    std::map<std::string, uint64_t> queryCounts;
    std::map<std::string, std::vector<std::pair<std::string, Bytes>>> lastParams;
    std::map<std::string, std::set<uint64_t>> timeouts;
    std::vector<std::pair<uint64_t, Bytes>> commandLog;
    DeviceCounters counters;

    uint64_t timeNs(double t) const { return kDeviceEpochNs + uint64_t(std::llround(t * 1e9)); }

    // Time.
    void runUntil(double target);
    void clockLoop();
    void stepFrame(double t, std::vector<OutMessage>& out);
    void stepImu(double t, std::vector<OutMessage>& out);
    void stepLidar(double t, std::vector<OutMessage>& out);
    SE3d reportedPose(double t, Eigen::Vector3d* drift = nullptr) const;
    void closeLoopLocked(double t, std::vector<OutMessage>& out);

    // Publishing (never under mu).
    void publish(std::vector<OutMessage>& out);
    // sameStamp: the last event's time stamp again.
    void eventLocked(uint32_t code, std::span<const uint8_t> data, std::vector<OutMessage>& out,
                     bool sameStamp = false);

    // Faults.
    std::optional<Fault> takeFault(const std::string& key);
    static Bytes applyFault(const Fault& f, Bytes message, bool combined);

    // Large reply buffers kept after sending, so that a stream of big replies
    // (storage pull chunks) does not map and fault in new pages for each.
    std::mutex spareMu;
    std::vector<Bytes> spareReplies;
    Bytes takeSpareReply();
    void keepSpareReply(Bytes bytes);

    // Queries (on the acceptor's session threads).
    void onQuery(const zenoh::IncomingQuery& q, std::shared_ptr<zenoh::QueryResponder> r);
    struct Answer {
        std::vector<OutMessage> replies;       // to the query, in order
        std::vector<OutMessage> publications;  // events caused by it
        std::chrono::milliseconds delay{0};    // the replies go this late
        StorageReply storageReply = StorageReply::None;  // a begin's, an end's or a pull's reply, held while its kind is held
    };
    Answer answer(const zenoh::IncomingQuery& q, const zenoh::AttachmentMap& params);
    void answerMapQuery(const std::string& key, const zenoh::AttachmentMap& params, Answer& a);
    void answerCommand(const zenoh::AttachmentMap& params, Answer& a);
    void answerStoragePull(const zenoh::AttachmentMap& params, Answer& a);
    void answerStoragePush(const zenoh::AttachmentMap& params, const std::optional<Bytes>& payload, Answer& a);
};

}  // namespace qz::varnelcore::tools::devicesim

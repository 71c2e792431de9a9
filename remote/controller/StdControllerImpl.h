#pragma once
// The controller: one connection at a time, the command worker and status
// threads while connected, the discovery thread for the object's whole life.
//
// Threads: the caller of connect (UI thread or a pool task), the command
// worker ("vr-cmd-worker"), the status thread ("vr-status", a pass every
// 100 ms: status poll, map fetch, joining a finished storage session), the
// discovery thread ("vr-discovery", off with VARNEL_SCOUTING=off), the
// ledger's writer ("vr-ledger", with a state file: LedgerWriter.h), the
// Zenoh callback threads, and one "vr-linger" thread for each link kept for
// a late begin's answer (LingeringBegins.h).
//
// Lock order: connection lock (recursive, held across a whole connect), then
// the command queue lock, the storage controller's locks, the data provider's
// lock; the high-rate lock or the raw-data lock, then the handle lock (a leaf
// that guards only the session and fetcher pointers and the endpoint list).
// The session ledger's lock is a leaf too. The ledger's writer alone waits
// for the state file's lock and the disk; it calls back (taking over the
// sessions of copies that have ended) holding its ledger lock, before the
// queue lock.
//
// Device map sessions: the ledger (SessionLedger.h) holds each ticket from
// the begin's reply, taken on the worker, until the device answers its end.
// Ends the device did not answer before their link went (a link loss, a
// disconnect) are queued first on the next link to the same device, known
// by the Zenoh id it gives in the handshake, not by its address: the
// reconnect, or a later connect; an end owed to the device connected now
// (a late begin's, or one taken over from the state file) goes out at once.
// The state file given to keepOpenSessionsIn follows the ledger on the
// ledger's writer: a ticket is handed over before its begin's caller sees
// it (a save moves no block before the writer tried to write it), and
// leaves it once its end is answered, so a killed program leaves its open
// sessions to the next start. Another copy of the program sharing the file
// leaves a running copy's sessions alone: the writer takes over (and this
// controller ends) only those of copies that have ended, looking at each
// connect and reconnect, and again when the device refuses a begin as
// busy, then sending the begin once more (SessionHolder.h); only those of
// the device connected now, which it can end. Nothing the user does waits
// for the file. A begin still out when the
// controller stops (a disconnect, a connect to another device, a quit) is
// no longer awaited, but its link stays open in the background until its
// answer or its wait (LingeringBegins; a quit: at most kQuitLinger): the
// session an answer opens is ended on that link at once, and a begin to the
// same device waits for that first. The worker sends ends that stand
// next to each other in the queue together (each on a thread of its own), so
// that however many are owed they hold what follows for one wait. A refusal
// is an answer too: the device no longer knows that session. An end never
// goes to another device, whatever address reached it: it stays owed.
// What the UI thread asks every frame (the flags, the endpoints, the link
// events, the last error) and what it does on a click (cancelling commands,
// the camera stream) takes only leaf locks, never the connection lock: a
// connect holds that across its calibration query, up to 5 s.
#include "remote/controller/Controller.h"
#include "remote/controller/DiscoveryLoop.h"
#include "remote/controller/LedgerWriter.h"
#include "remote/controller/LingeringBegins.h"
#include "remote/controller/SessionLedger.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace qz::varnelcore::tools::remote {

class VarnelRemoteClient;
class DataProviderInner;
class RemoteDataFetcher;
class ConnectionBlob;

class StdControllerImpl : public Controller {
public:
    static constexpr std::chrono::milliseconds kStatusPeriod{100};
    // Reconnect attempts after a lost session: the first soon after the
    // loss, then each pause 1.5 times the last, at most kReconnectMaxPause.
    static constexpr std::chrono::milliseconds kReconnectFirstPause{250};
    static constexpr std::chrono::milliseconds kReconnectMaxPause{5000};
    // Per endpoint; also the longest a disconnect waits for an attempt to a
    // device that accepts TCP but does not answer.
    static constexpr std::chrono::milliseconds kReconnectConnectTimeout{1000};
    // How long a quit keeps the links of begins still unanswered (and the
    // ends of the sessions they open) once the controller has stopped: the
    // window is gone by then; see the README.
    static constexpr std::chrono::milliseconds kQuitLinger{5000};
    // How long a quit waits for the state file's last write after that
    // (another copy holding its lock, a slow disk); what it could not write
    // is said on standard error.
    static constexpr std::chrono::milliseconds kQuitWriteWait{3000};

    // Starts the discovery thread unless scouting is switched off.
    StdControllerImpl(VarnelRemoteClient* client, DataProviderInner* dataProvider);
    ~StdControllerImpl() override;
    StdControllerImpl(const StdControllerImpl&) = delete;
    StdControllerImpl& operator=(const StdControllerImpl&) = delete;

    bool isConnected() override { return _connected.load(); }
    bool connect(const std::vector<ServerEndpoint>& endpoints) override;
    bool connectUnlessCancelled(const std::vector<ServerEndpoint>& endpoints, const CancelCheck& cancelled) override;
    void cancelPendingCommands() override;
    void disconnect() override;
    void setHighRateEventsDisabled(bool disabled) override;
    void setLidarFrameFetchEnabled(bool enabled) override { _lidarFrameFetchEnabled = enabled; }
    std::optional<std::vector<ServerEndpoint>> getConnectedEndpoints() override;
    uint64_t getDiscoveredServers(DiscoveredServers& out) override { return _discovery.get(out); }
    uint64_t reservedQuery() override { return 0; }
    void notifyHook(uint32_t, uint32_t) override {}
    void reservedHook() override {}
    void startRawDataSubscription() override;
    void stopRawDataSubscription() override;
    bool isRawDataSubscribed() override { return _rawDataSubscribed.load(); }
    bool disableMapFetch() override { return _mapFetchEnabled.exchange(false); }
    bool enableMapFetch() override { return _mapFetchEnabled.exchange(true); }
    bool isMapFetchEnabled() override { return _mapFetchEnabled.load(); }
    bool isLidarFrameFetchEnabled() override { return _lidarFrameFetchEnabled.load(); }
    std::future<std::shared_ptr<AsyncCommandResp>> postAsyncCommand(uint64_t commandId,
                                                                    const std::vector<uint8_t>* parameters) override;
    std::future<std::shared_ptr<AsyncCommandResp>> postAsyncCommandWith(uint64_t commandId,
                                                                        const std::vector<uint8_t>* parameters,
                                                                        CommandOptions options) override;
    slam::storage::StreamingMapStorageRemoteController* getMapStorageController() override { return _storage.get(); }

    LinkEvents linkEvents() override;
    bool isReconnecting() override { return _linkLost.load(); }
    bool isConnecting() override { return _connecting.load(); }
    std::string lastConnectionError() override;
    ConnectFailure lastConnectFailure() override;
    bool isDiscoveryEnabled() override { return _discoveryEnabled; }
    void keepOpenSessionsIn(const std::filesystem::path& file) override;
    void awaitOpenSessionsKept(const CancelCheck& stop) override { _writer.awaitTried(stop); }

    StreamingMapStorageRemoteControllerImpl& storageController() { return *_storage; }
    // Every device map session opened and not yet ended (SessionLedger.h).
    const SessionLedger& sessionLedger() const { return _ledger; }
    // Commands waiting for the worker (not the one it is sending).
    size_t queuedCommands() {
        std::lock_guard<std::mutex> queueGuard(_queueLock);
        return _queue.size();
    }
    VarnelRemoteClient* client() const { return _client; }
    bool isDiscoveryRunning() const { return _discovery.isRunning(); }
    // Runs on the status thread when a reconnect is about to declare the
    // camera stream on the new session, with the camera switches held.
    void setRawDataRestoreHookForTest(std::function<void()> hook);

private:
    struct Handles {
        std::shared_ptr<ConnectionBlob> session;
        std::shared_ptr<RemoteDataFetcher> fetcher;
    };
    void _disconnect();
    Handles _handles();
    void _setHandles(std::shared_ptr<ConnectionBlob> session, std::shared_ptr<RemoteDataFetcher> fetcher);
    void _dropConnection();
    void _workerProc();
    // One command on the worker: withdrawn, or sent and answered (its reply
    // awaited unless the controller stops); the device sessions it opens or
    // ends go into or out of the ledger as its answer comes.
    void _send(AsyncCommandNode& node);
    // A begin's turn: the ends queued at the front (a late begin's, the
    // state file's) go out first, and are answered, so that the device is
    // not busy with their sessions. Returns how many went.
    size_t _sendQueuedEndsFirst();
    // The device refused a begin as busy: the state file is looked at again
    // and the sessions of copies that have ended since, on this device, are
    // ended (within the begin's wait, extended for that). True when an end
    // went and the begin may go once more (`stop` not meanwhile).
    bool _endWhatKeepsTheDeviceBusy(AsyncCommandNode& node, const std::function<bool()>& stop);
    // Sends these at once and awaits them all.
    void _sendTogether(std::vector<AsyncCommandNode>& nodes);
    // A begin answered after nobody waited for it, on the link it went on
    // (LingeringBegins): its session enters the ledger and is ended there.
    void _endLateBegin(const LingeringBegins::Begin& begin, std::shared_ptr<AsyncCommandResp> answer,
                       const LingeringBegins::Cut& cut);
    // Answers the queued commands with `code` (`linkWent`: the link went
    // under them); with keepSendOnStop those that must still reach the
    // device stay queued. Under the queue lock.
    void _answerQueuedLocked(int32_t code, bool keepSendOnStop, bool linkWent = false);
    // The ledger's end of a device session, queued ahead of everything else
    // while the link is up; owed to the next link otherwise. Under the queue lock.
    void _queueEndLocked(SessionLedger::End end);
    // The owed ends of the device at `_endpoints`, queued first. Under the queue lock.
    void _queueOwedLocked();
    // The same while a link is up and the controller not stopping: an end
    // owed to the device connected now goes out at once. Under the queue lock.
    void _queueOwedIfUpLocked();
    // `id`'s end is owed: to the device connected now at once, else to the
    // next link to its device.
    void _owe(SessionLedger::Id id);
    // On the ledger's writer, at each of its looks: of the sessions that
    // copies of the program which have ended left in the state file, those
    // of the device connected now become this ledger's, their ends queued
    // at once, and the file is to name this copy as their holder; the rest
    // stay for a copy that reaches their device.
    void _takeOver(std::vector<OpenSession> sessions);
    // Brings the place of every queued command up to date (QueuePlace).
    // Under the queue lock.
    void _placeQueuedLocked();
    // The device at the other end of `session`: its id, and the address it
    // was reached at.
    SessionDevice _deviceOf(const ConnectionBlob* session);
    // The device answered a ledger entry's end: the entry goes (the state
    // file follows on the ledger's writer), and whoever waits for that
    // answer (an end whose link went before it) gets it.
    void _sessionEnded(SessionLedger::Id id, const std::shared_ptr<AsyncCommandResp>& answer);
    void _statusProc();
    void _statusPass();
    // Reconnecting, all on the status thread.
    void _watchSession(const std::shared_ptr<ConnectionBlob>& session);
    void _onSessionEnded(uint64_t generation, const std::string& why);
    void _onLinkLost();
    bool _reconnectOnce();
    void _declareRawData(ConnectionBlob& session);
    void _setLastError(std::string error, ConnectFailure kind = ConnectFailure::None);

    VarnelRemoteClient* const _client;
    DataProviderInner* const _provider;
    std::atomic<bool> _connected{false};
    std::atomic<bool> _connecting{false};  // a connect() runs
    std::atomic<bool> _running{false};
    std::atomic<bool> _stopping{false};  // a disconnect is under way: only what must reach the device goes
    std::atomic<bool> _mapFetchEnabled{false};
    std::atomic<bool> _lidarFrameFetchEnabled{true};
    std::atomic<bool> _rawDataSubscribed{false};  // while reconnecting: wanted again afterwards
    std::atomic<bool> _linkLost{false};           // the session ended by itself; reconnecting
    std::atomic<bool> _lossUnseen{false};         // set by the session's end, taken by the status thread
    std::atomic<uint64_t> _generation{0};         // of the session being watched
    // The losses and reconnects counted so far, read as one snapshot, so that
    // a reader never sees a reconnect without the loss it followed. Guarded
    // by _linkCountLock (a leaf).
    LinkEvents _linkCounts;
    std::mutex _linkCountLock;
    std::mutex _errorLock;
    std::string _lastError;  // guarded by _errorLock
    ConnectFailure _lastFailure = ConnectFailure::None;  // guarded by _errorLock
    // The session of a reconnect attempt in progress, so that a disconnect
    // can end the attempt at once. Guarded by _candidateLock (a leaf).
    std::shared_ptr<ConnectionBlob> _candidate;
    std::mutex _candidateLock;

    std::thread _worker;
    std::thread _status;
    std::mutex _workerJoinLock;  // guards _worker against a concurrent join
    // Serialises connect and disconnect as a whole, so that a disconnect on
    // one thread cannot tear down half of a connect running on another. The
    // worker, status and callback threads never take it.
    std::mutex _lifecycleLock;

    std::shared_ptr<ConnectionBlob> _session;      // guarded by _handleLock
    std::shared_ptr<RemoteDataFetcher> _fetcher;  // guarded by _handleLock
    std::mutex _handleLock;
    std::vector<ServerEndpoint> _endpoints;       // guarded by _handleLock
    std::mutex _highRateLock;  // serialises the high-rate switch
    std::mutex _rawDataLock;   // serialises the camera stream switches
    std::function<void()> _rawDataRestoreHookForTest;  // guarded by _rawDataLock
    std::shared_ptr<StreamingMapStorageRemoteControllerImpl> _storage;

    DiscoveryLoop _discovery;
    const bool _discoveryEnabled;

    std::recursive_mutex _connectionLock;

    std::mutex _queueLock;
    std::condition_variable _queueWake;   // the worker: a command or the end
    std::condition_variable _statusWake;  // the status thread: the end
    std::deque<AsyncCommandNode> _queue;
    // What the worker is sending: a command, or this many ends of device map
    // sessions together; when their wait is over at the latest. Guarded by _queueLock.
    struct InFlight {
        uint32_t ends = 0;
        std::chrono::steady_clock::time_point until;
    };
    std::optional<InFlight> _inFlight;
    // The look at the state file said which sessions there are kept for other
    // devices at this link's address. Guarded by _queueLock.
    bool _keptForOthersSaid = false;
    // When the last disconnect began (steady clock): the ledger's own ends
    // are awaited as long as a session's end would be.
    std::atomic<int64_t> _stopAtNs{0};

    SessionLedger _ledger;
    // Who learns the answer to an end that may come on a later link, by
    // ledger entry (CommandOptions::onLateAnswer). Guarded by _endListenersLock (a leaf).
    std::map<SessionLedger::Id, std::function<void(std::shared_ptr<AsyncCommandResp>)>> _endListeners;
    std::mutex _endListenersLock;
    // The state file's reader and writer, from keepOpenSessionsIn to the quit.
    LedgerWriter _writer{_ledger};
    // Last: its threads use the ledger and the file above until they are joined.
    LingeringBegins _lingering{[this](const LingeringBegins::Begin& begin, std::shared_ptr<AsyncCommandResp> answer,
                                      const LingeringBegins::Cut& cut) { _endLateBegin(begin, std::move(answer), cut); }};
};

}  // namespace qz::varnelcore::tools::remote

#pragma once
// The controller: one connection at a time, the command worker and status
// threads while connected, the discovery thread for the object's whole life.
//
// Threads: the caller of connect (UI thread or a pool task), the command
// worker ("vr-cmd-worker"), the status thread ("vr-status", a pass every
// 100 ms: status poll, map fetch, joining a finished storage session), the
// discovery thread ("vr-discovery", off with VARNEL_SCOUTING=off), the
// ledger writer ("vr-ledger", with a state file), the Zenoh callback
// threads, and one "vr-linger" thread for each link kept for a late
// begin's answer (LingeringBegins.h).
//
// Lock order: connection lock (recursive, held across a whole connect), then
// the command queue lock, the storage controller's locks, the data provider's
// lock; the high-rate lock or the raw-data lock, then the handle lock (a leaf
// that guards only the session and fetcher pointers and the endpoint list).
// The session ledger's lock, the ledger writer's lock and the holder lock are leaves too; the
// open-sessions file lock, held across a write of the state file, is taken
// before the ledger's and under no other.
//
// Device map sessions: the ledger (SessionLedger.h) holds each ticket from
// the begin's reply, taken on the worker, until the device answers its end.
// Ends the device did not answer before their link went (a link loss, a
// disconnect) are queued first on the next link to the same device, known
// by the Zenoh id it gives in the handshake, not by its address: the
// reconnect, or a later connect. The state file given to keepOpenSessionsIn
// follows the ledger: a ticket is in it before its begin's caller sees it,
// and leaves it as its end is answered (an answer after the end's wait: soon
// after, on the ledger writer), so a killed program leaves its open
// sessions to the next start. Another copy of the program sharing the file
// leaves a running copy's sessions alone: it takes over (and ends) only
// those of copies that have ended, at its start and at each connect
// (SessionHolder.h). A begin still out when the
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
#include "remote/controller/LingeringBegins.h"
#include "remote/controller/SessionHolder.h"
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
    // How long the start waits for the state file's lock to take back what
    // killed writes left beside it (only when there is something): another
    // copy holds it for one write; failing that, the next start does it.
    static constexpr std::chrono::milliseconds kInterruptedWriteLockWait{500};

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

    LinkEvents linkEvents() override { return {_lostCount.load(), _restoredCount.load()}; }
    bool isReconnecting() override { return _linkLost.load(); }
    bool isConnecting() override { return _connecting.load(); }
    std::string lastConnectionError() override;
    ConnectFailure lastConnectFailure() override;
    bool isDiscoveryEnabled() override { return _discoveryEnabled; }
    void keepOpenSessionsIn(const std::filesystem::path& file) override;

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
    // `alone`: not one of several ends sent together, whose answers leave
    // the state file on the ledger writer, in one write or few, so that
    // they do not hold what follows them once for each.
    void _send(AsyncCommandNode& node, bool alone);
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
    // Brings the place of every queued command up to date (QueuePlace).
    // Under the queue lock.
    void _placeQueuedLocked();
    // The device at the other end of `session`: its id, and the address it
    // was reached at.
    SessionDevice _deviceOf(const ConnectionBlob* session);
    // The device answered a ledger entry's end: the entry goes, and whoever
    // waits for that answer (an end whose link went before it) gets it.
    // `now`: the state file is written on this thread, else soon on the
    // ledger writer (a link's reader thread, ends sent together).
    void _sessionEnded(SessionLedger::Id id, const std::shared_ptr<AsyncCommandResp>& answer, bool now);
    // Brings the ledger's changes to the state file: at once (a begin's
    // ticket, on the worker), or soon, on the ledger writer ("vr-ledger").
    void _keepLedger();
    void _keepLedgerSoon();
    // The sessions of the state file that copies of the program which have
    // ended left there (SessionHolder.h) become this ledger's, owed to their
    // devices; the file learns the new holder through the ledger's writes.
    // Reads the file without its lock. How many it took.
    size_t _takeOverEndedCopies(bool atStart);
    void _ledgerWriterProc();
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
    std::atomic<uint64_t> _lostCount{0};
    std::atomic<uint64_t> _restoredCount{0};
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
    // When the last disconnect began (steady clock): the ledger's own ends
    // are awaited as long as a session's end would be.
    std::atomic<int64_t> _stopAtNs{0};

    SessionLedger _ledger;
    // Who learns the answer to an end that may come on a later link, by
    // ledger entry (CommandOptions::onLateAnswer). Guarded by _endListenersLock (a leaf).
    std::map<SessionLedger::Id, std::function<void(std::shared_ptr<AsyncCommandResp>)>> _endListeners;
    std::mutex _endListenersLock;
    std::filesystem::path _openSessionsFile;  // guarded by _openSessionsFileLock; empty: none
    std::mutex _openSessionsFileLock;         // a leaf; also serialises writing the file
    // This copy as the holder of its sessions in the state file: its file
    // and token, for the connects' look at the file, which never waits for
    // a write. Set once with the file. Guarded by _holderLock (a leaf).
    std::filesystem::path _holderFile;
    std::shared_ptr<SessionHolder> _holder;
    std::mutex _holderLock;
    std::thread _ledgerWriter;                // from keepOpenSessionsIn to the quit
    std::mutex _ledgerWriterLock;             // a leaf: guards the two flags
    std::condition_variable _ledgerWriterWake;
    bool _ledgerWriteDue = false;
    bool _ledgerWriterStop = false;
    // Last: its threads use the ledger and the file above until they are joined.
    LingeringBegins _lingering{[this](const LingeringBegins::Begin& begin, std::shared_ptr<AsyncCommandResp> answer,
                                      const LingeringBegins::Cut& cut) { _endLateBegin(begin, std::move(answer), cut); }};
};

}  // namespace qz::varnelcore::tools::remote

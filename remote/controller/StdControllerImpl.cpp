#include "remote/controller/StdControllerImpl.h"

#include "remote/connection/ConnectionBlob.h"
#include "remote/controller/DeviceCommand.h"
#include "remote/controller/SessionLedgerFile.h"
#include "remote/controller/ThreadName.h"
#include "remote/fetcher/RemoteDataFetcher.h"
#include "remote/protocol/StereoImageDecoder.h"
#include "remote/provider/DataProviderInner.h"
#include "storage/SessionReport.h"
#include "platform/UserNotice.h"
#include "zenoh/Scouting.h"
#include "norg/core/log/LogSource.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace qz::varnelcore::tools::remote {

using slam::event::remote::RemoteImageMsgPayload;

namespace {
norg::system::util::LogSource s_log("qz.varnelcore.controller.sessions");
constexpr const char* kStereoCam = "input/stereo_cam";
constexpr const char* kRawImu = "input/raw_imu";
constexpr const char* kLidarScan = "input/lidar_scan_data";
constexpr uint32_t kDisconnectedHook = 0x80000000;

// How long a command may take once it went out.
std::chrono::milliseconds replyWaitOf(const AsyncCommandNode& node) {
    return node.options.replyWait.count() > 0 ? node.options.replyWait : commandWaitOf(node.commandId);
}

// The one place a command's deadline is decided: as the worker takes it.
std::chrono::steady_clock::time_point take(AsyncCommandNode& node) {
    node.deadline = std::chrono::steady_clock::now() + replyWaitOf(node);
    return node.deadline;
}

// Device discovery runs unless VARNEL_SCOUTING switches it off; a value it
// cannot hold is said.
bool discoveryWanted() {
    const char* value = std::getenv(zenoh::kScoutingVariable);
    if (value && !zenoh::isScoutingSetting(value))
        platform::tellRefusedSetting(zenoh::kScoutingVariable, value, "is none of off, 0, false, on, 1, true",
                                     "device discovery stays on");
    return !zenoh::scoutingDisabled();
}

// The ends kept for other devices than the one that answers at their
// address now: one line, however many.
void sayKeptForOthers(const std::vector<SessionDevice>& others, const SessionDevice& device) {
    if (others.empty()) return;
    s_log.info("keeping %zu map session end%s for other devices (%s): %s answers there now", others.size(),
               others.size() == 1 ? "" : "s", describeDevices(others).c_str(), describeDevice(device).c_str());
}

}  // namespace

StdControllerImpl::StdControllerImpl(VarnelRemoteClient* client, DataProviderInner* dataProvider)
    : _client(client),
      _provider(dataProvider),
      _storage(std::make_shared<StreamingMapStorageRemoteControllerImpl>(this)),
      _discovery([this](DiscoveredServers& out) {
          return ConnectionBlob::DiscoverServers(out, [this] { return _discovery.stopRequested(); });
      }),
      _discoveryEnabled(discoveryWanted()) {
    _storage->setSessionBody(StreamingMapStorageRemoteControllerImpl::deviceSessionBody());
    // Scouting sends multicast; where it is switched off the thread is not started at all.
    if (_discoveryEnabled) _discovery.start();
}

StdControllerImpl::~StdControllerImpl() {
    _discovery.requestStop();  // wakes its pause at once
    disconnect();
    _setHandles(nullptr, nullptr);
    _discovery.stop();  // waits for a scouting pass under way (at most its 1000 ms)
    // Begins still unanswered when the controller stopped keep their links
    // a while longer: a session a late answer opens is ended, or owed in the file.
    _lingering.finish(kQuitLinger);
    {
        // Nothing posted during the tear-down stays unanswered.
        std::lock_guard<std::mutex> queueGuard(_queueLock);
        _answerQueuedLocked(command_result::kCancelled, false);
    }
    _storage.reset();
    // A quit: the ledger's writer brings what is left to the state file, where
    // the device sessions still open wait for the next start or another
    // copy; a lock another copy holds or a slow disk is waited for
    // kQuitWriteWait at most, and what the file may lack is said. This
    // copy's hold on its sessions ends after that write.
    if (const auto left = _writer.finish(kQuitWriteWait); !left.empty()) {
        const std::string text = left.words();
        platform::tellUser(text, text);  // each quit says its own
    }
}

void StdControllerImpl::keepOpenSessionsIn(const std::filesystem::path& file) {
    // One file for the controller's life, read and written on the ledger's
    // writer: the caller (the program's start) waits for neither.
    if (file.empty() || !_writer.start(file, [this](std::vector<OpenSession> s) { _takeOver(std::move(s)); })) return;
    _writer.handOver();  // sessions opened before the file was named
}

void StdControllerImpl::_takeOver(std::vector<OpenSession> sessions) {
    std::vector<OpenSession> taken;
    {
        std::lock_guard<std::mutex> queueGuard(_queueLock);
        // Only what this copy can end now: the sessions of the device it is
        // connected to. Those of other devices stay in the file, under their
        // ended holder, for a copy that reaches their device.
        if (!_running || _stopping || _linkLost) return;
        const SessionDevice device = _deviceOf(_handles().session.get());
        std::vector<SessionDevice> others;
        for (const OpenSession& s : sessions)
            if (!s.device.reachedBy(device) && s.device.host == device.host && s.device.port == device.port)
                others.push_back(s.device);
        // One line a link: the connect's look and a later one find the same.
        if (!_keptForOthersSaid) sayKeptForOthers(others, device);
        _keptForOthersSaid = _keptForOthersSaid || !others.empty();
        std::erase_if(sessions, [&device](const OpenSession& s) { return !s.device.reachedBy(device); });
        taken = _ledger.takeOver(sessions);
        _queueOwedIfUpLocked();
    }
    _queueWake.notify_one();
    // Each run names them: a device that never comes back keeps its
    // sessions in the file until newer ones push them out.
    for (const OpenSession& s : taken)
        s_log.info("a map session that a copy of the program which has ended left open on %s is ended at the next "
                   "link to that device",
                   describeDevice(s.device).c_str());
    // The file is to name this copy as their holder.
    if (!taken.empty()) _writer.handOver();
}

StdControllerImpl::Handles StdControllerImpl::_handles() {
    std::lock_guard<std::mutex> guard(_handleLock);
    return {_session, _fetcher};
}

void StdControllerImpl::_setHandles(std::shared_ptr<ConnectionBlob> session, std::shared_ptr<RemoteDataFetcher> fetcher) {
    Handles gone;
    {
        std::lock_guard<std::mutex> guard(_handleLock);
        gone.fetcher = std::exchange(_fetcher, std::move(fetcher));
        gone.session = std::exchange(_session, std::move(session));
    }
    // The fetcher goes before the session; both outside the leaf lock.
    gone.fetcher.reset();
    gone.session.reset();
}

// Withdraws every subscription and drops the fetcher and the session, so no
// callback reaches a half-built or released fetcher.
void StdControllerImpl::_dropConnection() {
    ++_generation;  // the end of the session we drop is nobody's news
    auto [session, fetcher] = _handles();
    _setHandles(nullptr, nullptr);
    fetcher.reset();
    if (session) {
        session->setEndHandler(nullptr);
        session->unsubscribeAll();
    }
    {
        // Under the switches' lock: a camera switch racing the disconnect
        // must not set the flag again after it was cleared here.
        std::lock_guard<std::mutex> rawData(_rawDataLock);
        _rawDataSubscribed = false;
    }
    _linkLost = false;
    _lossUnseen = false;
}

bool StdControllerImpl::connect(const std::vector<ServerEndpoint>& endpoints) {
    return connectUnlessCancelled(endpoints, {});
}

bool StdControllerImpl::connectUnlessCancelled(const std::vector<ServerEndpoint>& endpoints,
                                               const CancelCheck& cancelled) {
    const auto gaveUp = [&cancelled] { return cancelled && cancelled(); };
    std::lock_guard<std::mutex> lifecycle(_lifecycleLock);
    _connecting = true;
    struct ConnectingUntilReturn {
        std::atomic<bool>& flag;
        ~ConnectingUntilReturn() { flag = false; }
    } connecting{_connecting};
    if (gaveUp()) {
        _setLastError("the connect was cancelled");
        return false;
    }
    // Also ends reconnect attempts to the previous device.
    if (_connected || _running || _linkLost) _disconnect();
    // Held across the whole connect, calibration query included. Released
    // before a failed connect is torn down, so that the tear-down's joins
    // never wait for a thread that waits for this lock.
    std::unique_lock<std::recursive_mutex> guard(_connectionLock);

    std::shared_ptr<ConnectionBlob> session;
    std::string error;
    ConnectFailure failure = ConnectFailure::Rejected;
    try {
        // The TCP connect and the handshake end at a cancel too, not only the
        // calibration wait: a quit never waits for a silent device.
        session = ConnectionBlob::create(endpoints, &error, ConnectionBlob::kConnectTimeout, &failure, cancelled);
    } catch (const std::exception& e) {
        error = e.what();
        session = nullptr;
    }
    if (!session) {
        if (gaveUp()) _setLastError("the connect was cancelled");
        else _setLastError(std::move(error), failure);
        return false;
    }
    try {
        _setHandles(session, nullptr);
        auto fetcher = std::make_shared<RemoteDataFetcher>(*_provider, session, linkEvents().lost);
        fetcher->setStopCheck([this] { return !_running.load(); });
        _setHandles(session, fetcher);
        _storage->attachConnection(session);
        {
            std::lock_guard<std::mutex> handleGuard(_handleLock);
            _endpoints = endpoints;
        }
        {
            // Running before connected: from the moment posts are accepted
            // they are queued for the worker, not refused.
            std::lock_guard<std::mutex> queueGuard(_queueLock);
            _running = true;
            _stopping = false;
            _keptForOthersSaid = false;
            // Sessions a disconnect or a quit left open on this device are
            // ended before any other command goes.
            _queueOwedLocked();
        }
        // Those that copies which have ended left in the state file for this
        // device go out at once once the ledger's writer has found them; a
        // begin waits for that look, nothing here does.
        _writer.lookAgain();
        _connected = true;
    } catch (...) {
        // Every subscription goes with the fetcher and the session, so no
        // callback reaches a half-built fetcher.
        _setLastError("the device refused a subscription", ConnectFailure::Rejected);
        guard.unlock();
        _disconnect();
        return false;
    }

    _provider->reset();

    bool calibrated = false;
    try {
        calibrated = _handles().fetcher->onInitialFetch(cancelled);
    } catch (...) {
        calibrated = false;
    }
    if (!calibrated) {
        if (gaveUp()) _setLastError("the connect was cancelled");
        else _setLastError("the device did not answer the calibration query", ConnectFailure::TimedOut);
        guard.unlock();
        _disconnect();
        return false;
    }
    _setLastError({});
    std::lock_guard<std::mutex> joinGuard(_workerJoinLock);
    _worker = std::thread([this] { _workerProc(); });
    // Watched only now: a session lost during the connect fails the connect instead.
    _watchSession(session);
    return true;
}

void StdControllerImpl::cancelPendingCommands() {
    // The queue lock alone: a right click on the UI thread cancels at once,
    // also while a connect holds the connection lock.
    std::lock_guard<std::mutex> queueGuard(_queueLock);
    _answerQueuedLocked(command_result::kCancelled, true);
}

void StdControllerImpl::_answerQueuedLocked(int32_t code, bool keepSendOnStop, bool linkWent) {
    std::deque<AsyncCommandNode> kept;
    for (auto& node : _queue) {
        if (keepSendOnStop && node.options.sendOnStop) kept.push_back(std::move(node));
        else node.answer(code, linkWent);
    }
    _queue.swap(kept);
}

SessionDevice StdControllerImpl::_deviceOf(const ConnectionBlob* session) {
    SessionDevice device;
    if (session) device.id = session->peerId();
    std::lock_guard<std::mutex> guard(_handleLock);
    if (!_endpoints.empty()) {
        device.host = _endpoints.front().host;
        device.port = _endpoints.front().port;
    }
    return device;
}

void StdControllerImpl::_queueEndLocked(SessionLedger::End end) {
    // Queued while the link is up, also during a disconnect: the worker
    // sends what must reach the device before it ends.
    if (_linkLost) {
        _ledger.owe(end.id);
        return;
    }
    using Session = StreamingMapStorageRemoteControllerImpl;
    AsyncCommandNode node;
    node.commandId = Session::kEndSession;
    node.parameters = std::move(end.beginReply);
    node.options.sendOnStop = true;
    node.options.endsSession = end.id;
    // Awaited as long as a session's own end: a device that takes its time
    // to end a session refuses the next begin as busy until it has.
    node.options.replyWait = _storage->commandWait();
    // After a disconnect began its reply is awaited as a session's own end's is.
    using Clock = std::chrono::steady_clock;
    auto sentAtNs = std::make_shared<std::atomic<int64_t>>(0);
    node.options.onSent = [sentAtNs](Clock::time_point) { *sentAtNs = Clock::now().time_since_epoch().count(); };
    node.options.givenUp = [this, sentAtNs](bool stopping) {
        if (!stopping) return false;
        const auto at = [](int64_t ns) { return Clock::time_point(Clock::duration(ns)); };
        const auto stopAt = at(_stopAtNs.load());
        const auto giveUpAt = std::min(std::max(stopAt, at(sentAtNs->load())) + Session::kStopReplyWait,
                                       stopAt + Session::kStopQueueWait);
        return Clock::now() >= giveUpAt;
    };
    _ledger.ending(end.id);
    _queue.push_front(std::move(node));
    _placeQueuedLocked();
}

void StdControllerImpl::_queueOwedLocked() {
    const SessionDevice device = _deviceOf(_handles().session.get());
    // Another device answers at this address (devices swapped, or one that
    // restarted with a new id and lost its sessions with the restart):
    // theirs stay kept for their own device.
    sayKeptForOthers(_ledger.owedToOthersAt(device), device);
    auto ends = _ledger.takeOwed(device);
    // Each goes to the front: the oldest ends up first.
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) _queueEndLocked(std::move(*it));
}

void StdControllerImpl::_queueOwedIfUpLocked() {
    if (_running && !_stopping && !_linkLost) _queueOwedLocked();
}

void StdControllerImpl::_owe(SessionLedger::Id id) {
    {
        std::lock_guard<std::mutex> queueGuard(_queueLock);
        _ledger.owe(id);
        _queueOwedIfUpLocked();
    }
    _queueWake.notify_one();
}

void StdControllerImpl::_sessionEnded(SessionLedger::Id id, const std::shared_ptr<AsyncCommandResp>& answer) {
    std::function<void(std::shared_ptr<AsyncCommandResp>)> listener;
    {
        std::lock_guard<std::mutex> guard(_endListenersLock);
        if (auto it = _endListeners.find(id); it != _endListeners.end()) {
            listener = std::move(it->second);
            _endListeners.erase(it);
        }
    }
    // A session of an older state file (no id) went to the first device at
    // its address; if that one refuses it, another device there may have
    // begun it: the log says which one refused it, as the entry goes.
    if (answer && answer->resultCode != 0)
        if (const auto device = _ledger.idTakenAtAddress(id))
            s_log.warn("a map session kept without a device id for %s:%u is no longer kept: %s refused its end",
                       device->host.c_str(), unsigned(device->port), describeDevice(*device).c_str());
    // The state file loses it too, on the ledger's writer, which has it
    // before the end's caller hears of it (a save awaits the write). Until
    // it is written a kill leaves a stale line, which costs an end the
    // device refuses at the next start.
    if (_ledger.answered(id)) _writer.handOver();
    if (listener) listener(answer);
}

void StdControllerImpl::disconnect() {
    std::lock_guard<std::mutex> lifecycle(_lifecycleLock);
    _disconnect();
}

void StdControllerImpl::_disconnect() {
    // First the controller stops: what is queued is cancelled but for what
    // must still reach the device, and the command in flight is no longer
    // awaited unless its caller still wants the reply. The worker goes on, so
    // that a map session under way ends the device's session and hears its
    // verdict, within the session's own short waits. The session learns the
    // cause first: a begin cancelled in the queue reads as the disconnect.
    // What the device did not answer by the time the link closes stays in the ledger.
    _storage->noteStopCause(StopCause::Disconnect);
    {
        std::lock_guard<std::mutex> queueGuard(_queueLock);
        _stopAtNs = std::chrono::steady_clock::now().time_since_epoch().count();
        _stopping = true;
        _answerQueuedLocked(command_result::kCancelled, true);
    }
    _queueWake.notify_all();
    _storage->detachConnection(StopCause::Disconnect);
    {
        std::lock_guard<std::mutex> queueGuard(_queueLock);
        _running = false;
    }
    _queueWake.notify_all();
    _statusWake.notify_all();
    {
        // A reconnect attempt waiting for the device ends now.
        std::lock_guard<std::mutex> guard(_candidateLock);
        if (_candidate) _candidate->close();
    }
    stopRawDataSubscription();
    {
        std::lock_guard<std::mutex> joinGuard(_workerJoinLock);
        if (_worker.joinable()) _worker.join();
    }
    // Nothing can be sent any more: whatever is still queued is answered,
    // and the ends the device did not answer are owed to the next link to it.
    {
        std::lock_guard<std::mutex> queueGuard(_queueLock);
        _answerQueuedLocked(command_result::kCancelled, false);
        _ledger.linkClosed();
    }

    std::lock_guard<std::recursive_mutex> guard(_connectionLock);
    _dropConnection();
    {
        std::lock_guard<std::mutex> handleGuard(_handleLock);
        _endpoints.clear();
    }
    notifyHook(kDisconnectedHook, 0);
    _connected = false;
}

std::optional<std::vector<ServerEndpoint>> StdControllerImpl::getConnectedEndpoints() {
    if (!_connected) return std::nullopt;
    std::lock_guard<std::mutex> guard(_handleLock);
    // A disconnect may have cleared the list since the flag was read.
    if (!_connected || _endpoints.empty()) return std::nullopt;
    return _endpoints;
}

void StdControllerImpl::setHighRateEventsDisabled(bool disabled) {
    if (!_connected) return;
    std::lock_guard<std::mutex> guard(_highRateLock);
    auto [session, fetcher] = _handles();
    if (!session || !fetcher) return;
    if (disabled) {
        session->unsubscribe(kRawImu);
        session->unsubscribe(kLidarScan);
        fetcher->setHighRateEventsDropped(true);
        return;
    }
    // Declared again only when they were dropped: a second declaration would
    // deliver every IMU sample and scan twice.
    if (!fetcher->isHighRateEventsDropped()) return;
    bool declared = false;
    try {
        declared = fetcher->registerHighRateEvents();
    } catch (...) {
        declared = false;
    }
    if (declared) {
        fetcher->setHighRateEventsDropped(false);
    } else {
        // Half declared is worse than none: a later call starts from a clean state.
        session->unsubscribe(kRawImu);
        session->unsubscribe(kLidarScan);
    }
}

void StdControllerImpl::startRawDataSubscription() {
    if (!_connected || _rawDataSubscribed) return;
    std::lock_guard<std::mutex> guard(_rawDataLock);
    if (_rawDataSubscribed) return;
    auto session = _handles().session;
    if (!session) return;
    _declareRawData(*session);
    _rawDataSubscribed = true;
}

void StdControllerImpl::_declareRawData(ConnectionBlob& session) {
    DataProviderInner* provider = _provider;
    session.registerSubscriber<RemoteImageMsgPayload>(
        kStereoCam, [provider](const RemoteMessage<RemoteImageMsgPayload>& msg, uint64_t bodySize) {
            cv::Mat left, right;
            if (!slam::event::remote::decodeStereoImages(msg.body(), bodySize, left, right)) return;
            provider->putStereoImages(msg.timestamp(), left, right);
        });
}

void StdControllerImpl::setRawDataRestoreHookForTest(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(_rawDataLock);
    _rawDataRestoreHookForTest = std::move(hook);
}

void StdControllerImpl::stopRawDataSubscription() {
    // While reconnecting only the wish is cleared: nothing is declared again.
    if (!_connected && !_linkLost) return;
    std::lock_guard<std::mutex> guard(_rawDataLock);
    if (auto session = _handles().session) session->unsubscribe(kStereoCam);
    _rawDataSubscribed = false;
}

std::future<std::shared_ptr<AsyncCommandResp>> StdControllerImpl::postAsyncCommand(uint64_t commandId,
                                                                                   const std::vector<uint8_t>* parameters) {
    return postAsyncCommandWith(commandId, parameters, {});
}

std::future<std::shared_ptr<AsyncCommandResp>> StdControllerImpl::postAsyncCommandWith(
    uint64_t commandId, const std::vector<uint8_t>* parameters, CommandOptions options) {
    if (options.endsSession && options.onLateAnswer) {
        // Its answer may come on a later link to its device: it is told then too.
        std::lock_guard<std::mutex> guard(_endListenersLock);
        _endListeners[options.endsSession] = options.onLateAnswer;
    }
    if (!_connected) {
        // An end that cannot go now waits for the next link to its device.
        if (options.endsSession) _ledger.owe(options.endsSession);
        return readyCommandResult(commandId, command_result::kNotConnected, options.endsSession && _linkLost.load());
    }
    if (_stopping && !options.sendOnStop) return readyCommandResult(commandId, command_result::kCancelled);
    AsyncCommandNode node;
    node.commandId = commandId;
    if (parameters) node.parameters = *parameters;
    node.options = std::move(options);
    auto future = node.promise.get_future();
    {
        // Checked under the queue lock: once disconnect cleared the flag, no
        // command can be queued behind the worker's back and left unanswered.
        // A link lost since the flag was read has answered the queue already.
        std::lock_guard<std::mutex> queueGuard(_queueLock);
        if (!_running || _linkLost) {
            if (node.options.endsSession) _ledger.owe(node.options.endsSession);
            node.answer(command_result::kNotConnected, _linkLost);
            return future;
        }
        if (node.options.endsSession) _ledger.ending(node.options.endsSession);
        _queue.push_back(std::move(node));
        _placeQueuedLocked();
    }
    _queueWake.notify_one();
    return future;
}

void StdControllerImpl::_placeQueuedLocked() {
    using Clock = std::chrono::steady_clock;
    // What is in flight holds the worker until its wait is over at the
    // latest; each queued command after it as long as its own wait and a
    // grace, and ends next to each other, which go out together, as long as
    // the longest of them.
    auto outBy = Clock::now();
    uint32_t ends = 0, others = 0;
    if (_inFlight) {
        outBy = std::max(outBy, _inFlight->until);
        (_inFlight->ends > 0 ? ends : others) += std::max<uint32_t>(_inFlight->ends, 1);
    }
    auto runFrom = outBy;
    bool afterEnd = false;
    for (const auto& node : _queue) {
        if (const auto& place = node.options.place) {
            place->endsAhead = ends;
            place->commandsAhead = others;
            place->outByNs = outBy.time_since_epoch().count();
        }
        const bool end = node.options.endsSession != 0;
        (end ? ends : others) += 1;
        const auto held = replyWaitOf(node) + ConnectionBlob::kQueryGrace;
        if (end && afterEnd) {
            outBy = std::max(outBy, runFrom + held);
        } else {
            runFrom = outBy;
            outBy += held;
        }
        afterEnd = end;
    }
}

size_t StdControllerImpl::_sendQueuedEndsFirst() {
    std::vector<AsyncCommandNode> ends;
    {
        std::lock_guard<std::mutex> queueGuard(_queueLock);
        while (!_queue.empty() && _queue.front().options.endsSession) {
            ends.push_back(std::move(_queue.front()));
            _queue.pop_front();
            take(ends.back());
        }
        if (!ends.empty()) _placeQueuedLocked();
    }
    if (!ends.empty()) _sendTogether(ends);
    return ends.size();
}

bool StdControllerImpl::_endWhatKeepsTheDeviceBusy(AsyncCommandNode& node, const std::function<bool()>& stop) {
    using Clock = std::chrono::steady_clock;
    // Its caller waits on while the look and the ends go out, and the begin
    // once more.
    const auto until = Clock::now() + _storage->commandWait() + replyWaitOf(node) + ConnectionBlob::kQueryGrace;
    if (node.options.onSent) node.options.onSent(until);
    _writer.lookAgain();
    _writer.awaitLooked(until, stop);
    const size_t ends = _sendQueuedEndsFirst();
    if (ends > 0) s_log.info("the device refused a map session as busy: %zu session end%s sent, the begin goes once more",
                             ends, ends == 1 ? "" : "s");
    return ends > 0 && !stop();
}

void StdControllerImpl::_send(AsyncCommandNode& node) {
    const CommandOptions& o = node.options;
    auto session = _handles().session;
    if (o.opensSession && session) {
        const auto stop = [this, &o] { return _stopping.load() || !_running.load() || (o.withdrawn && o.withdrawn()); };
        // The device refuses a begin as busy until its earlier sessions are
        // ended: those copies that have ended left in the state file (found
        // by the ledger's writer's looks, at the start and at this link's
        // connect), and one a begin answered on a link kept for it, ended there or,
        // when that link left it unanswered, here. Its wait starts once it goes.
        _writer.awaitLooked(node.deadline, stop);
        _lingering.waitForDevice(_deviceOf(session.get()), node.deadline, stop);
        _sendQueuedEndsFirst();
        node.deadline = std::max(node.deadline, std::chrono::steady_clock::now() + replyWaitOf(node));
    }
    // An end whose answer came on a link that went as it came is sent no more.
    const bool endedAlready = o.endsSession && !_ledger.has(o.endsSession);
    if (endedAlready || (o.withdrawn && o.withdrawn())) {
        node.answer(command_result::kCancelled);
        return;
    }
    if (o.endsSession && session && !_ledger.reachedBy(o.endsSession, _deviceOf(session.get()))) {
        // Another device answers here now: the end waits for its own device,
        // and this one's refusal never erases it.
        s_log.info("not sending the end of a map session to %s: another device began it",
                   describeDevice(_deviceOf(session.get())).c_str());
        _ledger.owe(o.endsSession);
        node.answer(command_result::kNotConnected, true);
        return;
    }
    if (o.onSent) o.onSent(node.deadline);
    const auto givenUp = [this, &o] {
        const bool stopping = _stopping.load() || !_running.load();
        return o.givenUp ? o.givenUp(stopping) : stopping;
    };
    // An answer after the wait still counts: an end's ends its ledger entry
    // however late it comes, and goes to its caller too, as a command's does.
    LateAnswer late;
    // A begin's answer after its wait (given up at a stop, or just too late)
    // may still open a session: it is kept for the link's keeper.
    std::shared_ptr<LateBeginAnswer> lateBegin;
    if (o.opensSession) {
        lateBegin = std::make_shared<LateBeginAnswer>();
        late = {ConnectionBlob::kQueryGrace,
                [lateBegin](std::shared_ptr<AsyncCommandResp> answer) { lateBegin->put(std::move(answer)); }};
    } else if (o.endsSession)
        late = {kLateEndKeep, [this, id = o.endsSession](std::shared_ptr<AsyncCommandResp> answer) {
                    _sessionEnded(id, answer);
                }};
    else if (o.onLateAnswer)
        late = {kLateAnswerKeep, o.onLateAnswer};
    bool linkWent = false;
    auto answer = sendDeviceCommand(session.get(), node.commandId, node.parameters, replyWaitOf(node), node.deadline,
                                    givenUp, &linkWent, late);
    // A device busy with a session that a copy which has ended since left
    // open on it (a copy killed while this one stayed connected): that
    // session is found, ended, and the begin goes once more.
    if (o.opensSession && answer->deviceAnswered && answer->resultCode == slam::storage::kDeviceBusyCode) {
        const auto stop = [this, &o] { return _stopping.load() || !_running.load() || (o.withdrawn && o.withdrawn()); };
        if (_endWhatKeepsTheDeviceBusy(node, stop)) {
            node.deadline = std::chrono::steady_clock::now() + replyWaitOf(node);
            if (o.onSent) o.onSent(node.deadline);
            answer = sendDeviceCommand(session.get(), node.commandId, node.parameters, replyWaitOf(node),
                                       node.deadline, givenUp, &linkWent, late);
        }
    }
    answer->linkWent = linkWent && !answer->deviceAnswered;
    // Whatever the device answered to an end, an error reply included, its
    // session is over. An end it did not answer stays in the ledger: owed
    // once its link closes.
    const bool answered = answer->deviceAnswered || answer->resultCode == command_result::kErrorReply;
    if (o.endsSession && answered) _sessionEnded(o.endsSession, answer);
    // A ticket enters the ledger as it arrives, before anyone else sees it.
    std::optional<SessionLedger::End> endNow;
    if (o.opensSession) {
        if (answer->deviceAnswered && answer->resultCode == 0 && answer->payload.size() >= kTicketBytes)
            answer->session = _ledger.open(_deviceOf(session.get()), answer->payload, SessionLedger::State::InUse);
        // To the state file before anyone sees it: a session that goes on
        // with it awaits the write before its blocks move, so that a kill
        // from then on leaves it to the next start.
        if (answer->session) _writer.handOver();
        bool taken = true;
        try {
            taken = !o.sessionTaken || o.sessionTaken(*answer);
        } catch (...) {
            taken = false;
        }
        if (!taken && answer->session) endNow = SessionLedger::End{answer->session, answer->payload};
        // Not answered on a link that stays open: kept for a late answer.
        const bool unanswered = !answer->deviceAnswered && answer->resultCode == command_result::kNoReply;
        if (unanswered && !linkWent && session && session->isOpen())
            _lingering.keep({session, _deviceOf(session.get()), node.deadline + ConnectionBlob::kQueryGrace,
                             replyWaitOf(node), lateBegin});
    }
    node.promise.set_value(std::move(answer));
    if (!endNow) return;
    std::lock_guard<std::mutex> queueGuard(_queueLock);
    _queueEndLocked(std::move(*endNow));
}

void StdControllerImpl::_endLateBegin(const LingeringBegins::Begin& begin, std::shared_ptr<AsyncCommandResp> answer,
                                      const LingeringBegins::Cut& cut) {
    if (!answer->deviceAnswered || answer->resultCode != 0 || answer->payload.size() < kTicketBytes) return;
    const SessionLedger::Id id = _ledger.open(begin.device, answer->payload, SessionLedger::State::Ending);
    // To the state file before its end goes out (unless the quit's bound
    // cuts the wait): a kill from then on leaves it to the next start.
    _writer.handOver();
    _writer.awaitTried(cut);
    s_log.info("ending the device session of a begin command answered after it was given up, on its own link");
    bool linkWent = false;
    const auto end = sendDeviceCommand(begin.link.get(), StreamingMapStorageRemoteControllerImpl::kEndSession,
                                       answer->payload, begin.endWait, {}, cut, &linkWent);
    if (end->deviceAnswered || end->resultCode == command_result::kErrorReply) _sessionEnded(id, end);
    else _owe(id);  // on the link to that device now up, else the next (in the state file after a quit)
}

void StdControllerImpl::_sendTogether(std::vector<AsyncCommandNode>& nodes) {
    // Each but the first on a thread of its own; one that cannot be started
    // goes on this thread after the others.
    std::vector<std::thread> threads;
    std::vector<AsyncCommandNode*> here{&nodes.front()};
    for (size_t i = 1; i < nodes.size(); ++i) {
        try {
            threads.emplace_back([this, node = &nodes[i]] { _send(*node); });
        } catch (...) {
            here.push_back(&nodes[i]);
        }
    }
    for (AsyncCommandNode* node : here) _send(*node);
    for (auto& t : threads) t.join();
}

void StdControllerImpl::_workerProc() {
    nameThisThread("vr-cmd-worker");
    _status = std::thread([this] { _statusProc(); });
    using Clock = std::chrono::steady_clock;
    // The next command, or the ends of device map sessions next to each
    // other at the front (the owed ends of a connect): they go out together,
    // so that all of them hold what comes after for one wait.
    const auto next = [this](std::vector<AsyncCommandNode>& nodes) {
        std::unique_lock<std::mutex> queueGuard(_queueLock);
        _inFlight.reset();
        _queueWake.wait(queueGuard, [this] { return !_running || !_queue.empty(); });
        if (!_running || _queue.empty()) return false;
        InFlight inFlight{0, Clock::now()};
        do {
            AsyncCommandNode& node = nodes.emplace_back(std::move(_queue.front()));
            _queue.pop_front();
            inFlight.until = std::max(inFlight.until, take(node) + ConnectionBlob::kQueryGrace);
            if (node.options.endsSession) ++inFlight.ends;
        } while (inFlight.ends > 0 && !_queue.empty() && _queue.front().options.endsSession);
        _inFlight = inFlight;
        _placeQueuedLocked();
        return true;
    };
    for (std::vector<AsyncCommandNode> nodes; next(nodes); nodes.clear()) _sendTogether(nodes);
    // Stopping: what must still reach the device goes out now (replies not
    // awaited), in order, follow-ups included; the rest is cancelled.
    while (true) {
        AsyncCommandNode node;
        {
            std::lock_guard<std::mutex> queueGuard(_queueLock);
            if (_queue.empty()) break;
            node = std::move(_queue.front());
            _queue.pop_front();
        }
        take(node);
        if (node.options.sendOnStop) _send(node);
        else node.answer(command_result::kCancelled);
    }
    _status.join();
    _connected = false;
}

void StdControllerImpl::_statusProc() {
    nameThisThread("vr-status");
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds pause = kReconnectFirstPause;
    Clock::time_point nextAttempt;
    while (true) {
        {
            std::unique_lock<std::mutex> queueGuard(_queueLock);
            const auto wake = _linkLost ? nextAttempt : Clock::now() + kStatusPeriod;
            _statusWake.wait_until(queueGuard, wake, [this] { return !_running || _lossUnseen; });
            if (!_running) return;
        }
        if (_lossUnseen.exchange(false)) {
            _onLinkLost();
            pause = kReconnectFirstPause;
            nextAttempt = Clock::now() + pause;
            continue;
        }
        if (_linkLost) {
            if (Clock::now() < nextAttempt) continue;
            if (_reconnectOnce()) continue;
            pause = std::min(kReconnectMaxPause, pause * 3 / 2);
            nextAttempt = Clock::now() + pause;
            continue;
        }
        if (_connected) _statusPass();
    }
}

std::string StdControllerImpl::lastConnectionError() {
    std::lock_guard<std::mutex> guard(_errorLock);
    return _lastError;
}

Controller::ConnectFailure StdControllerImpl::lastConnectFailure() {
    std::lock_guard<std::mutex> guard(_errorLock);
    return _lastFailure;
}

void StdControllerImpl::_setLastError(std::string error, ConnectFailure kind) {
    std::lock_guard<std::mutex> guard(_errorLock);
    _lastError = std::move(error);
    _lastFailure = kind;
}

void StdControllerImpl::_watchSession(const std::shared_ptr<ConnectionBlob>& session) {
    const uint64_t generation = ++_generation;
    session->setEndHandler([this, generation](const std::string& why) { _onSessionEnded(generation, why); });
}

// On the session's reader thread: only flags, the queue and a wake-up; the
// status thread does the rest. The blob's end handler is cleared (waiting
// for this call) before the controller drops the session, so `this` lives.
void StdControllerImpl::_onSessionEnded(uint64_t generation, const std::string& why) {
    if (generation != _generation.load()) return;  // a session we dropped ourselves
    _setLastError(why);
    {
        std::lock_guard<std::mutex> queueGuard(_queueLock);
        if (!_running) return;  // a disconnect is under way
        _linkLost = true;
        _connected = false;
        // Nothing queued goes to the dead session: commands answer "not
        // connected" as a link that went, and the ends the device did not
        // answer are owed to the reconnect.
        _answerQueuedLocked(command_result::kNotConnected, false, true);
        _ledger.linkClosed();
        _lossUnseen = true;
    }
    _statusWake.notify_all();
}

Controller::LinkEvents StdControllerImpl::linkEvents() {
    std::lock_guard<std::mutex> guard(_linkCountLock);
    return _linkCounts;
}

void StdControllerImpl::_onLinkLost() {
    {
        std::lock_guard<std::mutex> guard(_linkCountLock);
        ++_linkCounts.lost;
    }
    // Nothing polls or holds the dead session: a storage session on it ends,
    // the fetcher and the session go (the raw-data wish is kept).
    _storage->detachConnection(StopCause::LinkLost);
    {
        std::lock_guard<std::recursive_mutex> guard(_connectionLock);
        auto [session, fetcher] = _handles();
        _setHandles(nullptr, nullptr);
        fetcher.reset();
        if (session) session->setEndHandler(nullptr);
    }
    _provider->getListener()->onConnectionLost(lastConnectionError());
}

// One attempt on the status thread, to the endpoints of the lost connection:
// open, declare the subscriptions, read the calibration, declare the raw
// data when it was on, then take the session over and fetch the map again.
// Holds no controller lock while it waits for the device.
bool StdControllerImpl::_reconnectOnce() {
    std::vector<ServerEndpoint> endpoints;
    {
        std::lock_guard<std::mutex> guard(_handleLock);
        endpoints = _endpoints;
    }
    std::string error;
    ConnectFailure failure = ConnectFailure::Rejected;
    std::shared_ptr<ConnectionBlob> session;
    try {
        session = ConnectionBlob::create(endpoints, &error, kReconnectConnectTimeout, &failure,
                                         [this] { return !_running.load(); });
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!session) {
        _setLastError(std::move(error), failure);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(_candidateLock);
        if (!_running) return false;
        _candidate = session;
    }
    std::shared_ptr<RemoteDataFetcher> fetcher;
    bool ready = false;
    try {
        // Its events are of the link after the loss counted last.
        fetcher = std::make_shared<RemoteDataFetcher>(*_provider, session, linkEvents().lost);
        fetcher->setStopCheck([this] { return !_running.load(); });
        ready = fetcher->onInitialFetch();
    } catch (...) {
        ready = false;
    }
    {
        std::lock_guard<std::mutex> guard(_candidateLock);
        _candidate.reset();
    }
    if (!ready) {
        if (_running) _setLastError("the device did not answer the calibration query", ConnectFailure::TimedOut);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(_connectionLock);
        if (!_running) return false;  // disconnected meanwhile: dropped on return
        {
            // The camera switches wait until the new session is in place: a
            // switch before this is seen here, one after it acts on the new
            // session, so the stream is declared exactly when the flag says on.
            std::lock_guard<std::mutex> rawData(_rawDataLock);
            if (_rawDataSubscribed) {
                if (_rawDataRestoreHookForTest) _rawDataRestoreHookForTest();
                try {
                    _declareRawData(*session);
                } catch (...) {
                    _setLastError("the device refused the camera stream", ConnectFailure::Rejected);
                    return false;
                }
            }
            _setHandles(session, fetcher);
        }
        _storage->attachConnection(session);
        // The device may have come back with other maps: every held object
        // is fetched again and those it no longer has are removed.
        _provider->getMapObjectStore()->refetchAll(true);
        {
            // The ends the lost link kept from the device go first, before
            // anything posted from now on.
            std::lock_guard<std::mutex> queueGuard(_queueLock);
            _linkLost = false;
            _keptForOthersSaid = false;
            _queueOwedLocked();
            _connected = true;
        }
        // As at a connect: sessions of copies that have ended since go too.
        _writer.lookAgain();
        _queueWake.notify_one();
    }
    _setLastError({});
    _watchSession(session);  // a session that ended meanwhile is reported at once
    {
        std::lock_guard<std::mutex> guard(_linkCountLock);
        ++_linkCounts.restored;
    }
    _provider->getListener()->onReconnected();
    return true;
}

void StdControllerImpl::_statusPass() {
    if (auto fetcher = _handles().fetcher) {
        try {
            fetcher->pollStatus(!_mapFetchEnabled, _lidarFrameFetchEnabled);
        } catch (...) {
            // A failed pass is retried on the next one.
        }
    }
    // A map session finishes on its own thread; one that has ended is joined here.
    _storage->stopFinishedSession();
    _storage->takeLateEnd();
}

}  // namespace qz::varnelcore::tools::remote

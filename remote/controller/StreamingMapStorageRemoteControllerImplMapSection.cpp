// The map section of a map file: on a save the device's 2D composite map,
// fetched over its command port; on a load the same map sent back before the
// blocks. Runs on the session thread.
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/core/exceptions/ExceptionBase.h"
#include "norg/core/log/LogSource.h"
#include "norg/core/io/MemoryReadStream.h"
#include "norg/core/io/MemoryWriteStream.h"
#include "norg/robot_platforms/TarnwellCorePlatform.h"
#include "norg/robot_platforms/objects/CompositeMapReader.h"
#include "norg/robot_platforms/objects/CompositeMapWriter.h"
#include "remote/controller/CommandPortFailure.h"
#include "remote/controller/Controller.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "storage/Map2DUploadWords.h"
#include "storage/StreamingBlocks.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <optional>

namespace qz::varnelcore::tools::remote {

namespace {

namespace np = norg::robot_platforms;
using np::objects::CompositeMapGetter;
using slam::storage::Map2DProblem;

norg::system::util::LogSource s_log("qz.varnelcore.storage.map_section");

// A stop of the session ends the map fetch within one wait slice.
class SessionFetchCallback : public CompositeMapGetter::ProgressCallbackBase {
public:
    explicit SessionFetchCallback(const StreamingMapStorageRemoteControllerImpl& session) : _session(session) {}
    bool isCancelled() override { return _session.isCancelled(); }

private:
    const StreamingMapStorageRemoteControllerImpl& _session;
};

// What a failure of the command port means to the user. While connecting:
// what the connect met (a time-out included), from the client's error.
struct PortProblem {
    Map2DProblem problem = Map2DProblem::PortFailed;
    zenoh::OpenFailure connect = zenoh::OpenFailure::None;
};

PortProblem problemOf(const norg::system::detail::ExceptionBase& e, bool connecting,
                      const boost::system::error_code& connectError) {
    namespace ex = norg::robot_platforms;
    const bool timedOut = dynamic_cast<const ex::ConnectionTimeOutException*>(&e) ||
                          dynamic_cast<const ex::RequestTimeOutException*>(&e);
    if (connecting)
        return {Map2DProblem::PortUnconnected, timedOut ? zenoh::OpenFailure::TimedOut : commandPortConnectFailure(connectError)};
    return {timedOut ? Map2DProblem::PortTimedOut : Map2DProblem::PortFailed, zenoh::OpenFailure::None};
}

std::string wordsOf(const norg::system::detail::ExceptionBase& e) {
    const std::string message = e.message();
    return message.empty() ? e.typeName() : e.typeName() + ": " + message;
}

// The platform on the device's command port, its waits cut short by a stop
// of the session (within one wait slice); none when the session was stopped
// during the connect. A failing connect throws, with `connecting` still set
// and the client's error in `connectError`.
std::optional<np::TarnwellCorePlatform> connectedPlatform(const StreamingMapStorageRemoteControllerImpl& session,
                                                          const std::string& host, uint16_t port, bool& connecting,
                                                          boost::system::error_code& connectError)
{
    connecting = true;
    auto impl = boost::make_shared<np::detail::TarnwellCorePlatformImpl>();
    const auto cancelled = [&session] { return session.isCancelled(); };
    try {
        if (!impl->connect(host, port, StreamingMapStorageRemoteControllerImpl::kCommandConnectWaitMs, cancelled))
            return std::nullopt;
    } catch (...) {
        connectError = impl->connectError();
        throw;
    }
    connecting = false;
    std::optional<np::TarnwellCorePlatform> platform(std::in_place, impl);
    // A stop lets the layer in hand finish while the device answers, as long
    // as a command's reply is awaited after a stop.
    platform->setCancelCheck(cancelled, StreamingMapStorageRemoteControllerImpl::kStopReplyWait);
    return platform;
}

}  // namespace

uint16_t StreamingMapStorageRemoteControllerImpl::commandPortOfConnectedDevice() const { return _askedPort().port; }

StreamingMapStorageRemoteControllerImpl::AskedPort StreamingMapStorageRemoteControllerImpl::_askedPort() const {
    if (!_commandPortOfDeviceSet || !_owner) return {_commandPort.load(), false};
    const auto endpoints = _owner->getConnectedEndpoints();
    if (!endpoints || endpoints->empty()) return {kDefaultCommandPort, false};
    std::call_once(_commandPortOfDeviceLookedUp, [this] {
        _commandPortOfDeviceAddresses = resolveHostOf(*_commandPortOfDevice, kDefaultCommandPort);
    });
    const CommandPortOfDevice& named = _commandPortOfDevice->device;
    const ServerEndpoint& reached = endpoints->front();
    if (named.reaches(reached.host, reached.port, _commandPortOfDeviceAddresses)) return {named.commandPort, false};
    // At another Zenoh port it is another device, whatever HOST stands for.
    return {kDefaultCommandPort, _commandPortOfDeviceAddresses.empty() && reached.port == named.port};
}

std::string StreamingMapStorageRemoteControllerImpl::_askedPortWords(const AskedPort& asked) const {
    return asked.hostUnresolved ? unresolvedHostWords(_commandPortOfDevice->device, asked.port) : std::string();
}

std::optional<std::string> StreamingMapStorageRemoteControllerImpl::_deviceHost() {
    if (_owner) {
        if (auto endpoints = _owner->getConnectedEndpoints(); endpoints && !endpoints->empty())
            return endpoints->front().host;
    }
    // No connected device: the command port of no other address is a stand-in
    // (a map would go to, or come from, another device). The link is gone,
    // and the session ends as such.
    _requestStop(StopCause::LinkLost);
    return std::nullopt;
}

void StreamingMapStorageRemoteControllerImpl::_note(const std::string& text) {
    s_log.info("map session note: %s", text.c_str());
    std::lock_guard<std::mutex> guard(_statusLock);
    _lastError += (_lastError.empty() ? "" : "; ") + text;
}

void StreamingMapStorageRemoteControllerImpl::_noteMap2D(Map2DProblem problem, const AskedPort& asked,
                                                         zenoh::OpenFailure connectFailure) {
    std::lock_guard<std::mutex> guard(_statusLock);
    _report.map2D = problem;
    _report.commandPort = asked.port;
    _report.portConnect = connectFailure;
    _report.commandPortHostUnresolved = asked.hostUnresolved ? _commandPortOfDevice->device.host : std::string();
}

void StreamingMapStorageRemoteControllerImpl::_noteLeftOut(std::vector<std::string> entries) {
    std::lock_guard<std::mutex> guard(_statusLock);
    _report.entriesLeftOut.insert(_report.entriesLeftOut.end(), entries.begin(), entries.end());
}

bool StreamingMapStorageRemoteControllerImpl::_writeDeviceCompositeMap(norg::system::io::IStream& out,
                                                                       std::string& why, Map2DProblem& problem,
                                                                       zenoh::OpenFailure& connectFailure) {
    const uint16_t port = commandPortOfConnectedDevice();
    if (port == 0) {
        why = "no command port";
        return false;
    }
    boost::shared_ptr<np::objects::CompositeMap> map;
    std::vector<std::string> dropped;
    bool connecting = true;
    boost::system::error_code connectError;
    const auto host = _deviceHost();
    if (!host) {
        why = "stopped";
        return false;
    }
    try {
        if (auto platform = connectedPlatform(*this, *host, port, connecting, connectError)) {
            SessionFetchCallback callback(*this);
            map = platform->getCompositeMap(callback, &dropped);
        }
    } catch (const norg::system::detail::ExceptionBase& e) {
        why = wordsOf(e);
        const PortProblem found = problemOf(e, connecting, connectError);
        problem = found.problem;
        connectFailure = found.connect;
        return false;
    }  // the platform and its connection are gone here
    if (!map) {
        why = "stopped";
        return false;
    }
    std::string error;
    np::objects::CompositeMapWriter writer;
    if (!writer.saveToStream(error, out, *map)) {
        why = "the 2D map could not be written: " + error;
        problem = Map2DProblem::PortFailed;
        return false;
    }
    // A layer keys its entries by name: of a repeated name only the first is kept.
    if (!dropped.empty()) {
        _note("saved with " + std::to_string(dropped.size()) + " 2D map entries left out (repeated names: " +
              slam::storage::joinedNames(dropped) + ")");
        _noteLeftOut(std::move(dropped));
    }
    return true;
}

bool StreamingMapStorageRemoteControllerImpl::_saveLocalMapSection(std::string& errorText) {
    errorText.clear();
    slam::storage::FileHead head;  // kind 1: no map
    norg::system::io::MemoryWriteStream map;
    std::string why;
    Map2DProblem problem = Map2DProblem::PortFailed;
    zenoh::OpenFailure connectFailure = zenoh::OpenFailure::None;
    if (_writeDeviceCompositeMap(map, why, problem, connectFailure)) {
        head.kind = slam::storage::kMapSectionComposite;
        head.length = map.size();
    } else if (const AskedPort asked = _askedPort(); !isCancelled() && asked.port != 0) {
        // The blocks are still worth saving; the user learns what is missing.
        _note("saved without 2D map: " + _askedPortWords(asked) + why);
        _noteMap2D(problem, asked, connectFailure);
    }
    const auto bytes = head.encode();
    if (!_io->write(bytes.data(), bytes.size())) {
        errorText = "failed to write map file";
        return false;
    }
    for (size_t at = 0; at < head.length;) {
        const size_t n = std::min<size_t>(size_t(head.length) - at, slam::storage::kFilePieceSize);
        if (!_io->write(map.data() + at, n)) {
            errorText = "failed to write map file";
            return false;
        }
        at += n;
    }
    return true;
}

bool StreamingMapStorageRemoteControllerImpl::_uploadDeviceCompositeMap(const std::vector<uint8_t>& mapBytes,
                                                                        std::string& why, Map2DProblem& problem,
                                                                        zenoh::OpenFailure& connectFailure) {
    boost::shared_ptr<np::objects::CompositeMap> map;
    {
        norg::system::io::MemoryReadStream in(mapBytes);
        std::string error;
        map = np::objects::CompositeMapReader().loadFromStream(error, in);
        if (!map) {
            why = "the map section is not a readable 2D map: " + error;
            problem = Map2DProblem::SectionUnreadable;
            return false;
        }
    }
    const uint16_t port = commandPortOfConnectedDevice();
    if (port == 0) {
        why = "no command port";
        problem = Map2DProblem::PortFailed;
        return false;
    }
    np::CompositeMapUploadReport report;
    bool connecting = true;
    bool uploading = false;
    // What the device's 2D map holds now, whatever ends the upload.
    const auto noteUpload = [&] {
        if (!uploading) return;
        std::lock_guard<std::mutex> guard(_statusLock);
        _report.layers2D = report.layers;
        _report.map2DUpload = slam::storage::map2DUploadOf(report);
    };
    boost::system::error_code connectError;
    const auto host = _deviceHost();
    if (!host) {
        why = "stopped";
        return false;
    }
    try {
        auto platform = connectedPlatform(*this, *host, port, connecting, connectError);
        if (!platform || isCancelled()) {
            why = "stopped";
            return false;
        }
        uploading = true;
        platform->setCompositeMap(*map, norg::core::Pose{}, norg::core::Metadata{}, &report);
    } catch (const norg::system::detail::ExceptionBase& e) {
        noteUpload();
        why = isCancelled() ? "stopped" : wordsOf(e);
        const PortProblem found = problemOf(e, connecting, connectError);
        problem = found.problem;
        connectFailure = found.connect;
        return false;
    } catch (...) {
        noteUpload();
        throw;
    }
    noteUpload();
    if (isCancelled()) {
        why = "stopped";
        return false;
    }
    if (!report.failedLayers.empty()) {
        // "usage: why", the layer named as the user knows it.
        std::vector<std::string> titled;
        for (const auto& line : report.failedLayers) {
            const size_t colon = line.find(": ");
            titled.push_back(slam::storage::layerTitle(line.substr(0, colon)) +
                             (colon == std::string::npos ? "" : line.substr(colon)));
        }
        _note("2D map layers the device did not take: " + slam::storage::joinedNames(titled));
    }
    return true;
}

bool StreamingMapStorageRemoteControllerImpl::_loadLocalMapSection(std::string& errorText) {
    errorText.clear();
    uint8_t head[slam::storage::kFileHeadSize];
    if (!_io->read(head, sizeof head)) {
        errorText = "failed to read map header";
        return false;
    }
    const auto file = slam::storage::FileHead::decode(head);
    if (file.kind != slam::storage::kMapSectionComposite) return true;
    // Read in pieces: the storage bounds every read by what it holds, so a
    // length beyond the file fails before much is allocated.
    std::vector<uint8_t> map;
    for (uint64_t left = file.length; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, slam::storage::kFilePieceSize));
        const size_t at = map.size();
        map.resize(at + n);
        if (!_io->read(map.data() + at, n)) {
            errorText = "failed to read map file";
            return false;
        }
        left -= n;
    }
    // A 2D map that cannot be read, or that the device does not take, does
    // not stop the blocks: the user is told the 2D map was left out.
    std::string why;
    Map2DProblem problem = Map2DProblem::None;
    zenoh::OpenFailure connectFailure = zenoh::OpenFailure::None;
    if (!_uploadDeviceCompositeMap(map, why, problem, connectFailure)) {
        errorText = "failed to set 2d grid map but ignore it";
        if (!isCancelled()) {
            const AskedPort asked = problem == Map2DProblem::SectionUnreadable ? AskedPort{} : _askedPort();
            _note(errorText + ": " + _askedPortWords(asked) + why);
            _noteMap2D(problem, asked, connectFailure);
        }
    }
    return true;
}

}  // namespace qz::varnelcore::tools::remote

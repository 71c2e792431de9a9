/*
 * Gives access to the device's system functions, mostly as single requests through call, which
 * picks the request form from the result type. Three parts do more. Customized settings are read
 * from a file, rearranged and sent over HTTPS. Depth-camera frames become scan messages, using a
 * sensor configuration loaded once and guarded by _depthLock. A thread started by the constructor
 * measures the offset between the local and the device clock, which getDeviceTime and toDeviceTime
 * then add without a request, and shutdown or the destructor ends that thread.
 */
#include "norg/robot_platforms/detail/TarnwellSystemResourceImpl.h"

#include "norg/codec/JsonConventions.h"
#include "norg/codec/MapJson.h"
#include "norg/core/TimeMs.h"
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/core/util/FileUtil.h"
#include "norg/features/detail/FeatureCall.h"
#include "norg/http/TarnwellHttpsConnection.h"

#include <boost/make_shared.hpp>
#include <json/reader.h>
#include <json/writer.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace norg::robot_platforms::detail {

namespace {

using features::detail::callFeature;
using features::detail::callFeatureWithin;
using features::detail::FeatureClient;
using features::detail::FeatureWaitKind;
using features::detail::featureWaitKindOf;

// A customized configuration is a few kilobytes; anything this large is not one.
constexpr std::uintmax_t kMaxCustomizedConfigBytes = std::uintmax_t{16} << 20;

// Returns false on malformed text. The parser's error messages are dropped, since the caller only
// needs a yes or no.
bool parseJsonWithComments(const char* begin, const char* end, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(begin, end, &root, &errors);
}

// Empty indentation puts the whole value on one line, the comments the parser attached to values
// are left out, and characters beyond ASCII are written as themselves instead of as escapes.
std::string compactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

} // namespace

TarnwellSystemResourceImpl::TarnwellSystemResourceImpl(boost::shared_ptr<TarnwellAsyncClient> client,
    SystemResourceTiming timing)
    : _timing(std::move(timing))
    , _client(std::move(client))
{
    // Has to be settled before the thread starts, because the loop reads the local clock through
    // this function.
    if (!_timing.localClockNs)
        _timing.localClockNs = &core::getMonotonicNs;
    // Started in the body, when all members are constructed; from the initializer list the loop
    // could touch the lock or the offset before they exist, depending on the order of declaration.
    _clockThread = std::thread([this] { clockSyncLoop(); });
}

TarnwellSystemResourceImpl::~TarnwellSystemResourceImpl()
{
    // stopClockSync throws when it runs on the clock thread, and an exception leaving a destructor
    // ends the program. So does destroying a std::thread that is still joinable, hence the detach.
    try {
        stopClockSync();
    } catch (const std::system_error&) {
        // Only reachable when the last owner lets go on the clock thread itself.
        _clockThread.detach();
    }
}

std::string TarnwellSystemResourceImpl::getName() const { return "norg.features.system_resource"; }
std::string TarnwellSystemResourceImpl::getDescription() const { return "System resource of robots"; }

// Stops only the clock thread and sends the device nothing; requests can still be made afterwards,
// and time conversion goes on with the last offset. A second call finds nothing to join and
// returns true again.
bool TarnwellSystemResourceImpl::shutdown()
{
    stopClockSync();
    return true;
}

// The choice is made at compile time from the result type alone: types marked CallerGiven get the
// configured request wait, the others go through callFeature without one. Arguments are taken by
// value and moved on, so a caller's own objects are copied, not changed.
template <class T, class Method, class... Args>
T TarnwellSystemResourceImpl::call(Method method, Args... args)
{
    if constexpr (featureWaitKindOf<T> == FeatureWaitKind::CallerGiven)
        return callFeatureWithin<T>(_timing.requestWaitMs, _client, method, std::move(args)...);
    else
        return callFeature<T>(_client, method, std::move(args)...);
}

// Fetches the whole summary each time. The four getters below each take one field of it, so
// reading two of them costs two requests and may mix two moments.
objects::SystemResourceInfo TarnwellSystemResourceImpl::systemResource()
{
    return call<objects::SystemResourceInfo>(&FeatureClient::getSystemResource);
}

int TarnwellSystemResourceImpl::getBatteryPercentage() { return systemResource().battery_percentage; }
bool TarnwellSystemResourceImpl::getBatteryIsCharging() { return systemResource().is_charging; }
bool TarnwellSystemResourceImpl::getDCIsConnected() { return systemResource().dcin_connected; }
int TarnwellSystemResourceImpl::getBoardTemperature() { return systemResource().board_temperature; }

// Only an unsupported command leads to the fallback; a failure of another type reaches the caller.
// The fallback is a second request, and if that one fails its exception is what the caller sees.
sr::PowerStatus TarnwellSystemResourceImpl::getPowerStatus()
{
    try {
        return call<sr::PowerStatus>(&FeatureClient::getPowerStatus);
    } catch (const UnsupportedCommandException&) {
        // Older devices only know the system resource summary; the states it
        // does not carry stay 0 ("unknown").
        const objects::SystemResourceInfo info = systemResource();
        sr::PowerStatus status;
        status.isDCConnected = info.dcin_connected;
        status.isCharging = info.is_charging;
        status.batteryPercentage = info.battery_percentage;
        return status;
    }
}

void TarnwellSystemResourceImpl::wakeUp() { call<void>(&FeatureClient::wakeUp); }
void TarnwellSystemResourceImpl::hibernate() { call<void>(&FeatureClient::hibernate); }

std::string TarnwellSystemResourceImpl::getTmxVersion()
{
    return call<objects::TarnwellTmxVersionInfo>(&FeatureClient::getTmxVersion).tmx_version;
}

sr::LaserScan TarnwellSystemResourceImpl::getLaserScan() { return call<sr::LaserScan>(&FeatureClient::getLaserScan); }
sr::LaserScan TarnwellSystemResourceImpl::getRawLaserScan()
{
    return call<sr::LaserScan>(&FeatureClient::getRawLaserScan);
}
bool TarnwellSystemResourceImpl::restartModule(sr::RestartMode mode)
{
    return call<bool>(&FeatureClient::restartModule, mode);
}
bool TarnwellSystemResourceImpl::setSystemParameter(const std::string& param, const std::string& value)
{
    return call<bool>(&FeatureClient::setSystemParameter, param, value);
}
std::string TarnwellSystemResourceImpl::getSystemParameter(const std::string& param)
{
    return call<std::string>(&FeatureClient::getSystemParameter, param);
}
bool TarnwellSystemResourceImpl::shutdownPellcore(const core::PellcoreShutdownParam& param)
{
    return call<bool>(&FeatureClient::shutdownPellcore, param);
}
core::ImuTreshTestData TarnwellSystemResourceImpl::getImuThreshTest()
{
    return call<core::ImuTreshTestData>(&FeatureClient::getImuThreshTest);
}
core::IMURawADCData TarnwellSystemResourceImpl::getImuRawData()
{
    return call<core::IMURawADCData>(&FeatureClient::getImuRawData);
}
core::IMURawStandardUnitData TarnwellSystemResourceImpl::getImuStandardUnitRawData()
{
    return call<core::IMURawStandardUnitData>(&FeatureClient::getImuStandardUnitRawData);
}
sr::DeviceInfo TarnwellSystemResourceImpl::getDeviceInfo() { return call<sr::DeviceInfo>(&FeatureClient::getDeviceInfo); }
void TarnwellSystemResourceImpl::startCalibration(sr::CalibrationType type)
{
    call<void>(&FeatureClient::startCalibration, type);
}
sr::BaseHealthInfo TarnwellSystemResourceImpl::getRobotHealth()
{
    return call<sr::BaseHealthInfo>(&FeatureClient::getRobotHealth);
}
void TarnwellSystemResourceImpl::clearRobotHealth(unsigned int errorCode)
{
    call<void>(&FeatureClient::clearRobotHealth, errorCode);
}
bool TarnwellSystemResourceImpl::configNetwork(sr::NetworkMode mode, const std::map<std::string, std::string>& options)
{
    return call<bool>(&FeatureClient::configNetwork, mode, options);
}
std::map<std::string, std::string> TarnwellSystemResourceImpl::getNetworkStatus()
{
    // Only the map inside the reply is passed on.
    return call<sr::NetworkStatus>(&FeatureClient::getNetworkStatus).status;
}
// The token returned here is what refreshHeartbeat and stopHeartbeat expect; they take it as int
// and convert it to the command layer's token type.
unsigned int TarnwellSystemResourceImpl::startHeartbeat(int timeout)
{
    return call<unsigned int>(&FeatureClient::startHeartbeat, timeout);
}
void TarnwellSystemResourceImpl::refreshHeartbeat(int token)
{
    call<void>(&FeatureClient::refreshHeartbeat, static_cast<command::HeartbeatToken>(token));
}
void TarnwellSystemResourceImpl::stopHeartbeat(int token)
{
    call<void>(&FeatureClient::stopHeartbeat, static_cast<command::HeartbeatToken>(token));
}
// Configurations are read as text but written as Json::Value, so changing one means parsing it in
// between.
std::string TarnwellSystemResourceImpl::getBinaryConfig() { return call<std::string>(&FeatureClient::getBinaryConfig); }
std::string TarnwellSystemResourceImpl::getRobotConfig() { return call<std::string>(&FeatureClient::getRobotConfig); }
bool TarnwellSystemResourceImpl::updateBinaryConfig(const Json::Value& config)
{
    return call<bool>(&FeatureClient::updateBinaryConfig, config);
}
bool TarnwellSystemResourceImpl::updateRobotConfig(const Json::Value& config)
{
    return call<bool>(&FeatureClient::updateRobotConfig, config);
}

// Returns false for a file that is missing, too large, malformed or without the two required
// sections, and sends nothing in those cases. Otherwise the sections are moved under the names
// used in the request and sent in one PUT.
bool TarnwellSystemResourceImpl::updateCustomizedConfig(const std::string& path)
{
    std::error_code sizeError;
    // The error_code form reports a missing file without throwing. The size is checked before
    // reading so that a huge file is not loaded into memory; exactly 16777216 bytes is still
    // accepted.
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    if (sizeError || size > kMaxCustomizedConfigBytes)
        return false;
    const std::vector<std::uint8_t> bytes = system::util::readWholeFile(path);
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    const char* end = begin + bytes.size();
    // Skips a UTF-8 byte order mark so that parsing starts at the first character of the JSON. The
    // length test comes first, as a shorter file has no third byte to look at.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        begin += 3;
    Json::Value root;
    // An empty buffer may have a null data pointer, so it is turned away before the parser sees
    // it.
    if (bytes.empty() || !parseJsonWithComments(begin, end, root))
        return false;
    // The object test must come first, because isMember raises an error on an array or a plain
    // value.
    if (!root.isObject() || !root.isMember("base_user_cfg") || !root.isMember("tarnwell_customized_cfg"))
        return false;

    // With A as base_user_cfg and B as tarnwell_customized_cfg and nothing else, the body is
    // {"agent":null,"base":{"user":A},"tarnwelld":B,"varnel":null}: the two optional sections are
    // sent as null, not left out.
    Json::Value body(Json::objectValue);
    body["base"]["user"] = root["base_user_cfg"];
    body["tarnwelld"] = root["tarnwell_customized_cfg"];
    body["agent"] = root.get("agent_customized_cfg", Json::Value());
    body["varnel"] = root.get("varnel_customized_cfg", Json::Value());
    const std::string text = compactJson(body) + "\n";

    // This request does not use the command client; it takes only the host from it and opens a
    // connection to the configuration service's own port.
    const auto connection = TarnwellHttpsConnection::create();
    connection->host = _client->getHost();
    connection->port = _timing.configServicePort;
    auto request = boost::make_shared<TarnwellHttpsRequest>("PUT", "/service/system/cube/config");
    request->body.assign(text.begin(), text.end());
    const auto response = connection->syncRequest(request);
    // The service refusing the settings is a failure too, not only a lost connection.
    return response && !httpStatusError(response->statusCode);
}

void TarnwellSystemResourceImpl::startFwUpgrade(const std::vector<unsigned char>& image)
{
    call<void>(&FeatureClient::startFwUpgrade, image);
}

// Reads the whole image into memory with no size limit, then goes on as startFwUpgrade does.
void TarnwellSystemResourceImpl::startFwUpgradeFromFile(const std::string& path)
{
    const std::vector<std::uint8_t> image = system::util::readWholeFile(path);
    // An empty image would start an upgrade with nothing to flash.
    if (image.empty())
        throw InvalidArgumentsException("firmware file cannot be read or is empty: " + path);
    startFwUpgrade(image);
}

void TarnwellSystemResourceImpl::publishObstacleMap(const features::location_provider::BitmapMap& map)
{
    // Goes out as the same kind of request as a depth scan: a topic, a data type name and a JSON
    // body.
    call<void>(&FeatureClient::publishSensorData, std::string("sensors/obstacle_map"),
        std::string("norg.message.obstacle_map"), system::serialization::json::bitmapMapToJson(map));
}

void TarnwellSystemResourceImpl::sendInternalEvent(const features::InternalEventMessage& message)
{
    call<void>(&FeatureClient::sendInternalEvent, message);
}
std::vector<sr::OperationAuditLog> TarnwellSystemResourceImpl::getOperationAuditLogs()
{
    return call<std::vector<sr::OperationAuditLog>>(&FeatureClient::getOperationAuditLogs);
}

// Returns the device's result code and puts its answer into reply. The payload must not point into
// reply, which is cleared before the payload is copied.
int TarnwellSystemResourceImpl::sendAndRecvUserDefinedCbusMessage(const void* payload, std::size_t payloadSize,
    std::vector<std::uint8_t>& reply)
{
    if (!payload)
        throw InvalidArgumentsException("payload: null pointer");
    if (payloadSize == 0)
        throw InvalidArgumentsException("payloadsize: wrong size");
    // Comes after the argument checks, so a bad argument leaves the caller's buffer as it was,
    // while a failed request leaves it empty.
    reply.clear();
    robot_platforms::objects::RequestUserDefinedObject request;
    const auto* bytes = static_cast<const unsigned char*>(payload);
    request.payload.assign(bytes, bytes + payloadSize);
    robot_platforms::objects::ResponseUserDefinedObject response
        = call<robot_platforms::objects::ResponseUserDefinedObject>(&FeatureClient::sendAndRecvUserDefinedCbusMessage, request);
    // An answer without bytes counts as a failure whatever its result code, and that code is not
    // passed on.
    if (response.payload.empty())
        throw OperationFailException("empty response payload");
    // The answer is a local, non-const object, so its bytes can be moved out without a copy.
    reply = std::move(response.payload);
    return response.result;
}

std::vector<unsigned char> TarnwellSystemResourceImpl::getCameraImage(sr::CameraType type)
{
    return call<std::vector<unsigned char>>(&FeatureClient::getCameraImage, type);
}
float TarnwellSystemResourceImpl::getDynamicObstacleDistance()
{
    return call<float>(&FeatureClient::getDynamicObstacleDistance);
}
sr::LidarAutoTweakRequestResult TarnwellSystemResourceImpl::beginLidarAutoTweak()
{
    return call<sr::LidarAutoTweakRequestResult>(&FeatureClient::beginLidarAutoTweak);
}
sr::LidarAutoTweakStatus TarnwellSystemResourceImpl::getLidarAutoTweakStatus()
{
    return call<sr::LidarAutoTweakStatus>(&FeatureClient::getLidarAutoTweakStatus);
}
bool TarnwellSystemResourceImpl::acceptLidarTweakResult() { return call<bool>(&FeatureClient::acceptLidarTweakResult); }
void TarnwellSystemResourceImpl::resetLidarTweakResult() { call<void>(&FeatureClient::resetLidarTweakResult); }
void TarnwellSystemResourceImpl::cancelLidarTweak() { call<void>(&FeatureClient::cancelLidarTweak); }
std::vector<core::DisabledSensorMaskData> TarnwellSystemResourceImpl::getDisabledSensorsMaskData()
{
    return call<std::vector<core::DisabledSensorMaskData>>(&FeatureClient::getDisabledSensorsMaskData);
}
bool TarnwellSystemResourceImpl::setSensorsMaskCtrlData(const std::vector<core::SensorMaskCtrlData>& data)
{
    return call<bool>(&FeatureClient::setSensorsMaskCtrlData, data);
}
std::vector<core::SensorBriefInfo> TarnwellSystemResourceImpl::getSensorsBriefInfo()
{
    return call<std::vector<core::SensorBriefInfo>>(&FeatureClient::getSensorsBriefInfo);
}
bool TarnwellSystemResourceImpl::setDepthSensorsState(bool enable)
{
    return call<bool>(&FeatureClient::setDepthSensorsState, enable);
}
bool TarnwellSystemResourceImpl::setLightControl(const core::LightControlData& data)
{
    return call<bool>(&FeatureClient::setLightControl, data);
}
bool TarnwellSystemResourceImpl::setAebControl(core::AEBControlCmd command)
{
    return call<bool>(&FeatureClient::setAebControl, command);
}
bool TarnwellSystemResourceImpl::setJackRequest(core::JackReq request)
{
    return call<bool>(&FeatureClient::setJackRequest, request);
}
core::JackStaus TarnwellSystemResourceImpl::getJackStatus() { return call<core::JackStaus>(&FeatureClient::getJackStatus); }

// ---- depth-camera scans ----

bool TarnwellSystemResourceImpl::loadSensorConfig(std::optional<DepthCameraConfigs> configs)
{
    // Only takes the lock. publishFlattenDepthCameraScan already holds it and calls the Locked
    // form directly, because locking a std::mutex twice on one thread is not allowed.
    std::lock_guard<std::mutex> guard(_depthLock);
    return loadSensorConfigLocked(configs);
}

// The caller must hold _depthLock. The configuration requests are made under it, so during the
// first load other publishing threads wait.
bool TarnwellSystemResourceImpl::loadSensorConfigLocked(const std::optional<DepthCameraConfigs>& configs)
{
    // A stored pose doubles as the mark that loading is done. After one success, configurations
    // passed in later are ignored.
    if (_lidarInstallationPose)
        return true;
    sr::SensorConfigSnapshot snapshot;
    if (!sr::readSensorConfig(getRobotConfig(), configs, snapshot))
        return false;
    // Settings supplied by the caller must be accepted by the device before anything is stored
    // here. On a refusal the fields stay untouched, and the next call tries again from the start.
    if (configs && !updateRobotConfig(snapshot.updatedConfig))
        return false;
    // Only ever switched on here; a snapshot without the flag does not clear it.
    if (snapshot.newLandmarkMethod)
        _newLandmarkMethod = true;
    _depthCameraConfigs = std::move(snapshot.cameras);
    // Stored after the cameras, since it is what marks the configuration as loaded.
    _lidarInstallationPose = snapshot.lidarPose;
    return true;
}

// Returns without a word when the configuration cannot be loaded, the sensor id is not configured
// or the frame is not accepted; only failing requests show up, as exceptions.
void TarnwellSystemResourceImpl::publishFlattenDepthCameraScan(int sensorId, const sr::DepthCameraImage& frame,
    const std::optional<DepthCameraConfigs>& configs)
{
    sr::DepthScanMessage message;
    {
        // Several publishing threads would otherwise load the configuration
        // twice and corrupt the maps; the publish request goes out unlocked.
        std::lock_guard<std::mutex> guard(_depthLock);
        if (!loadSensorConfigLocked(configs))
            return;
        const auto camera = _depthCameraConfigs.find(sensorId);
        if (camera == _depthCameraConfigs.end())
            return;
        // Whole milliseconds, with the rest cut off: 1234567890 ns becomes 1234 ms.
        const std::uint64_t nowMs = static_cast<std::uint64_t>(localNowNs()) / 1000000;
        // The index operator creates the publish state at a sensor's first frame. The camera
        // lookup above comes first, so unknown ids add no entries.
        if (!sr::acceptDepthFrame(_depthScanPublishStates[sensorId], nowMs))
            return;
        message = sr::buildDepthScanMessage(sensorId, frame, camera->second, _newLandmarkMethod,
            _depthCameraConfigs.size());
    }
    call<void>(&FeatureClient::publishSensorData, message.topic, message.dataType, message.data);
}

// ---- device clock ----

std::int64_t TarnwellSystemResourceImpl::localNowNs() const { return _timing.localClockNs(); }

// An estimate from the local clock and the last offset, made without a request; queryDeviceTime
// asks the device instead.
std::int64_t TarnwellSystemResourceImpl::getDeviceTime()
{
    return toDeviceTime(static_cast<std::uint64_t>(localNowNs()));
}

std::int64_t TarnwellSystemResourceImpl::toDeviceTime(std::uint64_t localTimeNs)
{
    // Added as unsigned numbers, where a wrap is well defined and a negative offset still works:
    // local time 1000 with offset -300 gives 700.
    return static_cast<std::int64_t>(localTimeNs + static_cast<std::uint64_t>(_clockOffset.load()));
}

// A null reply gives no value, and a reply that is not text throws. The clock loop treats both as
// a failed measurement.
std::optional<std::int64_t> TarnwellSystemResourceImpl::readDeviceTime()
{
    const Json::Value reply = callFeatureWithin<Json::Value>(_timing.syncQueryWaitMs, _client, &FeatureClient::syncTime);
    if (reply.isNull())
        return std::nullopt;
    if (!reply.isString())
        throw std::invalid_argument("device time is no text");
    return static_cast<std::int64_t>(system::serialization::json::uint64FromJson(reply));
}

// Turns a null reply into 0; other failures still throw.
std::int64_t TarnwellSystemResourceImpl::queryDeviceTime() { return readDeviceTime().value_or(0); }

// Returns true when the time is up and the loop should go on, false when it should end. The
// condition is tested before the first wait and after each wake-up, so an earlier stop is seen at
// once and a spurious wake-up does not shorten the pause.
bool TarnwellSystemResourceImpl::sleepUntil(std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(_clockLock);
    _clockWakeUp.wait_until(lock, until, [this] { return !_running.load(); });
    return _running.load();
}

void TarnwellSystemResourceImpl::clockSyncLoop()
{
    using Clock = std::chrono::steady_clock;
    // The feature is built before the client connects; a request before that
    // would only fail and leave the offset unknown for a whole period.
    while (_client->getHost().empty())
        if (!sleepUntil(Clock::now() + _timing.hostPoll))
            return;
    while (_running.load()) {
        // Tested on each pass, so a client that later points to another host is noticed at the
        // next one.
        if (_client->getHost() == "127.0.0.1") {
            // The device is this machine: both clocks are the same.
            _running = false;
            // Clears an offset that may have been measured against another host earlier.
            _clockOffset.exchange(0);
            return;
        }
        bool measured = false;
        try {
            // Two device readings between two local ones cancel an even delay. With the device
            // 1000 ahead, start 0, readings 1010 and 1030 and end 40, the differences are 1010 and
            // 990, and their mean is 1000. The four readings must stay in this order.
            const std::int64_t start = localNowNs();
            const auto t1 = readDeviceTime();
            // The second question is skipped when the first had no answer, as one reading alone is
            // not used.
            const auto t2 = t1 ? readDeviceTime() : std::nullopt;
            const std::int64_t end = localNowNs();
            if (t1 && t2) {
                // The mean of (t1 - start) and (t2 - end), without overflow.
                const __int128 sum = __int128(*t1) + *t2 - end - start;
                // Halved before narrowing, so the wide sum does not have to fit 64 bits.
                _clockOffset.exchange(static_cast<std::int64_t>(sum / 2));
                measured = true;
            }
        } catch (const std::exception&) {
            // A failed measurement keeps the last good offset.
        }
        // An exception and a null reply both leave measured false and lead to the retry pause
        // instead of the regular period.
        if (!sleepUntil(Clock::now() + (measured ? _timing.syncPeriod : _timing.syncRetry)))
            return;
    }
}

// Called on the clock thread itself, this still clears the flag but then throws, since a thread
// cannot join itself.
void TarnwellSystemResourceImpl::stopClockSync()
{
    {
        // The flag changes under the lock that sleepUntil holds while testing it. Otherwise the
        // notification could fall between the test and the wait, and the thread would sleep out
        // its full pause.
        std::lock_guard<std::mutex> lock(_clockLock);
        _running = false;
    }
    // Wakes only a sleeping loop. A time query already under way is not interrupted, so the join
    // below may have to wait for it.
    _clockWakeUp.notify_all();
    // The local-host branch ends the loop on its own; its thread still has to be joined.
    if (_clockThread.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    // Two threads may stop the clock at the same time. This lock lets one join while the other
    // waits, and the second then finds the thread no longer joinable.
    std::lock_guard<std::mutex> joining(_joinLock);
    if (_clockThread.joinable())
        _clockThread.join();
}

} // namespace norg::robot_platforms::detail

/*
 * Sets the contract between the system resource feature and the platform code that carries it out.
 * Every operation is pure virtual, so a platform has to implement the whole set before it can be
 * instantiated, and the class adds no data of its own to FeatureImpl. Queries hand back records by
 * value, many commands report a bool, and the void commands can signal a failure only by throwing.
 * The heartbeat and lidar tweak operations are groups whose calls belong together, so changing one
 * usually means looking at its neighbours.
 */
#pragma once

// The system resource feature: the device's system-level commands (power,
// sensors, configuration, firmware, lights, jack), the device clock offset,
// the customized configuration upload and the publishing of sensor data.

#include "norg/command/TarnwellAsyncClient.h"
#include "norg/core/detail/FeatureImpl.h"
#include "norg/features/system_resource/DepthCameraConfig.h"
#include "norg/features/system_resource/DepthScanFlattening.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norg::features::detail {

namespace sr = features::system_resource;
namespace cmd = robot_platforms::detail::command;

using DepthCameraConfigs = std::map<int, sr::DepthCameraConfig>;

// A new pure virtual here turns each derived class that lacks it abstract, so extend the
// implementations together with this list.
class SystemResourceImpl : public core::detail::FeatureImpl {
public:
    virtual int getBatteryPercentage() = 0;
    virtual bool getBatteryIsCharging() = 0;
    virtual bool getDCIsConnected() = 0;
    virtual sr::PowerStatus getPowerStatus() = 0;
    virtual void wakeUp() = 0;
    virtual void hibernate() = 0;
    virtual int getBoardTemperature() = 0;
    virtual std::string getTmxVersion() = 0;
    virtual sr::LaserScan getLaserScan() = 0;
    virtual sr::LaserScan getRawLaserScan() = 0;
    virtual bool restartModule(sr::RestartMode mode) = 0;
    virtual bool setSystemParameter(const std::string& param, const std::string& value) = 0;
    virtual std::string getSystemParameter(const std::string& param) = 0;
    virtual bool shutdownPellcore(const core::PellcoreShutdownParam& param) = 0;
    virtual core::ImuTreshTestData getImuThreshTest() = 0;
    virtual core::IMURawADCData getImuRawData() = 0;
    virtual core::IMURawStandardUnitData getImuStandardUnitRawData() = 0;
    virtual sr::DeviceInfo getDeviceInfo() = 0;
    virtual void startCalibration(sr::CalibrationType type) = 0;
    virtual sr::BaseHealthInfo getRobotHealth() = 0;
    virtual void clearRobotHealth(unsigned int errorCode) = 0;
    virtual bool configNetwork(sr::NetworkMode mode, const std::map<std::string, std::string>& options) = 0;
    virtual std::map<std::string, std::string> getNetworkStatus() = 0;
    // Returns unsigned int, while refreshHeartbeat and stopHeartbeat take their token as int, so
    // handing the result on converts it implicitly.
    virtual unsigned int startHeartbeat(int timeout) = 0;
    virtual void refreshHeartbeat(int token) = 0;
    virtual void stopHeartbeat(int token) = 0;
    virtual std::string getBinaryConfig() = 0;
    virtual std::string getRobotConfig() = 0;
    // Takes parsed JSON although the matching getter returns text, so a caller that edits the
    // current configuration has to parse the string first.
    virtual bool updateBinaryConfig(const Json::Value& config) = 0;
    virtual bool updateRobotConfig(const Json::Value& config) = 0;
    // Unlike the two updates above, this one gets a path, which leaves reading the file to the
    // implementation.
    virtual bool updateCustomizedConfig(const std::string& path) = 0;
    virtual void startFwUpgrade(const std::vector<unsigned char>& image) = 0;
    virtual void startFwUpgradeFromFile(const std::string& path) = 0;
    virtual void publishObstacleMap(const location_provider::BitmapMap& map) = 0;
    // An empty optional and a present but empty map are different inputs, and an implementation
    // can tell them apart. The map holds at most one configuration per int key.
    virtual void publishFlattenDepthCameraScan(int sensorId, const sr::DepthCameraImage& frame,
        const std::optional<DepthCameraConfigs>& configs) = 0;
    virtual void sendInternalEvent(const InternalEventMessage& message) = 0;
    virtual std::vector<sr::OperationAuditLog> getOperationAuditLogs() = 0;
    // The void pointer carries no length, so payloadSize must give the payload's size in bytes.
    // The answer goes into reply, apart from the int result.
    virtual int sendAndRecvUserDefinedCbusMessage(const void* payload, std::size_t payloadSize,
        std::vector<std::uint8_t>& reply) = 0;
    virtual std::vector<unsigned char> getCameraImage(sr::CameraType type) = 0;
    virtual float getDynamicObstacleDistance() = 0;
    // The result concerns the request to begin; progress is read separately through
    // getLidarAutoTweakStatus.
    virtual sr::LidarAutoTweakRequestResult beginLidarAutoTweak() = 0;
    virtual sr::LidarAutoTweakStatus getLidarAutoTweakStatus() = 0;
    virtual bool acceptLidarTweakResult() = 0;
    virtual void resetLidarTweakResult() = 0;
    virtual void cancelLidarTweak() = 0;
    virtual std::vector<core::DisabledSensorMaskData> getDisabledSensorsMaskData() = 0;
    virtual bool setSensorsMaskCtrlData(const std::vector<core::SensorMaskCtrlData>& data) = 0;
    virtual std::vector<core::SensorBriefInfo> getSensorsBriefInfo() = 0;
    // Device time in nanoseconds: local monotonic time plus the clock offset.
    virtual std::int64_t getDeviceTime() = 0;
    // A local monotonic time in nanoseconds as device time (wraps modulo 2^64).
    virtual std::int64_t toDeviceTime(std::uint64_t localTimeNs) = 0;
    virtual bool setDepthSensorsState(bool enable) = 0;
    virtual bool setLightControl(const core::LightControlData& data) = 0;
    virtual bool setAebControl(core::AEBControlCmd command) = 0;
    virtual bool setJackRequest(core::JackReq request) = 0;
    virtual core::JackStaus getJackStatus() = 0;
};

} // namespace norg::features::detail

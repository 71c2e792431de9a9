#pragma once

#include "norg/features/system_resource/DepthScanPublishing.h"
#include "norg/features/system_resource/DepthScanThinning.h"
#include "norg/features/system_resource/SystemResourceImpl.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace norg::robot_platforms::detail {

namespace sr = features::system_resource;

// Clocks, waits and the configuration service's port of the feature; the
// defaults are the production values, tests shorten them.
struct SystemResourceTiming {
    // The local monotonic clock in nanoseconds.
    std::function<std::int64_t()> localClockNs;
    // Between two clock-offset measurements, and after a failed one.
    std::chrono::milliseconds syncPeriod{60000};
    std::chrono::milliseconds syncRetry{5000};
    // How often the clock thread looks whether the client has been connected.
    std::chrono::milliseconds hostPoll{100};
    int syncQueryWaitMs = 3000;
    // Every request that returns nothing or a string.
    int requestWaitMs = 30000;
    int configServicePort = 80;
};

// The system resource feature over the device's command client. Besides the
// blocking commands it runs one background thread that keeps the offset of
// the device clock against the local monotonic clock; shutdown() or the
// destructor stops it.
class TarnwellSystemResourceImpl : public features::detail::SystemResourceImpl {
public:
    using DepthCameraConfigs = features::system_resource::DepthCameraConfigs;

    explicit TarnwellSystemResourceImpl(boost::shared_ptr<TarnwellAsyncClient> client,
        SystemResourceTiming timing = {});
    ~TarnwellSystemResourceImpl() override;

    std::string getName() const override;
    std::string getDescription() const override;
    bool shutdown() override;

    int getBatteryPercentage() override;
    bool getBatteryIsCharging() override;
    bool getDCIsConnected() override;
    sr::PowerStatus getPowerStatus() override;
    void wakeUp() override;
    void hibernate() override;
    int getBoardTemperature() override;
    std::string getTmxVersion() override;
    sr::LaserScan getLaserScan() override;
    sr::LaserScan getRawLaserScan() override;
    bool restartModule(sr::RestartMode mode) override;
    bool setSystemParameter(const std::string& param, const std::string& value) override;
    std::string getSystemParameter(const std::string& param) override;
    bool shutdownPellcore(const core::PellcoreShutdownParam& param) override;
    core::ImuTreshTestData getImuThreshTest() override;
    core::IMURawADCData getImuRawData() override;
    core::IMURawStandardUnitData getImuStandardUnitRawData() override;
    sr::DeviceInfo getDeviceInfo() override;
    void startCalibration(sr::CalibrationType type) override;
    sr::BaseHealthInfo getRobotHealth() override;
    void clearRobotHealth(unsigned int errorCode) override;
    bool configNetwork(sr::NetworkMode mode, const std::map<std::string, std::string>& options) override;
    std::map<std::string, std::string> getNetworkStatus() override;
    unsigned int startHeartbeat(int timeout) override;
    void refreshHeartbeat(int token) override;
    void stopHeartbeat(int token) override;
    std::string getBinaryConfig() override;
    std::string getRobotConfig() override;
    bool updateBinaryConfig(const Json::Value& config) override;
    bool updateRobotConfig(const Json::Value& config) override;
    bool updateCustomizedConfig(const std::string& path) override;
    void startFwUpgrade(const std::vector<unsigned char>& image) override;
    void startFwUpgradeFromFile(const std::string& path) override;
    void publishObstacleMap(const features::location_provider::BitmapMap& map) override;
    void publishFlattenDepthCameraScan(int sensorId, const sr::DepthCameraImage& frame,
        const std::optional<DepthCameraConfigs>& configs) override;
    void sendInternalEvent(const features::InternalEventMessage& message) override;
    std::vector<sr::OperationAuditLog> getOperationAuditLogs() override;
    int sendAndRecvUserDefinedCbusMessage(const void* payload, std::size_t payloadSize,
        std::vector<std::uint8_t>& reply) override;
    std::vector<unsigned char> getCameraImage(sr::CameraType type) override;
    float getDynamicObstacleDistance() override;
    sr::LidarAutoTweakRequestResult beginLidarAutoTweak() override;
    sr::LidarAutoTweakStatus getLidarAutoTweakStatus() override;
    bool acceptLidarTweakResult() override;
    void resetLidarTweakResult() override;
    void cancelLidarTweak() override;
    std::vector<core::DisabledSensorMaskData> getDisabledSensorsMaskData() override;
    bool setSensorsMaskCtrlData(const std::vector<core::SensorMaskCtrlData>& data) override;
    std::vector<core::SensorBriefInfo> getSensorsBriefInfo() override;
    std::int64_t getDeviceTime() override;
    std::int64_t toDeviceTime(std::uint64_t localTimeNs) override;
    bool setDepthSensorsState(bool enable) override;
    bool setLightControl(const core::LightControlData& data) override;
    bool setAebControl(core::AEBControlCmd command) override;
    bool setJackRequest(core::JackReq request) override;
    core::JackStaus getJackStatus() override;

    // One device-time reading ("heartbeat" / "synctime"); 0 for a null reply.
    // Throws for a failed request or a reply that is no decimal text.
    std::int64_t queryDeviceTime();
    // Loads the depth cameras from the robot configuration once (writing
    // `configs` into it when given); true when loaded. Caller holds _depthLock.
    bool loadSensorConfig(std::optional<DepthCameraConfigs> configs);
    // Stops the clock thread and waits for it. From the clock thread itself it
    // throws std::system_error (resource_deadlock_would_occur).
    void stopClockSync();
    // False once the clock thread has ended or been told to.
    bool isClockSyncRunning() const { return _running.load(); }

private:
    // Runs client->method(args...) and waits for the reply.
    template <class T, class Method, class... Args>
    T call(Method method, Args... args);
    objects::SystemResourceInfo systemResource();
    void clockSyncLoop();
    // The device's reading, or nothing for a null reply (throws as above).
    std::optional<std::int64_t> readDeviceTime();
    // Waits until `until` or a stop; false once stopped.
    bool sleepUntil(std::chrono::steady_clock::time_point until);
    std::int64_t localNowNs() const;

    // Depth publishing; guarded by _depthLock.
    std::mutex _depthLock;
    std::map<int, sr::DepthScanPublishState> _depthScanPublishStates;
    DepthCameraConfigs _depthCameraConfigs;
    std::optional<core::Pose> _lidarInstallationPose;
    bool _newLandmarkMethod = false;

    SystemResourceTiming _timing;
    std::atomic<bool> _running{true};
    std::atomic<std::int64_t> _clockOffset{0};
    std::mutex _clockLock;
    std::condition_variable _clockWakeUp;
    std::mutex _joinLock; // two stops at once join only once
    boost::shared_ptr<TarnwellAsyncClient> _client;
    std::thread _clockThread; // last: starts once everything above is set
};

} // namespace norg::robot_platforms::detail

#pragma once

// Commands of the system resource and configuration.
// X(position, method, (parameters), command, wall command, (args), result)

#include "norg/command/CommandTypes.h"

namespace norg::robot_platforms::detail::command {
using HeartbeatToken = std::uint32_t;
} // namespace norg::robot_platforms::detail::command

// Positions 79, 80, 81 and 85 have no device command: the battery, charging,
// DC and board temperature values come with "getsystemresource".
#define NORG_SYSTEM_COMMANDS(X)                                                                                 \
    X(78, getSystemResource, (), "getsystemresource", nullptr, (Null), SystemResourceInfo)                     \
    X(79, getBatteryPercentage, (), nullptr, nullptr, (UnsupportedCommand), int)                               \
    X(80, getBatteryIsCharging, (), nullptr, nullptr, (UnsupportedCommand), bool)                              \
    X(81, getDCIsConnected, (), nullptr, nullptr, (UnsupportedCommand), bool)                                  \
    X(82, getPowerStatus, (), "getpowerstatus", nullptr, (Null), PowerStatus)                                  \
    X(83, wakeUp, (), "wakeup", nullptr, (Null), void)                                                         \
    X(84, hibernate, (), "hibernate", nullptr, (Null), void)                                                   \
    X(85, getBoardTemperature, (), nullptr, nullptr, (UnsupportedCommand), int)                                \
    X(86, getTmxVersion, (), "gettmxversion", nullptr, (Null), TarnwellTmxVersionInfo)                         \
    X(87, getLaserScan, (), "getlaserscan", nullptr, (Null), LaserScan)                                        \
    X(88, getRawLaserScan, (), "getrawlaserscan", nullptr, (Null), LaserScan)                                  \
    X(89, getDeviceInfo, (), "getdeviceinfo", nullptr, (Null), DeviceInfo)                                     \
    X(90, getImuThreshTest, (), "getimuthreshtesth", nullptr, (Null), ImuTreshTestData)                        \
    X(91, getImuRawData, (), "getimurawdata", nullptr, (Null), IMURawADCData)                                  \
    X(92, getImuStandardUnitRawData, (), "getimustandardunitrawdata", nullptr, (Null), IMURawStandardUnitData) \
    X(93, restartModule, (RestartMode), "restartmodule", nullptr, (Object<Member<"restartMode", Int>>), bool)  \
    X(94, startCalibration, (CalibrationType), "startcalibration", nullptr,                                    \
        (Object<Member<"calibration_type", Int>>), void)                                                       \
    X(95, stopCalibration, (), "stopclabration", nullptr, (Null), void)                                        \
    X(96, setSystemParameter, (std::string, std::string), "setsystemparameter", nullptr,                       \
        (Object<Member<"param", String>, Member<"value", String>>), bool)                                      \
    X(97, getSystemParameter, (std::string), "getsystemparameter", nullptr, (Object<Member<"param", String>>), \
        std::string)                                                                                           \
    X(98, getRobotHealth, (), "getrobothealth", nullptr, (Null), BaseHealthInfo)                               \
    X(99, clearRobotHealth, (std::uint32_t), "clearrobothealth", nullptr, (Whole<UInt>), void)                 \
    X(100, configNetwork, (NetworkMode, StringMap), "confignetwork", nullptr,                                  \
        (Object<Member<"networkmode", Int>, Member<"option", Encoder<json::metadataToJson>>>), bool)           \
    X(101, getNetworkStatus, (), "getnetworkstatus", nullptr, (Null), NetworkStatus)                           \
    X(102, startHeartbeat, (int), "heartbeat", nullptr,                                                        \
        (Object<Fixed<"operation", "start">, Member<"timeout", Int>>), unsigned int)                           \
    X(103, refreshHeartbeat, (HeartbeatToken), "heartbeat", nullptr,                                           \
        (Object<Fixed<"operation", "refresh">, Member<"token", UInt>>), void)                                  \
    X(104, stopHeartbeat, (HeartbeatToken), "heartbeat", nullptr,                                              \
        (Object<Fixed<"operation", "stop">, Member<"token", UInt>>), void)                                     \
    X(105, syncTime, (), "heartbeat", nullptr, (Object<Fixed<"operation", "synctime">>), Json::Value)          \
    X(106, getBinaryConfig, (), "getbinaryconfig", nullptr, (Null), std::string)                               \
    X(107, getRobotConfig, (), "getrobotconfig", nullptr, (Null), std::string)                                 \
    X(108, updateBinaryConfig, (Json::Value), "updatebinaryconfig", nullptr,                                   \
        (Object<Member<"config_to_update", JsonCopy>>), bool)                                                  \
    X(109, updateRobotConfig, (Json::Value), "updaterobotconfig", nullptr,                                     \
        (Object<Member<"custom_config", JsonCopy>>), bool)                                                     \
    X(110, setPrivateConfig, (TarnwellPrivateConfig), "setprivateconfig", nullptr,                             \
        (Whole<Encoder<json::privateConfigToJson>>), bool)                                                     \
    X(111, getPrivateConfig, (PrivateConfigType), "getprivateconfig", nullptr, (Whole<Int>),                   \
        TarnwellPrivateConfig)                                                                                 \
    X(112, getRobotFeaturesInfo, (), "getrobotfeaturesinfo", nullptr, (Null), std::string)                     \
    X(113, sendInternalEvent, (InternalEventMessage), "sendinternalevent", nullptr,                            \
        (Whole<Encoder<internalEventToJson>>), void)                                                           \
    X(114, getOperationAuditLogs, (), "getoperationauditlogs", nullptr, (Null), std::vector<OperationAuditLog>) \
    X(115, sendAndRecvUserDefinedCbusMessage, (RequestUserDefinedObject), "sendandrecvuserdefinedcbusmessage",  \
        nullptr, (Whole<Encoder<userDefinedMessageToJson>>), ResponseUserDefinedObject)                        \
    X(116, getImuInRobotCoordinate, (), "getimuinrobotcoordinate", nullptr, (Null), OptionalImu)

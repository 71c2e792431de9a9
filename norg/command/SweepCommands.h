/*
 * Describes the sweeping, sensor and calibration commands as one X-macro table with positions 158
 * to 190. A row ties a method signature to its command text, the encoding of its arguments and its
 * result type, and the macro passed as X turns that into code. The aliases shorten the container
 * types that the rows use as parameters and results. Regions are passed as full objects when
 * inserted or updated, but as 64-bit ids when removed. Following a single path goes through a
 * builder struct, because its JSON has one more level of nesting than the Object rows spell out.
 */
#pragma once

// Commands of sweeping, sensors and calibration.
// X(position, method, (parameters), command, wall command, (args), result)

#include "norg/command/CommandTypes.h"

#include "norg/features/SweepMotionOptions.h"

namespace norg::robot_platforms::detail::command {

using features::Region;
using features::SweepMotionOptions;
using features::statistics_provider::StatisticsOption;
using features::system_resource::CameraType;
using features::system_resource::LidarAutoTweakRequestResult;
using features::system_resource::LidarAutoTweakStatus;
using features::system_resource::LidarExtrinsicCalibrationData;
using core::DisabledSensorMaskData;
using core::PellcoreShutdownParam;
using core::SensorBriefInfo;
using core::SensorMaskCtrlData;
using Regions = std::vector<Region>;
using RegionIds = std::vector<std::uint64_t>;
using LocationPaths = std::vector<Locations>;
using Bytes = std::vector<unsigned char>;

// {"path": {"path_points": the path's points}}.
struct FollowPathSweepArgs {
    // Used by row 166. A path with points p1, p2 and p3 is sent as {"path": {"path_points": [p1,
    // p2, p3]}}, so the points sit two levels deep and a receiver that looks for them directly
    // under "path" finds an object instead of an array. Row 167 is a separate format, not a list
    // of these: it takes vectors of locations rather than Path values and writes them under
    // "paths" with an encoder of its own. A change to one of the two commands therefore does not
    // carry over to the other.
    static Json::Value build(const Path& path);
};

} // namespace norg::robot_platforms::detail::command

// The two lidarExtrinsicCalibrationStart rows share a command text: with an id of 0 the arguments
// are {"id": 0}, without one they are null. The text is not always the lower-cased method name,
// since customerLog sends "customer_log", and its own "args" member lies inside the outer
// arguments. Firmware bytes pass through encodeRleBase64 because a JSON string cannot hold
// arbitrary binary data. publishSensorData takes two strings and getCorridorBoundaries two floats,
// so swapped arguments compile: the topic precedes the data type, and the minimum length precedes
// the maximum distance. CameraType and StatisticsOption go through Int, which makes their numeric
// values part of the format.
#define NORG_SWEEP_COMMANDS(X)                                                                                  \
    X(158, getRobotTrack, (int), "getrobottrack", nullptr, (Object<Member<"count", Int>>), Path)               \
    X(159, getSweepArea, (), "getsweeparea", nullptr, (Null), float)                                           \
    X(160, startRegionSweep, (SweepMotionOptions), "startregionsweep", nullptr,                                \
        (Object<Member<"options", Encoder<json::sweepMotionOptionsToJson>>>), MoveActionInfo)                  \
    X(161, insertRegions, (Regions), "insertregions", nullptr,                                                 \
        (Object<Member<"regions", Encoder<json::regionsToJson>>>), void)                                       \
    X(162, removeRegions, (RegionIds), "removeregions", nullptr,                                               \
        (Object<Member<"ids", Encoder<json::regionIdsToJson>>>), void)                                         \
    X(163, updateRegions, (Regions), "updateregions", nullptr,                                                 \
        (Object<Member<"regions", Encoder<json::regionsToJson>>>), void)                                       \
    X(164, getRegions, (), "getregions", nullptr, (Null), Regions)                                             \
    X(165, getSweepingRegions, (), "getsweepingregions", nullptr, (Null), Regions)                             \
    X(166, startFollowPathSweep, (Path), "startfollowpathsweep", nullptr, (FollowPathSweepArgs), MoveActionInfo) \
    X(167, startFollowPathsSweep, (LocationPaths), "startfollowpathssweep", nullptr,                           \
        (Object<Member<"paths", Encoder<json::locationPathsToJson>>>), MoveActionInfo)                         \
    X(168, getPaintedSweepPath, (), "getpaintedsweeppath", nullptr, (Null), Path)                              \
    X(169, getPaintedSweepPaths, (), "getpaintedsweeppaths", nullptr, (Null), std::vector<Path>)               \
    X(170, voiceRespond, (), "voicerespond", nullptr, (Null), void)                                            \
    X(171, getStatistics, (StatisticsOption), "getstatistics", nullptr, (Object<Member<"option", Int>>),        \
        Json::Value)                                                                                           \
    X(172, startFwUpgrade, (Bytes), "startfwupgrade", nullptr,                                                 \
        (Object<Member<"binary", Encoder<json::encodeRleBase64>>>), void)                                      \
    X(173, publishSensorData, (std::string, std::string, Json::Value), "publishsensordata", nullptr,           \
        (Object<Member<"topic", String>, Member<"datatype", String>, Member<"data", JsonCopy>>), void)         \
    X(174, getDisabledSensorsMaskData, (), "getdisabledsensorsmaskdata", nullptr, (Null),                      \
        std::vector<DisabledSensorMaskData>)                                                                   \
    X(175, setSensorsMaskCtrlData, (std::vector<SensorMaskCtrlData>), "setsensorsmaskctrldata", nullptr,       \
        (Object<Member<"mask_ctrl_data", Encoder<json::sensorMaskCtrlDataListToJson>>>), bool)                 \
    X(176, getSensorsBriefInfo, (), "getsensorsbriefinfo", nullptr, (Null), std::vector<SensorBriefInfo>)      \
    X(177, shutdownPellcore, (PellcoreShutdownParam), "shutdownpellcore", nullptr,                             \
        (Object<Member<"pellcore_shutdown_param", Encoder<json::pellcoreShutdownParamToJson>>>), bool)         \
    X(178, customerLog, (std::string, Json::Value), "customer_log", nullptr,                                   \
        (Object<Member<"command", String>, Member<"args", JsonCopy>>), Json::Value)                            \
    X(179, beginLidarAutoTweak, (), "beginlidarautotweak", nullptr, (Null), LidarAutoTweakRequestResult)       \
    X(180, getLidarAutoTweakStatus, (), "getlidarautotweakstatus", nullptr, (Null), LidarAutoTweakStatus)      \
    X(181, acceptLidarTweakResult, (), "acceptlidartweakresult", nullptr, (Null), bool)                        \
    X(182, resetLidarTweakResult, (), "resetlidartweakresult", nullptr, (Null), void)                          \
    X(183, cancelLidarTweak, (), "cancellidartweak", nullptr, (Null), void)                                    \
    X(184, getCameraImage, (CameraType), "getcameraimage", nullptr, (Object<Member<"camera_type", Int>>), Bytes) \
    X(185, getDynamicObstacleDistance, (), "getdynamicobstacledistance", nullptr, (Null), float)               \
    X(186, getCorridorBoundaries, (float, float), "getcorridorboundaries", nullptr,                            \
        (Object<Member<"min_length", Real>, Member<"max_distance", Real>>), Lines)           \
    X(187, lidarExtrinsicCalibrationStart, (int), "lidarextrinsiccalibrationstart", nullptr,                   \
        (Object<Member<"id", Int>>), void)                                                                     \
    X(188, lidarExtrinsicCalibrationStart, (), "lidarextrinsiccalibrationstart", nullptr, (Null), void)        \
    X(189, lidarExtrinsicCalibrationDone, (), "lidarextrinsiccalibrationdone", nullptr, (Null),                \
        LidarExtrinsicCalibrationData)                                                                         \
    X(190, lineLidarExtrinsicCalibration, (int), "linelidarextrinsiccalibration", nullptr,                     \
        (Object<Member<"id", Int>>), double)

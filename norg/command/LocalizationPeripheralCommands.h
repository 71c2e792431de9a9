/*
 * Lists commands as rows of two X-macros, so that whatever macro is passed as X decides what a row
 * becomes, and signature, command text, argument encoding and result type stay together in one
 * place. The using-declarations and aliases above the tables supply the type names that the rows
 * rely on. Rows with plain arguments describe their JSON through the templates in the args column,
 * while startOfflineSlam names a builder struct instead. The depth-camera rows have a macro of
 * their own, so an expansion can take the first table without them. Positions run on from one
 * table to the next, 191 to 232 and then 233 to 236.
 */
#pragma once

// Commands of localization, landmarks, offline SLAM and peripherals, and the
// depth-camera commands that only the TCP client offers.
// X(position, method, (parameters), command, wall command, (args), result)

#include "norg/command/CommandTypes.h"

#include "norg/codec/DepthCameraJson.h"
#include "norg/codec/PoseEntryJson.h"

#include <Eigen/Core>

namespace norg::robot_platforms::detail::command {

using features::location_provider::AuxiliaryMappingStatus;
using features::location_provider::RobotFloorStatus;
using features::motion_planner::ShelfSize;
using core::AEBControlCmd;
using core::FrameRange;
using core::JackReq;
using core::JackStaus;
using core::KeyFramePose;
using core::KeyFramePoseObservation;
using core::LightControlData;
using core::PoseObservation;
using core::WeightedPose;
using service::AuxiliaryEventInfo;
using service::AuxiliaryLocationInfo;
using message::depth_camera::DepthCamImageFeature;
using message::depth_camera::RGBCameraImageFeature;
using ::norg::robot_platforms::detail::DepthCameraInfoMap;
using PosePairs = std::vector<std::pair<Pose, Pose>>;
using KeyFramePoses = std::vector<KeyFramePose>;
using OptionalFrameRange = boost::optional<FrameRange>;
using OptionalFloorStatus = boost::optional<RobotFloorStatus>;
using ShelfSizes = std::vector<ShelfSize>;
using LandmarkIds = std::vector<unsigned int>;
using Extrinsics = std::map<std::string, Eigen::Matrix4d>;

// "range" only when a range is given; otherwise "args" is null.
struct StartOfflineSlamArgs {
    // Row 222 names this struct in its args column, where other rows put Object, Whole or Null.
    // Object rows pair a fixed member name with a parameter, which cannot express a member that is
    // sometimes left out, so the optional range needs a function. Test the range before reading
    // it, because dereferencing an empty boost::optional is undefined behaviour. Keep the two
    // outcomes distinct: without a range the arguments are null, not an empty object and not an
    // object whose "range" is null. The function is static, so the struct serves as a name to call
    // through and holds no state.
    static Json::Value build(const OptionalFrameRange& range);
};

} // namespace norg::robot_platforms::detail::command

// The parameter and args columns stand in parentheses because the preprocessor would otherwise
// split them at their commas. Object gives the arguments named members, so setMappingStatus(1)
// sends {"status": 1}, while Whole sends the encoded value itself without a name, as in
// setLaserLandmarks. AEBControlCmd goes through the text table kAebControl, but JackReq goes
// through Int, so its numeric values are part of the format. recoverLocalizationByManual returns
// nothing, and its status query and abort take no id. getRobotFloorStatus may give an empty
// optional, which callers must test. A // comment between the rows would swallow the rest of the
// macro.
#define NORG_LOCALIZATION_PERIPHERAL_COMMANDS(X)                                                                \
    X(191, getMappingStatus, (), "getmappingstatus", nullptr, (Null), AuxiliaryMappingStatus)                  \
    X(192, setMappingStatus, (int), "setmappingstatus", nullptr, (Object<Member<"status", Int>>), bool)        \
    X(193, makeObservation, (PoseObservation), "makeobservation", nullptr,                                     \
        (Object<Member<"pose", Encoder<json::poseObservationToJson>>>), void)                                  \
    X(194, makeKeyFrameObservation, (KeyFramePoseObservation), "makekeyframeobservation", nullptr,             \
        (Object<Member<"pose", Encoder<json::keyFramePoseObservationToJson>>>), void)                          \
    X(195, updatePose, (PosePairs), "updatepose", nullptr, (Object<Member<"poses", Encoder<json::posePairsToJson>>>), \
        bool)                                                                                                  \
    X(196, updateKeyFramePose, (KeyFramePoses), "updatekeyframepose", nullptr,                                 \
        (Object<Member<"poses", Encoder<json::keyFramePosesToJson>>>), bool)                                   \
    X(197, queryLocalization, (), "querylocalization", nullptr, (Null), std::vector<WeightedPose>)             \
    X(198, getAuxiliaryLocationInfo, (), "getauxiliarylocationinfo", nullptr, (Null), AuxiliaryLocationInfo)   \
    X(199, getAuxiliaryEvents, (), "getauxiliaryevents", nullptr, (Null), std::vector<AuxiliaryEventInfo>)     \
    X(200, updateRobotFloorStatus, (RobotFloorStatus), "updaterobotfloorstatus", nullptr,                      \
        (Whole<Encoder<json::robotFloorStatusToJson>>), bool)                                                  \
    X(201, getRobotFloorStatus, (), "getrobotfloorstatus", nullptr, (Null), OptionalFloorStatus)               \
    X(202, getLaserLandmarks, (), "getlaserlandmarks", nullptr, (Null), PoseEntries)                           \
    X(203, setLaserLandmarks, (PoseEntries), "setlaserlandmarks", nullptr,                                     \
        (Whole<Encoder<json::poseEntriesToJson>>), bool)                                                       \
    X(204, getCurrentLaserLandmarks, (), "getcurrentlaserlandmarks", nullptr, (Null), PoseEntries)             \
    X(205, getLaserLandmarkUpdate, (), "getlaserlandmarkupdate", nullptr, (Null), bool)                        \
    X(206, setLaserLandmarkUpdate, (bool), "setlaserlandmarkupdate", nullptr, (Object<Member<"value", Bool>>), bool) \
    X(207, removeLaserLandmarks, (LandmarkIds), "removelaserlandmarks", nullptr,                               \
        (Whole<Encoder<json::uintVectorToJson>>), bool)                                                        \
    X(208, clearLaserLandmarks, (), "clearlaserlandmarks", nullptr, (Null), bool)                              \
    X(209, getDetectingShelfSize, (), "getdetectingshelfsize", nullptr, (Null), ShelfSize)                     \
    X(210, startDetectingShelfSize, (), "startdetectingshelfsize", nullptr, (Null), bool)                      \
    X(211, stopDetectingShelfSize, (), "stopdetectingshelfsize", nullptr, (Null), bool)                        \
    X(212, getShelfSizeFromConfig, (), "getshelfsizefromconfig", nullptr, (Null), ShelfSizes)                  \
    X(213, setShelfSizeToConfig, (ShelfSizes), "setshelfsizetoconfig", nullptr,                                \
        (Whole<Encoder<json::shelfSizesToJson>>), bool)                                                        \
    X(214, setDepthSensorsState, (bool), "setdepthsensorsstate", nullptr, (Object<Member<"enable", Bool>>), bool) \
    X(215, getKeyFramePoses, (int), "getkeyframeposes", nullptr, (Object<Member<"num", Int>>), KeyFramePoses)  \
    X(216, recoverLocalizationByManual, (RectangleF, RecoverLocalizationOptions), "recoverlocalizationbymanual", \
        nullptr,                                                                                               \
        (Object<Member<"area", Encoder<json::rectangleFToJson>>,                                              \
            Member<"options", Encoder<json::recoverLocalizationOptionsToJson>>>),                             \
        void)                                                                                                  \
    X(217, getManualRelocalizationStatus, (), "getmanualrelocalizaitonstatus", nullptr, (Null), ActionStatus)  \
    X(218, abortManualRelocalization, (), "abortmanualrelocalizaiton", nullptr, (Null), void)                  \
    X(219, loadOfflineSlamDataset, (std::string), "loadofflineslamdataset", nullptr,                           \
        (Object<Member<"data_path", String>>), bool)                                                           \
    X(220, getOfflineSlamConfig, (), "getofflineslamconfig", nullptr, (Null), std::string)                     \
    X(221, setOfflineSlamConfig, (Json::Value), "setofflineslamconfig", nullptr,                               \
        (Object<Member<"custom_config", JsonCopy>>), bool)                                                     \
    X(222, startOfflineSlam, (OptionalFrameRange), "startofflineslam", nullptr, (StartOfflineSlamArgs), bool)  \
    X(223, stopOfflineSlam, (), "stopofflineslam", nullptr, (Null), void)                                      \
    X(224, pauseOfflineSlam, (), "pauseofflineslam", nullptr, (Null), void)                                    \
    X(225, resumeOfflineSlam, (), "resumeofflineslam", nullptr, (Null), void)                                  \
    X(226, stepOfflineSlam, (), "stepofflineslam", nullptr, (Null), void)                                      \
    X(227, isOfflineSlamDone, (), "isofflineslamdone", nullptr, (Null), bool)                                  \
    X(228, getOfflineSlamFrameId, (), "getofflineslamframeid", nullptr, (Null), std::uint64_t)                 \
    X(229, setLightControl, (LightControlData), "setlightcontrol", nullptr,                                    \
        (Whole<Encoder<json::lightControlDataToJson>>), bool)                                                  \
    X(230, setAebControl, (AEBControlCmd), "setaebcontrol", nullptr, (Whole<EnumText<texts::kAebControl>>), bool) \
    X(231, setJackRequest, (JackReq), "setjackrequest", nullptr, (Object<Member<"req", Int>>), bool)           \
    X(232, getJackStatus, (), "getjackstatus", nullptr, (Null), JackStaus)

// The result column has no parentheses, so a type with a comma between template arguments, such as
// a std::map of two types, would break into two macro arguments. A result like that needs an
// alias, as DepthCameraInfoMap shows, while the parenthesized parameter column would accept one
// directly. Extrinsics maps a string to a 4x4 matrix of doubles, so a name has at most one matrix,
// and the encoded map is sent whole. Eigen treats Matrix4d as a type with alignment needs, and
// holding it in a std::map with the default allocator relies on the aligned allocation of C++17 or
// later.
#define NORG_DEPTH_CAMERA_COMMANDS(X)                                                                           \
    X(233, getDepthCameraFeatures, (), "getdepthcamerafeatures", nullptr, (Null),                              \
        std::vector<DepthCamImageFeature>)                                                                     \
    X(234, getDepthCameraRgbFeatures, (), "getdepthcamerargbfeatures", nullptr, (Null),                        \
        std::vector<RGBCameraImageFeature>)                                                                    \
    X(235, getDepthCameraInfos, (), "getdepthcamerainfos", nullptr, (Null), DepthCameraInfoMap)                \
    X(236, setDepthCameraExtrinsics, (Extrinsics), "setdepthcameraextrinsics", nullptr,                        \
        (Whole<Encoder<json::depthCameraExtrinsicsToJson>>), bool)

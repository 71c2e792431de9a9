/*
 * Builds the artifact provider's abstract interface from one table of rows, so that declaration,
 * override and body cannot drift apart. The class at the end expands
 * NORG_ARTIFACT_PROVIDER_FORWARDS with NORG_FEATURE_DECLARE, and the same rows fit the override
 * and body macros of ForwardedOperations.h. A body made that way passes its arguments and a reply
 * callback to the client method, then blocks its caller under the standard wait. ArtifactProvider
 * calls four of these operations through its handle. The PoiMap and Poi aliases are required: the
 * commas inside std::map and std::pair would otherwise split a row into too many macro arguments.
 */
#pragma once

// The artifact provider: what users place on a map - lines of each usage
// (virtual walls, virtual tracks, ...), rectangle areas, map-discrepancy
// monitor areas, points of interest, laser landmarks and shelf sizes.

#include "norg/core/detail/FeatureImpl.h"
#include "norg/features/artifact_provider/ArtifactUsage.h"
#include "norg/features/artifact_provider/RectangleArea.h"
#include "norg/features/detail/ForwardedOperations.h"
#include "norg/features/motion_planner/MotionOptions.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace norg::features::artifact_provider {

using RectangleAreas = std::vector<RectangleArea>;
using Lines = std::vector<core::Line>;
using RectangleFs = std::vector<core::RectangleF>;
using Ids = std::vector<std::uint32_t>;
using PoseEntries = std::vector<core::PoseEntry>;
// Points of interest by key, and one of them with its key.
using PoiMap = std::map<std::string, core::PoseEntry>;
using Poi = std::pair<std::string, core::PoseEntry>;
using ShelfSize = motion_planner::ShelfSize;
using ShelfSizes = std::vector<ShelfSize>;

} // namespace norg::features::artifact_provider

namespace norg {
// Short name of the artifact provider's namespace in the rows below.
namespace fap = features::artifact_provider;
} // namespace norg

// Every operation is exactly one command. Line commands of usage 0 go out
// under the virtual-wall texts ("getwalls", "clearwallbyid", ...).
// X(operation, (parameter types), result, client method)
#define NORG_ARTIFACT_PROVIDER_FORWARDS(X)                                                                      \
    X(getRectangleAreas, (fap::ArtifactUsage), fap::RectangleAreas, getRectangleAreas)                         \
    X(addRectangleArea, (fap::ArtifactUsage, fap::RectangleArea), bool, addRectangleArea)                      \
    X(editRectangleArea, (fap::ArtifactUsage, fap::RectangleArea), bool, editRectangleArea)                    \
    X(addRectangleAreas, (fap::ArtifactUsage, fap::RectangleAreas), bool, addRectangleAreas)                   \
    X(removeRectangleAreaByIds, (fap::ArtifactUsage, fap::Ids), bool, removeRectangleAreaByIds)                \
    X(clearRectangleAreas, (fap::ArtifactUsage), bool, clearRectangleAreas)                                    \
    X(getLines, (fap::ArtifactUsage), fap::Lines, getLines)                                                    \
    X(addLine, (fap::ArtifactUsage, core::Line), bool, addLine)                                                \
    X(addLines, (fap::ArtifactUsage, fap::Lines), bool, addLines)                                              \
    X(removeLineById, (fap::ArtifactUsage, std::uint32_t), bool, removeLineById)                               \
    X(clearLines, (fap::ArtifactUsage), bool, clearLines)                                                      \
    X(moveLine, (fap::ArtifactUsage, core::Line), bool, moveLine)                                              \
    X(moveLines, (fap::ArtifactUsage, fap::Lines), bool, moveLines)                                            \
    X(getMapDiscrepancyMonitorAreas, (), fap::RectangleFs, getMapDiscrepancyMonitorAreas)                      \
    X(addMapDiscrepancyMonitorArea, (core::RectangleF), bool, addMapDiscrepancyMonitorArea)                    \
    X(addMapDiscrepancyMonitorAreas, (fap::RectangleFs), bool, addMapDiscrepancyMonitorAreas)                  \
    X(removeMapDiscrepancyMonitorAreas, (fap::RectangleFs), bool, removeMapDiscrepancyMonitorAreas)            \
    X(clearMapDiscrepancyMonitorAreas, (), bool, clearMapDiscrepancyMonitorAreas)                              \
    X(setPois, (fap::PoiMap), bool, setPois)                                                                   \
    X(getPois, (), fap::PoiMap, getPois)                                                                       \
    X(addPoi, (core::PoseEntry), bool, addPoi)                                                                 \
    X(editPoi, (core::PoseEntry), bool, editPoi)                                                               \
    X(addPoiOnCurrentPose, (std::string, core::Metadata), core::PoseEntry, addPoiOnCurrentPose)                \
    X(queryPoi, (std::string), fap::Poi, queryPoi)                                                             \
    X(queryClosestPoi, (core::Pose), fap::Poi, queryClosestPoi)                                                \
    X(erasePoi, (std::string), bool, erasePoi)                                                                 \
    X(clearPois, (), bool, clearPois)                                                                          \
    X(adjustPois, (), bool, adjustPois)                                                                        \
    X(getLaserLandmarks, (), fap::PoseEntries, getLaserLandmarks)                                              \
    X(setLaserLandmarks, (fap::PoseEntries), bool, setLaserLandmarks)                                          \
    X(getCurrentLaserLandmarks, (), fap::PoseEntries, getCurrentLaserLandmarks)                                \
    X(setLaserLandmarkUpdate, (bool), bool, setLaserLandmarkUpdate)                                            \
    X(getLaserLandmarkUpdate, (), bool, getLaserLandmarkUpdate)                                                \
    X(removeLaserLandmarks, (fap::Ids), bool, removeLaserLandmarks)                                            \
    X(clearLaserLandmarks, (), bool, clearLaserLandmarks)                                                      \
    X(getDetectingShelfSize, (), fap::ShelfSize, getDetectingShelfSize)                                      \
    X(startDetectingShelfSize, (), bool, startDetectingShelfSize)                                              \
    X(stopDetectingShelfSize, (), bool, stopDetectingShelfSize)                                                \
    X(getShelfSizeFromConfig, (), fap::ShelfSizes, getShelfSizeFromConfig)                                     \
    X(setShelfSizeToConfig, (fap::ShelfSizes), bool, setShelfSizeToConfig)

namespace norg::features::detail {

// Adds no fields and implements nothing, so a derived class must override every row before it can
// be created. Expanding the same table there keeps both in step; with hand-written overrides, a
// new row leaves the class abstract and the build stops where it is constructed. Parameters arrive
// by const reference and results return by value. With the forwarding bodies, a device error,
// transport failure or time-out leaves as an exception, so callers must handle exceptions as well
// as a false result. ArtifactProvider looks this type up with implAs and throws when it gets an
// empty pointer.
class ArtifactProviderImpl : public core::detail::FeatureImpl {
public:
    // Takes no semicolon, since each expanded row ends with its own. The addLine row has two
    // parameter types, so NORG_FEATURE_PARAMS_2 is picked and the row becomes "virtual bool
    // addLine(const fap::ArtifactUsage &a1, const core::Line &a2) = 0;". Empty parentheses, as in
    // clearPois, give a method without parameters. The client method, the last item of a row, is
    // dropped here and matters only to the body macro, so a wrong name there still compiles at
    // this point. Parameter macros exist for up to five types; a longer row needs another one.
    // Keep the types in the order the client method takes them.
    NORG_ARTIFACT_PROVIDER_FORWARDS(NORG_FEATURE_DECLARE)
};

} // namespace norg::features::detail

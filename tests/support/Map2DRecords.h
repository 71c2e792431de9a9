#pragma once
// Records of a 2D upload as the device's answers make them, for the checks
// of what the user is told about each layer.
#include "norg/robot_platforms/CompositeMapUploadReport.h"

#include <string>
#include <vector>

namespace map2d_records {

namespace np = norg::robot_platforms;
using np::LayerRecord;
using np::RequestAnswer;

// A one-request layer the device took whole.
inline LayerRecord replaced(std::string layer) { return {std::move(layer), {{"map", RequestAnswer::Taken}}}; }
// A one-request layer the device refused.
inline LayerRecord refused(std::string layer) { return {std::move(layer), {{"map", RequestAnswer::Refused}}}; }
// A one-request layer whose answer never came.
inline LayerRecord unconfirmed(std::string layer) { return {std::move(layer), {{"map", RequestAnswer::Unanswered}}}; }
// A line layer whose clear the device took and whose add it refused.
inline LayerRecord cleared(std::string layer) {
    return {std::move(layer), {{"clear", RequestAnswer::Taken}, {"add", RequestAnswer::Refused}}};
}
// The home dock layer of a device that refused the docks and took the home pose.
inline LayerRecord homePoseOnly() {
    return {"home_dock_pose", {{"home_docks", RequestAnswer::Refused}, {"home_pose", RequestAnswer::Taken}}};
}
// A layer whose content could not be sent.
inline LayerRecord notSent(std::string layer) { return {std::move(layer), {}}; }

// Layers in the order the upload dealt with them.
using Records = std::vector<LayerRecord>;

}  // namespace map2d_records

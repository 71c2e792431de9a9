/*
 * Judges what a layer holds from its recorded answers, testing the outcomes in an order where each
 * check relies on the earlier ones.
 */
#include "norg/robot_platforms/CompositeMapUploadReport.h"

#include <algorithm>

namespace norg::robot_platforms {

LayerOutcome outcomeOf(const LayerRecord& layer)
{
    const auto any = [&](RequestAnswer answer) {
        return std::any_of(layer.requests.begin(), layer.requests.end(),
            [answer](const LayerRequest& request) { return request.answer == answer; });
    };
    // Must come first: with no requests every any() is false, and the layer would count as
    // Replaced.
    if (layer.requests.empty())
        return LayerOutcome::NotSent;
    if (any(RequestAnswer::Unanswered))
        return LayerOutcome::Unconfirmed;
    if (!any(RequestAnswer::Refused))
        return LayerOutcome::Replaced;
    if (!any(RequestAnswer::Taken))
        return LayerOutcome::Refused;
    // Taken and refused requests: a taken clear alone leaves the layer empty.
    const bool onlyCleared = std::all_of(layer.requests.begin(), layer.requests.end(),
        [](const LayerRequest& request) { return request.answer != RequestAnswer::Taken || request.part == "clear"; });
    // Clear taken and add refused gives Cleared; with "entries" taken as well it is Partly.
    return onlyCleared ? LayerOutcome::Cleared : LayerOutcome::Partly;
}

} // namespace norg::robot_platforms

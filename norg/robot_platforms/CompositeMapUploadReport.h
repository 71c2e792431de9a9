#pragma once
// What a composite map upload did, layer by layer: the device's answer to
// each request, and what a layer holds judged from all of its answers.
#include <cstdint>
#include <string>
#include <vector>

namespace norg::robot_platforms {

// What the device answered to one request of a layer. A request whose wait
// was given up (a stop, a time-out, a lost link) may still be carried out by
// the device later; only an answer makes its effect known.
enum class RequestAnswer : std::uint8_t {
    Taken, // answered and carried out
    Refused, // answered with a refusal (false, or an error of the device's own): nothing changed
    Unanswered, // no answer came
};

struct LayerRequest {
    std::string part; // what it sets: "map", "clear", "add", "entries", "home_docks", "home_pose"
    RequestAnswer answer = RequestAnswer::Unanswered;
};

// One layer the upload dealt with, by usage (or type), and the device's
// answer to each of its requests in the order they went. No request: the
// layer could not be sent (its `failedLayers` line says why).
struct LayerRecord {
    std::string layer;
    std::vector<LayerRequest> requests;
};

// What a layer of the device holds after the upload, judged from all its requests.
enum class LayerOutcome : std::uint8_t {
    Replaced, // every request taken: the file's
    Refused, // every request refused: as it was
    NotSent, // nothing went to the device: as it was
    Cleared, // its clear taken, the rest refused: empty
    Partly, // some parts taken, the others refused: those parts are the file's
    Unconfirmed, // a request unanswered: as it was, cleared, partly replaced or the file's
};
LayerOutcome outcomeOf(const LayerRecord& layer);

// What an upload could not do, one line per layer ("<usage or type>: <why>"),
// and what the device answered of each layer it dealt with, in map order
// (the image-features maps the file has none of, emptied after the layers,
// by usage). The upload goes on past refusals; the caller decides what to
// tell the user. A layer the upload did not reach is not in `layers`.
struct CompositeMapUploadReport {
    std::vector<std::string> failedLayers;
    std::vector<LayerRecord> layers;
    bool allLayersSent = false;
};

} // namespace norg::robot_platforms

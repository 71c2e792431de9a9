#include "storage/Map2DUploadWords.h"

#include <array>
#include <string_view>

namespace qz::varnelcore::slam::storage {

namespace {

namespace np = norg::robot_platforms;

// A layer's identifier (its usage, as the device names it) and its title.
struct LayerRow {
    std::string_view layer;
    Map2DWord title;
};
constexpr std::array kLayers = {
    LayerRow{"explore", {"layer.explore", "explore map"}},
    LayerRow{"virtual_walls", {"layer.virtual_walls", "virtual walls"}},
    LayerRow{"virtual_tracks", {"layer.virtual_tracks", "virtual tracks"}},
    LayerRow{"home_dock_pose", {"layer.home_dock_pose", "home dock pose"}},
    LayerRow{"point_of_interest", {"layer.point_of_interest", "points of interest"}},
    LayerRow{"landmark", {"layer.landmark", "landmarks"}},
    LayerRow{"pointsmap", {"layer.pointsmap", "UWB map"}},
    LayerRow{"dbow", {"layer.dbow", "DBoW map"}},
    LayerRow{"marker", {"layer.marker", "marker map"}},
    LayerRow{"vslam", {"layer.vslam", "VSLAM map"}},
    LayerRow{"rectangle_area", {"layer.rectangle_area", "rectangle areas"}},
};

// The parts of a layer sent by requests of their own, and their titles.
constexpr std::array kParts = {
    LayerRow{"home_docks", {"part.home_docks", "home docks"}},
    LayerRow{"home_pose", {"part.home_pose", "home pose"}},
};

// The 2D map's forms and what a layer of a partly replaced one holds, then the 3D map.
enum Text : std::size_t {
    Unchanged,
    Replaced,
    Parts,
    PartReplaced,
    PartRefused,
    PartNotSent,
    PartCleared,
    PartPartly,
    PartUnconfirmed,
    PartRest,
    PartSeparator,
    ListSeparator,
    Kept3D,
    Unconfirmed3D,
    TextCount,
};
constexpr std::array<Map2DWord, TextCount> kTexts = {{
    {"map2d.unchanged", "The device's 2D map was left unchanged"},
    {"map2d.replaced", "The device's 2D map was replaced by the file's"},
    {"map2d.parts", "The device's 2D map: {{ parts }}"},
    {"map2d.part_replaced", "partly replaced by the file's ({{ layers }})"},
    {"map2d.part_refused", "{{ layers }}: as it was (the device refused the file's)"},
    {"map2d.part_not_sent", "{{ layers }}: as it was (the file's could not be sent)"},
    {"map2d.part_cleared", "{{ layers }}: left cleared"},
    {"map2d.part_partly", "{{ layer }}: partly replaced (the file's {{ taken }}, the device's own {{ kept }})"},
    {"map2d.part_unconfirmed", "{{ layers }}: not confirmed (may be cleared, partly replaced or the file's)"},
    {"map2d.part_rest", "the rest unchanged"},
    {"map2d.part_separator", "; "},
    {"map2d.list_separator", ", "},
    {"map2d.3d_kept", "{{ map2d }}; its 3D map was kept"},
    {"map2d.3d_unconfirmed", "{{ map2d }}; 3D map: not confirmed"},
}};

constexpr std::array<Map2DWord, kLayers.size() + kParts.size() + kTexts.size()> allWords() {
    std::array<Map2DWord, kLayers.size() + kParts.size() + kTexts.size()> out{};
    std::size_t at = 0;
    for (const auto& row : kLayers) out[at++] = row.title;
    for (const auto& row : kParts) out[at++] = row.title;
    for (const auto& word : kTexts) out[at++] = word;
    return out;
}
constexpr auto kAllWords = allWords();

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : separator) + part;
    return out;
}

// Identifiers of `rows` by their titles, joined into one list; an identifier
// the table does not know is shown as it is.
template <std::size_t N>
std::string titled(const std::array<LayerRow, N>& rows, const std::vector<std::string>& names,
                   const Map2DWording& wording) {
    std::vector<std::string> titles;
    for (const auto& name : names) {
        std::string title = name;
        for (const auto& row : rows)
            if (row.layer == name) title = wording(row.title, {});
        titles.push_back(std::move(title));
    }
    return joined(titles, wording(kTexts[ListSeparator], {}));
}

// What each layer holds, layers holding the same thing named together: the
// file's, as it was (refused, or not sent), left cleared, partly the file's
// (each such layer on its own, with the parts taken and those kept), not
// confirmed.
std::vector<std::string> layerParts(const std::vector<np::LayerRecord>& layers, const Map2DWording& wording) {
    std::vector<std::string> parts;
    const std::pair<np::LayerOutcome, Text> groups[] = {
        {np::LayerOutcome::Replaced, PartReplaced}, {np::LayerOutcome::Refused, PartRefused},
        {np::LayerOutcome::NotSent, PartNotSent},   {np::LayerOutcome::Cleared, PartCleared},
        {np::LayerOutcome::Partly, PartPartly},     {np::LayerOutcome::Unconfirmed, PartUnconfirmed},
    };
    for (const auto& [held, text] : groups) {
        if (held != np::LayerOutcome::Partly) {
            if (const auto names = layersHolding(layers, held); !names.empty())
                parts.push_back(wording(kTexts[text], {{"layers", layerTitles(names, wording)}}));
            continue;
        }
        for (const auto& layer : layers) {
            if (np::outcomeOf(layer) != held) continue;
            std::vector<std::string> taken, kept;
            for (const auto& request : layer.requests)
                (request.answer == np::RequestAnswer::Taken ? taken : kept).push_back(request.part);
            parts.push_back(wording(kTexts[text], {{"layer", layerTitle(layer.layer, wording)},
                                                   {"taken", titled(kParts, taken, wording)},
                                                   {"kept", titled(kParts, kept, wording)}}));
        }
    }
    return parts;
}

}  // namespace

std::string inEnglish(const Map2DWord& word, const i18n::TranslationArgs& args) {
    return i18n::Translator::interpolate(word.english, args);
}

std::string layerTitle(const std::string& layer, const Map2DWording& wording) {
    return titled(kLayers, {layer}, wording);
}

std::string layerTitles(const std::vector<std::string>& layers, const Map2DWording& wording) {
    return titled(kLayers, layers, wording);
}

std::string map2DUploadText(const SessionReport& report, const Map2DWording& wording) {
    std::string map2D;
    switch (report.map2DUpload) {
    case Map2DUpload::NotSent: return {};
    case Map2DUpload::Unchanged: map2D = wording(kTexts[Unchanged], {}); break;
    case Map2DUpload::Replaced: map2D = wording(kTexts[Replaced], {}); break;
    case Map2DUpload::Partly: {
        std::vector<std::string> parts = layerParts(report.layers2D, wording);
        parts.push_back(wording(kTexts[PartRest], {}));
        map2D = wording(kTexts[Parts], {{"parts", joined(parts, wording(kTexts[PartSeparator], {}))}});
        break;
    }
    }
    // A load that succeeded has the file's 3D map; of one whose outcome only
    // the device knows, the failure itself says so.
    if (report.failure == SessionFailure::None || report.failure == SessionFailure::OutcomeUnknown) return map2D;
    return wording(kTexts[report.map3DKept ? Kept3D : Unconfirmed3D], {{"map2d", map2D}});
}

std::span<const Map2DWord> map2DWords() { return kAllWords; }

}  // namespace qz::varnelcore::slam::storage

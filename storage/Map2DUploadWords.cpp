#include "storage/Map2DUploadWords.h"

#include <array>
#include <string_view>

namespace qz::varnelcore::slam::storage {

namespace {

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

// The 2D map's forms and the parts of a partly replaced one, then the 3D map.
enum Text : std::size_t {
    Unchanged,
    Replaced,
    Parts,
    PartReplaced,
    PartCleared,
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
    {"map2d.part_cleared", "{{ layers }}: left cleared"},
    {"map2d.part_unconfirmed", "{{ layers }}: not confirmed (may be cleared, partly replaced or the file's)"},
    {"map2d.part_rest", "the rest unchanged"},
    {"map2d.part_separator", "; "},
    {"map2d.list_separator", ", "},
    {"map2d.3d_kept", "{{ map2d }}; its 3D map was kept"},
    {"map2d.3d_unconfirmed", "{{ map2d }}; 3D map: not confirmed"},
}};

constexpr std::array<Map2DWord, kLayers.size() + kTexts.size()> allWords() {
    std::array<Map2DWord, kLayers.size() + kTexts.size()> out{};
    std::size_t at = 0;
    for (const auto& row : kLayers) out[at++] = row.title;
    for (const auto& word : kTexts) out[at++] = word;
    return out;
}
constexpr auto kAllWords = allWords();

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : separator) + part;
    return out;
}

}  // namespace

std::string inEnglish(const Map2DWord& word, const i18n::TranslationArgs& args) {
    return i18n::Translator::interpolate(word.english, args);
}

std::string layerTitle(const std::string& layer, const Map2DWording& wording) {
    for (const auto& row : kLayers)
        if (row.layer == layer) return wording(row.title, {});
    return layer;
}

std::string layerTitles(const std::vector<std::string>& layers, const Map2DWording& wording) {
    std::vector<std::string> titles;
    for (const auto& layer : layers) titles.push_back(layerTitle(layer, wording));
    return joined(titles, wording(kTexts[ListSeparator], {}));
}

std::string map2DUploadText(const SessionReport& report, const Map2DWording& wording) {
    std::string map2D;
    switch (report.map2DUpload) {
    case Map2DUpload::NotSent: return {};
    case Map2DUpload::Unchanged: map2D = wording(kTexts[Unchanged], {}); break;
    case Map2DUpload::Replaced: map2D = wording(kTexts[Replaced], {}); break;
    case Map2DUpload::Partly: {
        std::vector<std::string> parts;
        const std::pair<const std::vector<std::string>*, Text> lists[] = {
            {&report.layersReplaced, PartReplaced},
            {&report.layersLeftCleared, PartCleared},
            {&report.layersUnconfirmed, PartUnconfirmed},
        };
        for (const auto& [layers, text] : lists)
            if (!layers->empty()) parts.push_back(wording(kTexts[text], {{"layers", layerTitles(*layers, wording)}}));
        parts.push_back(wording(kTexts[PartRest], {}));
        map2D = wording(kTexts[Parts], {{"parts", joined(parts, wording(kTexts[PartSeparator], {}))}});
        break;
    }
    }
    // The failure itself says that only the device knows what it took.
    if (report.failure == SessionFailure::OutcomeUnknown) return map2D;
    return wording(kTexts[report.map3DKept ? Kept3D : Unconfirmed3D], {{"map2d", map2D}});
}

std::span<const Map2DWord> map2DWords() { return kAllWords; }

}  // namespace qz::varnelcore::slam::storage

#pragma once
// What a load's 2D upload left on the device, layer by layer as the device
// answered, worded from one table: the logged error text takes the table's English, the map manager's
// message and toast the same rows through the locale catalogues (namespace
// "mapmgr_win", whose English catalogue repeats the table's English).
#include "i18n/Translator.h"
#include "storage/SessionReport.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qz::varnelcore::slam::storage {

// One text: its catalogue key and its English words ("{{ name }}" marks an argument).
struct Map2DWord {
    const char* key;
    const char* english;
};

// Turns a word with its arguments into text.
using Map2DWording = std::function<std::string(const Map2DWord&, const i18n::TranslationArgs&)>;

// The table's English with the arguments put in.
std::string inEnglish(const Map2DWord& word, const i18n::TranslationArgs& args);

// The device's 2D map as the upload left it: replaced by the file's only when
// every layer is; else what each layer the upload dealt with holds, and the
// rest unchanged. For a failed load, also whether the device kept its 3D map
// (its end answer said so; "3D map: not confirmed" without that answer;
// nothing more when the failure itself says the outcome is unknown). Empty
// when the upload sent nothing.
std::string map2DUploadText(const SessionReport& report, const Map2DWording& wording = inEnglish);

// A layer as a user knows it ("virtual walls" for "virtual_walls"); an
// identifier the table does not know is shown as it is.
std::string layerTitle(const std::string& layer, const Map2DWording& wording = inEnglish);
// Layers so named, joined into one list.
std::string layerTitles(const std::vector<std::string>& layers, const Map2DWording& wording = inEnglish);

// Every row of the table, for the catalogue checks.
std::span<const Map2DWord> map2DWords();

}  // namespace qz::varnelcore::slam::storage

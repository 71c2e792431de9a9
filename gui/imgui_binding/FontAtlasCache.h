#pragma once
// The full font atlas kept in the user's cache folder, so that it is baked
// once, not at every start. A file is found by its key, which covers the font
// files' contents, the pixel size, the glyph ranges and the GUI library's
// version; it is read as untrusted input: any length that does not fit, any
// value out of range or a wrong checksum means no atlas, and the caller bakes
// and writes it again. Writes go to a staging file renamed over the target.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "gui/imgui_binding/FontAtlasBake.h"

namespace irrimgui {

// $XDG_CACHE_HOME/varnel, else ~/.cache/varnel; empty when neither is known.
std::filesystem::path fontAtlasCacheFolder();

// The key of the atlas addFonts(files) bakes; none when the main font cannot be read.
std::optional<std::uint64_t> fontAtlasKey(const FontFiles& files);

// The file of that key inside folder.
std::filesystem::path fontAtlasCachePath(const std::filesystem::path& folder, std::uint64_t key);

// Writes a built atlas whose first font is the main font (the last one the
// built-in font). False on any failure; an existing file then stays.
bool saveFontAtlas(const std::filesystem::path& path, std::uint64_t key, ImFontAtlas& atlas,
                   const LoadedFonts& fonts);

// The atlas stored under key at path, built, with its pixels as RGBA32;
// an empty atlas when the file is missing, damaged or of another key.
BakedFonts loadFontAtlas(const std::filesystem::path& path, std::uint64_t key);

}  // namespace irrimgui

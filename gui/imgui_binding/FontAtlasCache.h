#pragma once
// The full font atlas kept in the user's cache folder, so that it is baked
// once, not at every start. A file is found by its key, which covers the font
// files' contents, the pixel size, the glyph ranges and the GUI library's
// version; it is read as untrusted input: any length that does not fit, any
// value out of range or a wrong checksum means no atlas, and the caller bakes
// and writes it again. Writes go to a staging file renamed over the target.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "gui/imgui_binding/FontAtlasBake.h"

namespace irrimgui {

// $XDG_CACHE_HOME/varnel, else ~/.cache/varnel; empty when neither is known.
std::filesystem::path fontAtlasCacheFolder();

// The keys of the atlas addFonts(files) bakes (FontAtlasKey); none when the
// main font cannot be read.
std::optional<FontAtlasKey> fontAtlasKey(const FontFiles& files);

// What the bake of a key can produce: a file is read only when it fits.
struct AtlasExpectation {
  float pixelSize = 14.0f;                  // the main font's size
  int maxSide = kDefaultMaxTextureSide;     // the GPU's texture limit
};

// The most pixels an atlas of that many glyphs at pixelSize can take.
std::uint64_t maxAtlasPixels(float pixelSize, std::uint64_t glyphs);

// The file of that key inside folder: "font-atlas-<fonts>-<atlas>.bin".
std::filesystem::path fontAtlasCachePath(const std::filesystem::path& folder, const FontAtlasKey& key);

// Writes a built atlas whose first font is the main font (the last one the
// built-in font). False on any failure; an existing file then stays. Once
// written, the folder's atlas files of other fonts, font files or cache
// versions go (those of the same fonts at other sizes stay), and staging
// files that no running process is writing.
bool saveFontAtlas(const std::filesystem::path& path, std::uint64_t key, ImFontAtlas& atlas,
                   const LoadedFonts& fonts);

// The atlas stored under key at path, built, with its pixels as Alpha8; an
// empty atlas when the file is missing, damaged, of another key, or holds
// what no bake of these glyph ranges at this size could have written (sides
// past the texture limit, more rows or glyphs than the glyphs need, glyphs
// outside the ranges, metrics out of proportion to the size).
// The size (packAtlasSize) in the header of the file at path when it is of
// key and sane; 0 otherwise. Reads the header only: for making the texture
// before the file has been read and checked.
unsigned long long peekFontAtlasSize(const std::filesystem::path& path, std::uint64_t key,
                                     const AtlasExpectation& expect);

// sizeKnown, when given, gets the atlas's size (packAtlasSize) as soon as the
// header has been checked, before the rest is.
BakedFonts loadFontAtlas(const std::filesystem::path& path, std::uint64_t key, const AtlasExpectation& expect,
                         std::atomic<unsigned long long>* sizeKnown = nullptr);

}  // namespace irrimgui

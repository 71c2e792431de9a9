#pragma once
// The GUI's font atlas: the main font with the icon font merged into it, then
// Dear ImGui's built-in font. A missing or unreadable font file only leaves
// that font out; the icon font is merged only into a loaded main font.

#include <string>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace irrimgui {

struct FontFiles {
  std::string mainFont;  // "media/fonts/wqy-microhei-lite.ttc"
  std::string iconFont;  // "media/fonts/fa-solid-900.ttf"
  float pixelSize = 14.0f;
};

struct LoadedFonts {
  ImFont* main = nullptr;      // null when the main font file is missing or not a font
  bool iconsMerged = false;    // the icon font's glyphs are part of main
  ImFont* builtin = nullptr;   // Dear ImGui's own font, always added
};

// Adds the fonts to the atlas (not built yet). The main font gets
// mainRanges (pairs, zero-terminated), which must outlive the atlas's build.
LoadedFonts addFonts(ImFontAtlas& atlas, const FontFiles& files,
                     const unsigned short* mainRanges = nullptr);  // null: mainGlyphRanges()

// Whether the file exists and starts like a TrueType/OpenType font or collection.
bool looksLikeFontFile(const std::string& path);

// The static glyph ranges (pairs, zero-terminated).
const unsigned short* mainGlyphRanges();
const unsigned short* iconGlyphRanges();

// The small set a first atlas is baked with in a few milliseconds: Latin-1,
// general punctuation, the replacement character and every character of
// text (UTF-8; the GUI's translated texts), as zero-terminated pairs.
std::vector<unsigned short> startGlyphRanges(const std::string& text);

}  // namespace irrimgui

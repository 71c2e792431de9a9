#include "gui/imgui_binding/FontAtlas.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <imgui.h>

#include "gui/imgui_binding/FontAtlasBuilder.h"

namespace irrimgui {

namespace {

static_assert(sizeof(ImWchar) == sizeof(unsigned short), "glyph ranges assume 16-bit ImWchar");

// Latin-1, general punctuation, CJK symbols with kana, kana extensions,
// half/full-width forms, the replacement character, CJK unified ideographs.
const ImWchar kMainRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x3000, 0x30FF, 0x31F0, 0x31FF,
                               0xFF00, 0xFFEF, 0xFFFD, 0xFFFD, 0x4E00, 0x9FAF, 0};
const ImWchar kIconRanges[] = {0xE005, 0xF8FF, 0};
const ImWchar kStartRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0xFFFD, 0xFFFD, 0};

// The font file as memory owned by the atlas (it frees it with ImGui's allocator).
void* loadForAtlas(const std::string& path, int& size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() > 0x7fffffffu) return nullptr;
  void* data = ImGui::MemAlloc(bytes.size());
  std::memcpy(data, bytes.data(), bytes.size());
  size = static_cast<int>(bytes.size());
  return data;
}

}  // namespace

const unsigned short* mainGlyphRanges() { return kMainRanges; }
const unsigned short* iconGlyphRanges() { return kIconRanges; }

std::vector<unsigned short> startGlyphRanges(const std::string& text) {
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(kStartRanges);
  builder.AddText(text.data(), text.data() + text.size());
  ImVector<ImWchar> ranges;
  builder.BuildRanges(&ranges);
  return std::vector<unsigned short>(ranges.begin(), ranges.end());
}

bool looksLikeFontFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[4] = {};
  if (!in.read(reinterpret_cast<char*>(head), 4)) return false;
  static const unsigned char kTags[][4] = {
      {0x00, 0x01, 0x00, 0x00}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'}, {'t', 't', 'c', 'f'}};
  for (const auto& tag : kTags)
    if (std::memcmp(head, tag, 4) == 0) return true;
  return false;
}

LoadedFonts addFonts(ImFontAtlas& atlas, const FontFiles& files, const unsigned short* mainRanges) {
  LoadedFonts fonts;
  atlas.FontBuilderIO = fontAtlasBuilder();
  // Dear ImGui asserts on a missing or broken file, so every file is checked
  // and read here first.
  int size = 0;
  if (looksLikeFontFile(files.mainFont)) {
    if (void* data = loadForAtlas(files.mainFont, size)) {
      ImFontConfig config;
      // No oversampling, whole-pixel advances (Dear ImGui's advice for large
      // CJK sets): the glyphs stay as crisp, since the renderer samples the
      // atlas nearest, and the atlas is a third of the width it would be.
      config.OversampleH = 1;
      config.OversampleV = 1;
      config.PixelSnapH = true;
      std::snprintf(config.Name, sizeof(config.Name), "main %.0fpx", files.pixelSize);
      fonts.main = atlas.AddFontFromMemoryTTF(data, size, files.pixelSize, &config,
                                             mainRanges ? mainRanges : kMainRanges);
    }
  }
  if (fonts.main && looksLikeFontFile(files.iconFont)) {
    if (void* data = loadForAtlas(files.iconFont, size)) {
      ImFontConfig config;
      config.MergeMode = true;
      config.OversampleH = 1;
      config.OversampleV = 1;
      config.PixelSnapH = true;
      config.GlyphMinAdvanceX = files.pixelSize * 2.0f / 3.0f;
      std::snprintf(config.Name, sizeof(config.Name), "icons %.0fpx", files.pixelSize);
      fonts.iconsMerged =
          atlas.AddFontFromMemoryTTF(data, size, files.pixelSize, &config, kIconRanges) != nullptr;
    }
  }
  fonts.builtin = atlas.AddFontDefault();
  return fonts;
}

}  // namespace irrimgui

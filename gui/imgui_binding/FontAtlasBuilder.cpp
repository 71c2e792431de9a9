#include "gui/imgui_binding/FontAtlasBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
// Declarations only: the implementations are the ones Dear ImGui links.
#include <stb_rect_pack.h>
#include <stb_truetype.h>

namespace irrimgui {

namespace {

// Glyphs rasterised between two looks at the stop flag: a few milliseconds
// at the largest display scale (more on a busy machine, where the bake runs
// below the UI thread).
constexpr int kGlyphBand = 32;
// Code points looked up or glyphs measured, and rectangles packed, between
// two looks.
constexpr int kMeasureBand = 256;
constexpr int kPackBand = 2048;
constexpr std::size_t kClearBand = 1 << 20;

bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }
// Packing runs in a canvas this tall; rows past the limit are refused after.
constexpr int kPackHeight = 32768;
constexpr int kMinWidth = 512;

// One font file's share of the atlas (a merged font has several).
struct Source {
  stbtt_fontinfo info{};
  const ImWchar* ranges = nullptr;
  int dstIndex = -1;
  std::vector<int> codepoints;  // present in the file and not already given by an earlier source
  std::vector<stbrp_rect> rects;
  std::vector<stbtt_packedchar> packed;
};

float pixelScale(const stbtt_fontinfo& info, float sizePixels) {
  return sizePixels > 0 ? stbtt_ScaleForPixelHeight(&info, sizePixels)
                        : stbtt_ScaleForMappingEmToPixels(&info, -sizePixels);
}

// Reads the files and picks every requested glyph once per output font (the
// first source that has it wins, as with merged fonts in Dear ImGui); false
// when a font cannot be read or when stopped.
bool gatherGlyphs(ImFontAtlas& atlas, std::vector<Source>& sources, const std::atomic<bool>* stop) {
  sources.resize(static_cast<std::size_t>(atlas.ConfigData.Size));
  std::vector<std::vector<bool>> taken(static_cast<std::size_t>(atlas.Fonts.Size));
  for (int i = 0; i < atlas.ConfigData.Size; ++i) {
    const ImFontConfig& cfg = atlas.ConfigData[i];
    Source& src = sources[static_cast<std::size_t>(i)];
    for (int f = 0; f < atlas.Fonts.Size; ++f)
      if (atlas.Fonts[f] == cfg.DstFont) src.dstIndex = f;
    if (src.dstIndex < 0 || !cfg.FontData) return false;
    const auto* data = static_cast<const unsigned char*>(cfg.FontData);
    const int offset = stbtt_GetFontOffsetForIndex(data, cfg.FontNo);
    if (offset < 0 || !stbtt_InitFont(&src.info, data, offset)) return false;
    src.ranges = cfg.GlyphRanges ? cfg.GlyphRanges : atlas.GetGlyphRangesDefault();
    std::vector<bool>& seen = taken[static_cast<std::size_t>(src.dstIndex)];
    for (const ImWchar* r = src.ranges; r[0] && r[1]; r += 2) {
      for (unsigned c = r[0]; c <= r[1]; ++c) {
        if (c % kMeasureBand == 0 && stopped(stop)) return false;
        if (c < seen.size() && seen[c]) continue;
        if (!stbtt_FindGlyphIndex(&src.info, static_cast<int>(c))) continue;
        if (c >= seen.size()) seen.resize(c + 1, false);
        seen[c] = true;
        src.codepoints.push_back(static_cast<int>(c));
      }
    }
  }
  return true;
}

// Each glyph's rectangle, padding included; returns the total surface, or
// nothing when stopped.
std::optional<unsigned long long> measureGlyphs(const ImFontAtlas& atlas, std::vector<Source>& sources,
                                                const std::atomic<bool>* stop) {
  unsigned long long surface = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Source& src = sources[i];
    const ImFontConfig& cfg = atlas.ConfigData[static_cast<int>(i)];
    const float scale = pixelScale(src.info, cfg.SizePixels);
    src.rects.assign(src.codepoints.size(), stbrp_rect{});
    src.packed.assign(src.codepoints.size(), stbtt_packedchar{});
    for (std::size_t g = 0; g < src.codepoints.size(); ++g) {
      if (g % kMeasureBand == 0 && stopped(stop)) return std::nullopt;
      int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      const int glyph = stbtt_FindGlyphIndex(&src.info, src.codepoints[g]);
      stbtt_GetGlyphBitmapBoxSubpixel(&src.info, glyph, scale * static_cast<float>(cfg.OversampleH),
                                      scale * static_cast<float>(cfg.OversampleV), 0, 0, &x0, &y0, &x1, &y1);
      stbrp_rect& r = src.rects[g];
      r.w = x1 - x0 + atlas.TexGlyphPadding + cfg.OversampleH - 1;
      r.h = y1 - y0 + atlas.TexGlyphPadding + cfg.OversampleV - 1;
      surface += static_cast<unsigned long long>(r.w) * static_cast<unsigned long long>(r.h);
    }
  }
  return surface;
}

// Rows used by the packed glyphs and the atlas's own rectangles; -1 when a
// rectangle did not fit the canvas.
int packedRows(const ImFontAtlas& atlas, const std::vector<Source>& sources) {
  int rows = 0;
  for (const Source& src : sources)
    for (const stbrp_rect& r : src.rects) {
      if (!r.was_packed) return -1;
      rows = std::max(rows, r.y + r.h);
    }
  for (const ImFontAtlasCustomRect& r : atlas.CustomRects) {
    if (!r.IsPacked()) return -1;
    rows = std::max(rows, static_cast<int>(r.Y) + static_cast<int>(r.Height));
  }
  return rows;
}

// Rasterises one source's glyphs into the atlas, a band at a time; false
// when stopped.
bool renderGlyphs(ImFontAtlas& atlas, stbtt_pack_context& spc, Source& src, const ImFontConfig& cfg,
                  const std::atomic<bool>* stop) {
  const int count = static_cast<int>(src.codepoints.size());
  for (int first = 0; first < count; first += kGlyphBand) {
    if (stopped(stop)) return false;
    stbtt_pack_range range{};
    range.font_size = cfg.SizePixels;
    range.array_of_unicode_codepoints = src.codepoints.data() + first;
    range.num_chars = std::min(kGlyphBand, count - first);
    range.chardata_for_range = src.packed.data() + first;
    range.h_oversample = static_cast<unsigned char>(cfg.OversampleH);
    range.v_oversample = static_cast<unsigned char>(cfg.OversampleV);
    stbtt_PackFontRangesRenderIntoRects(&spc, &src.info, &range, 1, src.rects.data() + first);
  }
  if (cfg.RasterizerMultiply != 1.0f) {
    unsigned char table[256];
    ImFontAtlasBuildMultiplyCalcLookupTable(table, cfg.RasterizerMultiply);
    for (const stbrp_rect& r : src.rects)
      if (r.was_packed)
        ImFontAtlasBuildMultiplyRectAlpha8(table, atlas.TexPixelsAlpha8, r.x, r.y, r.w, r.h, atlas.TexWidth);
  }
  return true;
}

// The fonts' metrics and glyphs, from the packed characters.
void registerGlyphs(ImFontAtlas& atlas, std::vector<Source>& sources) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Source& src = sources[i];
    ImFontConfig& cfg = atlas.ConfigData[static_cast<int>(i)];
    ImFont* font = cfg.DstFont;
    const float scale = stbtt_ScaleForPixelHeight(&src.info, cfg.SizePixels);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&src.info, &ascent, &descent, &gap);
    // Rounded away from the baseline, as Dear ImGui's own builder does.
    const float a = std::floor(static_cast<float>(ascent) * scale + (ascent > 0 ? 1.0f : -1.0f));
    const float d = std::floor(static_cast<float>(descent) * scale + (descent > 0 ? 1.0f : -1.0f));
    ImFontAtlasBuildSetupFont(&atlas, font, &cfg, a, d);
    const float offX = cfg.GlyphOffset.x;
    const float offY = cfg.GlyphOffset.y + std::round(font->Ascent);
    for (std::size_t g = 0; g < src.codepoints.size(); ++g) {
      stbtt_aligned_quad q{};
      float x = 0, y = 0;
      stbtt_GetPackedQuad(src.packed.data(), atlas.TexWidth, atlas.TexHeight, static_cast<int>(g), &x, &y, &q, 0);
      font->AddGlyph(&cfg, static_cast<ImWchar>(src.codepoints[g]), q.x0 + offX, q.y0 + offY, q.x1 + offX,
                     q.y1 + offY, q.s0, q.t0, q.s1, q.t1, src.packed[g].xadvance);
    }
  }
}

bool buildWithDefaults(ImFontAtlas* atlas) { return buildFontAtlas(*atlas, kDefaultMaxTextureSide).built(); }

const ImFontBuilderIO kBuilder{&buildWithDefaults};

}  // namespace

int atlasWidthFor(unsigned long long surface, int maxSide) {
  int width = kMinWidth;
  while (width < maxSide && static_cast<unsigned long long>(width) * static_cast<unsigned long long>(width) < surface)
    width *= 2;
  return std::min(width, maxSide);
}

const ImFontBuilderIO* fontAtlasBuilder() { return &kBuilder; }

AtlasBuildResult buildFontAtlas(ImFontAtlas& atlas, int maxSide, AtlasBuildSignals signals) {
  AtlasBuildResult result;
  atlas.FontBuilderIO = &kBuilder;
  atlas.ClearTexData();
  atlas.TexReady = false;
  if (atlas.ConfigData.empty()) return result;
  ImFontAtlasBuildInit(&atlas);
  atlas.TexID = nullptr;
  atlas.TexWidth = atlas.TexHeight = 0;
  atlas.TexUvScale = ImVec2(0, 0);
  atlas.TexUvWhitePixel = ImVec2(0, 0);

  std::vector<Source> sources;
  if (!gatherGlyphs(atlas, sources, signals.stop)) {
    if (stopped(signals.stop)) result.status = AtlasBuildStatus::Stopped;
    return result;
  }
  const std::optional<unsigned long long> surface = measureGlyphs(atlas, sources, signals.stop);
  if (!surface) {
    result.status = AtlasBuildStatus::Stopped;
    return result;
  }
  const int width = atlas.TexDesiredWidth > 0 ? atlas.TexDesiredWidth : atlasWidthFor(*surface, maxSide);

  stbtt_pack_context spc{};
  if (!stbtt_PackBegin(&spc, nullptr, width, kPackHeight, 0, atlas.TexGlyphPadding, nullptr)) return result;
  ImFontAtlasBuildPackCustomRects(&atlas, spc.pack_info);
  for (Source& src : sources) {
    // In bands (the skyline packer goes on where the last band ended).
    for (std::size_t first = 0; first < src.rects.size(); first += kPackBand) {
      if (stopped(signals.stop)) {
        stbtt_PackEnd(&spc);
        result.status = AtlasBuildStatus::Stopped;
        return result;
      }
      const int n = static_cast<int>(std::min<std::size_t>(kPackBand, src.rects.size() - first));
      stbrp_pack_rects(static_cast<stbrp_context*>(spc.pack_info), src.rects.data() + first, n);
    }
  }
  const int rows = packedRows(atlas, sources);
  const int height = rows < 0 ? kPackHeight + 1
                     : (atlas.Flags & ImFontAtlasFlags_NoPowerOfTwoHeight) ? rows + 1
                                                                           : static_cast<int>(ImUpperPowerOfTwo(rows));
  result.width = width;
  result.height = height;
  if (width > maxSide || height > maxSide) {
    stbtt_PackEnd(&spc);
    result.status = AtlasBuildStatus::TooLarge;
    return result;
  }

  if (signals.size) signals.size->store(packAtlasSize(width, height), std::memory_order_release);
  atlas.TexWidth = width;
  atlas.TexHeight = height;
  atlas.TexUvScale = ImVec2(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(bytes));
  // Cleared in bands too: tens of megabytes of fresh memory at a large scale.
  for (std::size_t at = 0; at < bytes; at += kClearBand) {
    if (stopped(signals.stop)) {
      stbtt_PackEnd(&spc);
      atlas.ClearTexData();
      result.status = AtlasBuildStatus::Stopped;
      return result;
    }
    std::memset(atlas.TexPixelsAlpha8 + at, 0, std::min(kClearBand, bytes - at));
  }
  spc.pixels = atlas.TexPixelsAlpha8;
  spc.height = height;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!renderGlyphs(atlas, spc, sources[i], atlas.ConfigData[static_cast<int>(i)], signals.stop)) {
      stbtt_PackEnd(&spc);
      atlas.ClearTexData();
      atlas.TexWidth = atlas.TexHeight = 0;
      result.status = AtlasBuildStatus::Stopped;
      return result;
    }
  }
  stbtt_PackEnd(&spc);
  registerGlyphs(atlas, sources);
  ImFontAtlasBuildFinish(&atlas);
  atlas.TexReady = true;
  result.status = AtlasBuildStatus::Built;
  return result;
}

}  // namespace irrimgui

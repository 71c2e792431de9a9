#pragma once
// Our font atlas builder, in place of Dear ImGui's own stb_truetype one, with
// the same packing and glyph placement plus three things the GUI needs from
// a bake of ~21,000 CJK glyphs: a texture width chosen from the glyphs'
// surface and the GPU's texture limit (so that a large display scale makes a
// wider atlas, not one taller than the GPU can hold), a refusal instead of an
// atlas the GPU cannot hold, and a stop flag that ends a bake within a band
// of glyphs (so that quitting never waits for a bake).

#include <atomic>

struct ImFontAtlas;
struct ImFontBuilderIO;

namespace irrimgui {

// The side used when the GPU's limit is not known (builds through
// ImFontAtlas::Build or GetTexData*): what every OpenGL 2 GPU of the last
// fifteen years holds.
constexpr int kDefaultMaxTextureSide = 4096;

enum class AtlasBuildStatus { Built, Stopped, TooLarge, NoFontData };

struct AtlasBuildResult {
  AtlasBuildStatus status = AtlasBuildStatus::NoFontData;
  int width = 0, height = 0;  // the atlas's size; for TooLarge, the size it would have
  bool built() const { return status == AtlasBuildStatus::Built; }
};

// What a build on another thread shares with the thread waiting for it.
struct AtlasBuildSignals {
  const std::atomic<bool>* stop = nullptr;  // read between bands of glyphs
  std::atomic<unsigned long long>* size = nullptr;  // set to packAtlasSize() once the glyphs are packed
};

// Builds the atlas from the fonts added to it. Once the stop flag is set,
// the build ends early (Stopped) and the atlas stays unbuilt. An atlas wider
// or taller than maxSide is not made (TooLarge; the atlas stays unbuilt).
AtlasBuildResult buildFontAtlas(ImFontAtlas& atlas, int maxSide, AtlasBuildSignals signals = {});

// An atlas size as one atomic value (0: not known yet), and back.
inline unsigned long long packAtlasSize(int width, int height) {
  return (static_cast<unsigned long long>(static_cast<unsigned>(width)) << 32) | static_cast<unsigned>(height);
}
inline int atlasWidthOf(unsigned long long packed) { return static_cast<int>(packed >> 32); }
inline int atlasHeightOf(unsigned long long packed) { return static_cast<int>(packed & 0xFFFFFFFFu); }

// The builder for ImFontAtlas::FontBuilderIO, so that builds started by the
// atlas itself also go through it (with kDefaultMaxTextureSide, no stop flag).
const ImFontBuilderIO* fontAtlasBuilder();

// The width chosen for glyphs of this total surface (pixels, padding
// included): the smallest power of two from 512 whose square holds it, so
// that the atlas comes out about square, at most maxSide.
int atlasWidthFor(unsigned long long surface, int maxSide);

}  // namespace irrimgui

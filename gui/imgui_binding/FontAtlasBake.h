#pragma once
// Bakes a font atlas on a thread of its own. Rasterising the ~21,000 CJK
// glyphs of the main font takes seconds (more at a large display scale), so
// the GUI starts with a small atlas and swaps in this one when it is done.
// With a cache folder, an atlas baked before is read from there instead, and
// a new bake is written there (see FontAtlasCache.h).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "gui/imgui_binding/FontAtlas.h"
#include "gui/imgui_binding/FontAtlasBuilder.h"

namespace irrimgui {

// An atlas allocated with the GUI's allocator, so that the GUI context can
// take it over (it frees its atlas with that allocator).
struct FontAtlasDeleter {
  void operator()(ImFontAtlas* atlas) const;
};
using FontAtlasPtr = std::unique_ptr<ImFontAtlas, FontAtlasDeleter>;
FontAtlasPtr makeFontAtlas();

// The keys of a cached atlas: `atlas` covers all the bake depends on;
// `fonts` all but the pixel size, which tells the cache files of these fonts
// at other display scales (kept) from those no bake would read again.
struct FontAtlasKey {
  std::uint64_t fonts = 0;
  std::uint64_t atlas = 0;
  bool operator==(const FontAtlasKey&) const = default;
};

struct BakedFonts {
  FontAtlasPtr atlas;  // built, its pixels as Alpha8; empty when no atlas came of the bake
  LoadedFonts fonts;   // pointers into atlas
  bool fromCache = false;
  AtlasBuildResult build;  // how the bake ended (TooLarge: the size the atlas would have had)
};

class FontAtlasBake {
 public:
  // Starts baking the fonts with the full glyph ranges, into an atlas of at
  // most maxSide x maxSide pixels (the GPU's texture limit). Relative paths
  // are resolved now, against the current working directory. An empty cache
  // folder: no cache.
  FontAtlasBake(FontFiles files, std::filesystem::path cacheFolder, int maxSide = kDefaultMaxTextureSide);
  // Stops a bake still running and waits for the thread, which ends within
  // a band of glyphs; nothing is written to the cache then.
  ~FontAtlasBake();
  FontAtlasBake(const FontAtlasBake&) = delete;
  FontAtlasBake& operator=(const FontAtlasBake&) = delete;

  bool ready() const { return done_.load(std::memory_order_acquire); }
  // The atlas's size (packAtlasSize) as soon as it is known, before it is
  // ready: read from the cache, or once a bake has packed the glyphs; 0
  // before. The GPU texture can be made early with it.
  unsigned long long atlasSize() const { return size_.load(std::memory_order_acquire); }
  // The result once ready (the atlas is empty after a first take); waits for
  // the thread when called before.
  BakedFonts take();

  // Tests: bakes started from now on wait this long (or until stopped)
  // before they rasterise, so that a quit is sure to come during a bake.
  static void setStartDelayForTest(std::chrono::milliseconds delay);

 private:
  BakedFonts bakeOrLoad(const FontFiles& files, const std::filesystem::path& cacheFolder, int maxSide,
                        std::optional<FontAtlasKey> key);

  BakedFonts result_;  // the thread's until done_
  std::atomic<bool> done_{false};
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long long> size_{0};
  std::thread thread_;
};

}  // namespace irrimgui

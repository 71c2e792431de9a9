#include "gui/imgui_binding/FontAtlasBake.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <imgui.h>

#include "gui/imgui_binding/FontAtlasCache.h"

namespace irrimgui {

namespace {

constexpr int kBakeNice = 10;  // Linux: a thread's own nice value

std::atomic<long long> startDelayMsForTest{0};

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

}  // namespace

void FontAtlasDeleter::operator()(ImFontAtlas* atlas) const { IM_DELETE(atlas); }

FontAtlasPtr makeFontAtlas() { return FontAtlasPtr(IM_NEW(ImFontAtlas)); }

FontAtlasBake::FontAtlasBake(FontFiles files, std::filesystem::path cacheFolder, int maxSide) {
  files.mainFont = absolutePath(files.mainFont);
  files.iconFont = absolutePath(files.iconFont);
  // The key and the cached atlas's size here, in a few milliseconds: the
  // caller can make the atlas's texture while the program starts.
  const std::optional<FontAtlasKey> key = cacheFolder.empty() ? std::nullopt : fontAtlasKey(files);
  if (key)
    size_.store(peekFontAtlasSize(fontAtlasCachePath(cacheFolder, *key), key->atlas, {files.pixelSize, maxSide}),
                std::memory_order_release);
  thread_ = std::thread([this, files = std::move(files), folder = std::move(cacheFolder), maxSide, key] {
    result_ = bakeOrLoad(files, folder, maxSide, key);
    done_.store(true, std::memory_order_release);
  });
}

BakedFonts FontAtlasBake::bakeOrLoad(const FontFiles& files, const std::filesystem::path& folder, int maxSide,
                                     std::optional<FontAtlasKey> found) {
  const bool cached = found.has_value();
  const std::uint64_t key = found ? found->atlas : 0;
  const std::filesystem::path path = cached ? fontAtlasCachePath(folder, *found) : std::filesystem::path();
  if (cached) {
    BakedFonts loaded = loadFontAtlas(path, key, {files.pixelSize, maxSide}, &size_);
    if (loaded.atlas) return loaded;
    size_.store(0, std::memory_order_release);  // a damaged file: the bake tells its own
  }
  // Reading the cache takes some tens of milliseconds and tells the atlas's
  // size early (see atlasSize()); a bake takes seconds and goes below the
  // UI thread: on a busy machine the frames come first.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBakeNice);
  const auto delayEnd =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(startDelayMsForTest.load(std::memory_order_relaxed));
  while (std::chrono::steady_clock::now() < delayEnd && !stop_.load(std::memory_order_relaxed))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Quitting: not even the fonts are read. At its priority on a machine whose
  // every core is busy, each millisecond of work left is a second of waiting.
  if (stop_.load(std::memory_order_relaxed)) return {};
  BakedFonts baked;
  baked.atlas = makeFontAtlas();
  // The renderer draws lines as geometry (see IIMGUIHandle::compileFonts).
  baked.atlas->Flags |= ImFontAtlasFlags_NoBakedLines;
  // Only the rows the glyphs fill: rounding the height up to a power of two
  // nearly doubles what the UI thread uploads when the atlas is swapped in.
  baked.atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  baked.fonts = addFonts(*baked.atlas, files);
  baked.build = buildFontAtlas(*baked.atlas, maxSide, {&stop_, &size_});
  if (!baked.build.built()) {
    baked.atlas.reset();
    baked.fonts = {};
    return baked;
  }
  // A stopped bake (the program is quitting) writes nothing.
  if (cached && baked.fonts.main && !stop_.load(std::memory_order_relaxed)) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!saveFontAtlas(path, key, *baked.atlas, baked.fonts))
      std::fprintf(stderr, "GUI font atlas not kept in %s; it is baked again at the next start.\n",
                   folder.c_str());
  }
  return baked;
}

void FontAtlasBake::setStartDelayForTest(std::chrono::milliseconds delay) {
  startDelayMsForTest.store(delay.count(), std::memory_order_relaxed);
}

FontAtlasBake::~FontAtlasBake() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

BakedFonts FontAtlasBake::take() {
  if (thread_.joinable()) thread_.join();
  return std::exchange(result_, BakedFonts{});
}

}  // namespace irrimgui

// Our Dear ImGui binding without a window: queued input, pixel copies into
// engine texture memory, the font atlas with missing or present font files,
// the small first atlas and the full one baked on a thread or read from the
// cache folder (damaged files refused).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/imgui_binding/FontAtlas.h"
#include "gui/imgui_binding/FontAtlasBake.h"
#include "gui/imgui_binding/FontAtlasBuilder.h"
#include "gui/imgui_binding/FontAtlasCache.h"
#include "gui/frontend/FramePacing.h"
#include "gui/frontend/Theme.h"
#include "gui/imgui_binding/InputQueue.h"
#include "gui/imgui_binding/TextureCopy.h"
#include "tests/support/BusyCore.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestPaths.h"

namespace {

using irrimgui::InputQueue;

class GuiContext : public ::testing::Test {
 protected:
  void SetUp() override { context_ = ImGui::CreateContext(); }
  void TearDown() override { ImGui::DestroyContext(context_); }
  ImGuiIO& io() { return ImGui::GetIO(); }
  ImGuiContext* context_ = nullptr;
};

using InputQueueTest = GuiContext;

TEST_F(InputQueueTest, ClickWithinOneFrameIsSpreadOverTwoFrames) {
  InputQueue q;
  q.mouseMove(10, 20);
  q.mouseButton(0, true);
  q.mouseButton(0, false);
  q.apply(io());
  EXPECT_TRUE(io().MouseDown[0]);
  EXPECT_EQ(io().MousePos.x, 10);
  EXPECT_EQ(q.size(), 1u);
  q.apply(io());
  EXPECT_FALSE(io().MouseDown[0]);
  EXPECT_TRUE(q.empty());
}

TEST_F(InputQueueTest, MoveAfterButtonChangeWaitsForTheNextFrame) {
  InputQueue q;
  q.mouseMove(5, 5);
  q.mouseButton(1, true);
  q.mouseMove(50, 60);
  q.wheel(1.0f);
  q.apply(io());
  EXPECT_TRUE(io().MouseDown[1]);
  EXPECT_EQ(io().MousePos.x, 5);  // the press happened at (5, 5)
  EXPECT_EQ(io().MouseWheel, 0.0f);
  q.apply(io());
  EXPECT_EQ(io().MousePos.x, 50);
  EXPECT_EQ(io().MousePos.y, 60);
  EXPECT_EQ(io().MouseWheel, 1.0f);
}

TEST_F(InputQueueTest, DifferentButtonsAndKeysChangeInTheSameFrame) {
  InputQueue q;
  q.mouseButton(0, true);
  q.mouseButton(2, true);
  q.key(65, true, true, false);
  q.character('a');
  q.key(66, true, false, true);
  q.key(65, false, false, false);  // second change of key 65: next frame
  q.apply(io());
  EXPECT_TRUE(io().MouseDown[0]);
  EXPECT_TRUE(io().MouseDown[2]);
  EXPECT_TRUE(io().KeysDown[65]);
  EXPECT_TRUE(io().KeysDown[66]);
  EXPECT_TRUE(io().KeyShift);
  EXPECT_EQ(io().InputQueueCharacters.Size, 1);
  EXPECT_EQ(q.size(), 1u);
  q.apply(io());
  EXPECT_FALSE(io().KeysDown[65]);
}

TEST_F(InputQueueTest, RepeatedStateIsNoTransitionAndBadCodesAreDropped) {
  InputQueue q;
  q.key(70, true, false, false);
  q.key(70, true, false, false);  // key repeat: same state
  q.mouseButton(7, true);
  q.key(600, true, false, false);
  q.key(-1, true, false, false);
  q.character(0);
  EXPECT_EQ(q.size(), 2u);
  q.apply(io());
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(io().KeysDown[70]);
}

// Source: 2 x 2 pixels, rows 3 pixels apart (padding), in the given layout.
struct CopyCase {
  irrimgui::PixelLayout layout;
  std::vector<std::uint8_t> src;  // first pixel then second of row 0, then row 1
  std::uint8_t r, g, b, a;        // expected colour of pixel (0, 0)
};

TEST(TextureCopy, EveryFormatHonoursPitchAndChannelOrder) {
  const CopyCase cases[] = {
      {irrimgui::PixelLayout::Gray8, {200, 1, 9, 2, 3, 9}, 200, 200, 200, 255},
      {irrimgui::PixelLayout::Bgr8, {30, 20, 10, 0, 0, 0, 9, 9, 9, 1, 1, 1, 1, 1, 1, 9, 9, 9}, 10, 20, 30, 255},
      {irrimgui::PixelLayout::Bgra8,
       {30, 20, 10, 40, 0, 0, 0, 0, 9, 9, 9, 9, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9},
       10, 20, 30, 40},
      {irrimgui::PixelLayout::Rgba8,
       {10, 20, 30, 200, 0, 0, 0, 0, 9, 9, 9, 9, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9},
       10, 20, 30, 200},
  };
  for (const auto& c : cases) {
    const std::size_t srcStride = 3 * irrimgui::bytesPerPixel(c.layout);
    // A8R8G8B8 with 4 bytes of padding per row: the padding stays untouched.
    std::vector<std::uint8_t> argb(2 * 12, 0xEE);
    ASSERT_TRUE(irrimgui::convertPixels(c.src.data(), srcStride, c.layout, 2, 2, argb.data(), 12,
                                        irr::video::ECF_A8R8G8B8));
    std::uint32_t v;
    std::memcpy(&v, argb.data(), 4);
    EXPECT_EQ(v, (std::uint32_t(c.a) << 24) | (c.r << 16) | (c.g << 8) | c.b);
    EXPECT_EQ(argb[8], 0xEE);
    EXPECT_EQ(argb[11], 0xEE);
    EXPECT_NE(argb[12], 0xEE);  // row 1 starts at the pitch

    std::vector<std::uint8_t> rgb(2 * 8, 0xEE);
    ASSERT_TRUE(irrimgui::convertPixels(c.src.data(), srcStride, c.layout, 2, 2, rgb.data(), 8,
                                        irr::video::ECF_R8G8B8));
    EXPECT_EQ(rgb[0], c.r);
    EXPECT_EQ(rgb[1], c.g);
    EXPECT_EQ(rgb[2], c.b);
    EXPECT_EQ(rgb[6], 0xEE);

    std::vector<std::uint8_t> r565(2 * 6, 0xEE);
    ASSERT_TRUE(irrimgui::convertPixels(c.src.data(), srcStride, c.layout, 2, 2, r565.data(), 6,
                                        irr::video::ECF_R5G6B5));
    std::uint16_t s;
    std::memcpy(&s, r565.data(), 2);
    EXPECT_EQ(s, ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
    EXPECT_EQ(r565[4], 0xEE);

    std::vector<std::uint8_t> a1(2 * 4);
    ASSERT_TRUE(irrimgui::convertPixels(c.src.data(), srcStride, c.layout, 2, 2, a1.data(), 4,
                                        irr::video::ECF_A1R5G5B5));
    std::memcpy(&s, a1.data(), 2);
    EXPECT_EQ(s >> 15, c.a >= 128 ? 1 : 0);
    EXPECT_EQ((s >> 10) & 31, c.r >> 3);
  }
}

TEST(TextureCopy, UnsupportedFormatOrShortPitchWritesNothing) {
  const std::uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<std::uint8_t> dst(64, 0xEE);
  EXPECT_FALSE(irrimgui::convertPixels(src, 8, irrimgui::PixelLayout::Rgba8, 2, 2, dst.data(), 32,
                                       irr::video::ECF_A32B32G32R32F));
  EXPECT_FALSE(irrimgui::convertPixels(src, 8, irrimgui::PixelLayout::Rgba8, 2, 2, dst.data(), 7,
                                       irr::video::ECF_A8R8G8B8));
  EXPECT_FALSE(irrimgui::convertPixels(src, 4, irrimgui::PixelLayout::Rgba8, 2, 2, dst.data(), 8,
                                       irr::video::ECF_A8R8G8B8));
  for (auto b : dst) EXPECT_EQ(b, 0xEE);
}

class FontAtlasTest : public GuiContext {
 protected:
  static std::string media(const char* name) {
    return (varnel::test::sourceDir() / "media/fonts" / name).string();
  }
  void TearDown() override {
    GuiContext::TearDown();
    std::filesystem::remove_all(scratch_);
  }
  // Its own folder: the tests of this suite run side by side.
  std::filesystem::path scratch_ = varnel::test::freshTestFolder("font-test");
};

TEST_F(FontAtlasTest, MissingMainFontMeansBuiltinFontOnlyAndNoCrash) {
  irrimgui::FontFiles files{"/nonexistent/main.ttc", media("fa-solid-900.ttf"), 14};
  const auto fonts = irrimgui::addFonts(*io().Fonts, files);
  EXPECT_EQ(fonts.main, nullptr);
  EXPECT_FALSE(fonts.iconsMerged);  // never merged into nothing
  ASSERT_NE(fonts.builtin, nullptr);
  EXPECT_TRUE(io().Fonts->Build());
  EXPECT_EQ(io().Fonts->Fonts.Size, 1);
}

TEST_F(FontAtlasTest, FileThatIsNotAFontCountsAsMissing) {
  std::filesystem::create_directories(scratch_);
  const auto bogus = (scratch_ / "bogus.ttf").string();
  std::ofstream(bogus) << "this is no font";
  std::ofstream(scratch_ / "empty.ttf").close();
  EXPECT_FALSE(irrimgui::looksLikeFontFile(bogus));
  EXPECT_FALSE(irrimgui::looksLikeFontFile((scratch_ / "empty.ttf").string()));
  irrimgui::FontFiles files{bogus, bogus, 14};
  const auto fonts = irrimgui::addFonts(*io().Fonts, files);
  EXPECT_EQ(fonts.main, nullptr);
  EXPECT_TRUE(io().Fonts->Build());
  std::filesystem::remove_all(scratch_);
}

TEST_F(FontAtlasTest, MainFontWithMergedIconsHasLatinCjkAndIconGlyphs) {
  const std::string cjk = media("wqy-microhei-lite.ttc");
  if (!std::filesystem::exists(cjk)) GTEST_SKIP() << cjk << " not copied (fonts-wqy-microhei missing)";
  irrimgui::FontFiles files{cjk, media("fa-solid-900.ttf"), 14};
  const auto fonts = irrimgui::addFonts(*io().Fonts, files);
  ASSERT_NE(fonts.main, nullptr);
  EXPECT_TRUE(fonts.iconsMerged);
  ASSERT_TRUE(io().Fonts->Build());
  for (ImWchar c : {ImWchar('A'), ImWchar(0x4E2D), ImWchar(0x30AB), ImWchar(0xF011), ImWchar(0xF00D),
                    ImWchar(0xF8D9), ImWchar(0xE4B0)})
    EXPECT_NE(fonts.main->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  // Icons keep a minimum advance of two thirds of the size.
  EXPECT_GE(fonts.main->FindGlyphNoFallback(0xF011)->AdvanceX, 14.0f * 2 / 3 - 0.01f);
}

TEST_F(FontAtlasTest, MissingIconFontKeepsTheMainFont) {
  const std::string cjk = media("wqy-microhei-lite.ttc");
  if (!std::filesystem::exists(cjk)) GTEST_SKIP() << cjk << " not copied";
  irrimgui::FontFiles files{cjk, "/nonexistent/icons.ttf", 14};
  const auto fonts = irrimgui::addFonts(*io().Fonts, files);
  ASSERT_NE(fonts.main, nullptr);
  EXPECT_FALSE(fonts.iconsMerged);
  ASSERT_TRUE(io().Fonts->Build());
  EXPECT_EQ(fonts.main->FindGlyphNoFallback(0xF011), nullptr);
}

// The first atlas: Latin and the given text's characters, none of the other
// ideographs.
TEST_F(FontAtlasTest, StartRangesHoldLatinAndTheTextsCharactersOnly) {
  const std::string cjk = media("wqy-microhei-lite.ttc");
  if (!std::filesystem::exists(cjk)) GTEST_SKIP() << cjk << " not copied";
  const std::vector<unsigned short> ranges = irrimgui::startGlyphRanges("\xE4\xB8\xAD\xE6\x96\x87 ok");  // "中文 ok"
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges.back(), 0);
  const auto fonts = irrimgui::addFonts(*io().Fonts, {cjk, media("fa-solid-900.ttf"), 14}, ranges.data());
  ASSERT_NE(fonts.main, nullptr);
  ASSERT_TRUE(io().Fonts->Build());
  for (ImWchar c : {ImWchar('A'), ImWchar(0xE9), ImWchar(0x2026), ImWchar(0x4E2D), ImWchar(0x6587), ImWchar(0xF011)})
    EXPECT_NE(fonts.main->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  for (ImWchar c : {ImWchar(0x4E00), ImWchar(0x9F98), ImWchar(0x30AB)})
    EXPECT_EQ(fonts.main->FindGlyphNoFallback(c), nullptr) << std::hex << c;
}

// The bake gives a built atlas with the full ranges, also when taken before
// it is done; a missing main font leaves the built-in font only; a bake
// dropped untaken frees its atlas (checked by the sanitizer builds).
TEST_F(FontAtlasTest, BakeOnAThreadGivesTheFullAtlas) {
  const std::string cjk = media("wqy-microhei-lite.ttc");
  if (!std::filesystem::exists(cjk)) GTEST_SKIP() << cjk << " not copied";
  irrimgui::FontAtlasBake bake({cjk, media("fa-solid-900.ttf"), 14}, {});
  irrimgui::BakedFonts baked = bake.take();
  EXPECT_TRUE(bake.ready());
  ASSERT_TRUE(baked.atlas);
  EXPECT_TRUE(baked.atlas->IsBuilt());
  EXPECT_NE(baked.atlas->TexPixelsAlpha8, nullptr);
  ASSERT_NE(baked.fonts.main, nullptr);
  EXPECT_TRUE(baked.fonts.iconsMerged);
  for (ImWchar c : {ImWchar('A'), ImWchar(0x4E00), ImWchar(0x9F98), ImWchar(0x30AB), ImWchar(0xF011)})
    EXPECT_NE(baked.fonts.main->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  EXPECT_FALSE(bake.take().atlas) << "taken once";

  irrimgui::FontAtlasBake missing({"/nonexistent/main.ttc", media("fa-solid-900.ttf"), 14}, {});
  const irrimgui::BakedFonts none = missing.take();
  EXPECT_EQ(none.fonts.main, nullptr);
  ASSERT_TRUE(none.atlas);
  EXPECT_EQ(none.atlas->Fonts.Size, 1);

  irrimgui::FontAtlasBake dropped({cjk, media("fa-solid-900.ttf"), 14}, {});
}

// A bake dropped while it runs (the program quits) stops within a band of
// glyphs, not at the end of the bake (seconds at 42 px), and writes nothing.
TEST_F(FontAtlasTest, ABakeDroppedWhileItRunsStopsAndWritesNothing) {
  const std::string cjk = media("wqy-microhei-lite.ttc");
  if (!std::filesystem::exists(cjk)) GTEST_SKIP() << cjk << " not copied";
  std::filesystem::remove_all(scratch_);
  auto bake = std::make_unique<irrimgui::FontAtlasBake>(irrimgui::FontFiles{cjk, media("fa-solid-900.ttf"), 42},
                                                        scratch_ / "cache", 8192);
  // Its size is told once the glyphs are packed, before they are rasterised.
  for (int i = 0; i < 20000 && !bake->atlasSize() && !bake->ready(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(bake->atlasSize(), 0u);
  ASSERT_FALSE(bake->ready());
  const auto start = std::chrono::steady_clock::now();
  bake.reset();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("a running bake stopped in %lld ms\n", static_cast<long long>(ms.count()));
  EXPECT_LT(ms.count(), 1000);
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "cache")) << "a stopped bake writes no cache file";
  std::filesystem::remove_all(scratch_);
}

// A bake dropped before it starts (the program quits at once) ends at once,
// also where every core is busy. The bake runs below normal priority, so
// there it gets a few percent of a core: what it still did after the quit
// (reading the fonts, looking up every glyph) made the quit wait seconds.
TEST_F(FontAtlasTest, ABakeDroppedBeforeItStartsEndsAtOnceOnABusyMachine) {
  const std::string cjk = media("wqy-microhei-lite.ttc");
  if (!std::filesystem::exists(cjk)) GTEST_SKIP() << cjk << " not copied";
  struct HeldBakes {
    HeldBakes() { irrimgui::FontAtlasBake::setStartDelayForTest(std::chrono::seconds(10)); }
    ~HeldBakes() { irrimgui::FontAtlasBake::setStartDelayForTest(std::chrono::milliseconds(0)); }
  } held;
  auto bake = std::make_unique<irrimgui::FontAtlasBake>(irrimgui::FontFiles{cjk, media("fa-solid-900.ttf"), 42},
                                                        scratch_ / "cache", 8192);
  std::chrono::milliseconds ms{};
  {
    const varnel::test::BusyCore busy(7);
    const auto start = std::chrono::steady_clock::now();
    bake.reset();
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
  std::printf("a bake dropped before it started ended in %lld ms\n", static_cast<long long>(ms.count()));
  EXPECT_LT(ms.count(), 2000);  // a quit that waits for the bake's work takes about 4 s here
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "cache")) << "a stopped bake writes no cache file";
}

// The first bake writes the cache; the next start reads the same atlas from
// it. A damaged file is refused and baked again.
TEST_F(FontAtlasTest, CachedAtlasIsReadBackAndADamagedOneIsBakedAgain) {
  const std::string cjk = media("wqy-microhei-lite.ttc");
  if (!std::filesystem::exists(cjk)) GTEST_SKIP() << cjk << " not copied";
  std::filesystem::remove_all(scratch_);
  const auto folder = scratch_ / "cache";
  const irrimgui::FontFiles files{cjk, media("fa-solid-900.ttf"), 14};
  const auto key = irrimgui::fontAtlasKey(files);
  ASSERT_TRUE(key);
  const auto otherSize = irrimgui::fontAtlasKey({cjk, media("fa-solid-900.ttf"), 15});
  ASSERT_TRUE(otherSize);
  EXPECT_NE(otherSize->atlas, key->atlas) << "the size is part of the atlas's key";
  EXPECT_EQ(otherSize->fonts, key->fonts) << "but not of the fonts'";
  const auto path = irrimgui::fontAtlasCachePath(folder, *key);
  const irrimgui::AtlasExpectation expect{14, irrimgui::kDefaultMaxTextureSide};

  const irrimgui::BakedFonts baked = irrimgui::FontAtlasBake(files, folder).take();
  ASSERT_TRUE(baked.atlas);
  EXPECT_FALSE(baked.fromCache);
  ASSERT_TRUE(std::filesystem::exists(path));
  const irrimgui::BakedFonts cached = irrimgui::FontAtlasBake(files, folder).take();
  ASSERT_TRUE(cached.atlas);
  EXPECT_TRUE(cached.fromCache);
  EXPECT_TRUE(cached.atlas->IsBuilt());
  EXPECT_EQ(cached.fonts.iconsMerged, baked.fonts.iconsMerged);
  ASSERT_EQ(cached.atlas->Fonts.Size, baked.atlas->Fonts.Size);
  EXPECT_EQ(cached.fonts.main, cached.atlas->Fonts[0]);
  for (int f = 0; f < baked.atlas->Fonts.Size; ++f) {
    const ImFont& a = *baked.atlas->Fonts[f];
    const ImFont& b = *cached.atlas->Fonts[f];
    EXPECT_EQ(a.FontSize, b.FontSize);
    EXPECT_EQ(a.Ascent, b.Ascent);
    EXPECT_EQ(a.FallbackChar, b.FallbackChar);
    ASSERT_EQ(a.Glyphs.Size, b.Glyphs.Size);
    EXPECT_EQ(std::memcmp(a.Glyphs.Data, b.Glyphs.Data, sizeof(ImFontGlyph) * a.Glyphs.size()), 0);
    EXPECT_EQ(a.FindGlyph(0x4E2D), a.Glyphs.Data + (b.FindGlyph(0x4E2D) - b.Glyphs.Data));
  }
  EXPECT_EQ(cached.atlas->TexUvWhitePixel.x, baked.atlas->TexUvWhitePixel.x);
  const std::size_t alphaBytes = std::size_t(baked.atlas->TexWidth) * std::size_t(baked.atlas->TexHeight);
  ASSERT_EQ(cached.atlas->TexWidth, baked.atlas->TexWidth);
  ASSERT_EQ(cached.atlas->TexHeight, baked.atlas->TexHeight);
  EXPECT_EQ(std::memcmp(cached.atlas->TexPixelsAlpha8, baked.atlas->TexPixelsAlpha8, alphaBytes), 0);
  EXPECT_FALSE(irrimgui::loadFontAtlas(path, key->atlas + 1, expect).atlas) << "a file of another key";

  // Damaged copies, each with its checksum made right again where noted, so
  // that the checks behind it are reached.
  std::string good;
  {
    std::ifstream in(path, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(good.size(), 2000u);
  auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  auto putFloat = [](std::string& b, std::size_t at, float v) { std::memcpy(&b[at], &v, 4); };
  auto reseal = [](std::string& b) {
    const std::uint64_t sum = qz::varnelcore::tools::remote::gui::fnv1a64(std::string_view(b.data(), b.size() - 8));
    std::memcpy(&b[b.size() - 8], &sum, 8);
  };
  // Layout: the header's 40 bytes (width at 16, height at 20), the lines'
  // UVs to 1064, then the main font: size, ascent, descent at 1064, 1068,
  // 1072, its glyph count at 1084 and its glyphs of 44 bytes from 1088
  // (code point, flags, advance, corners, UVs).
  std::uint32_t width = 0, height = 0, glyphs = 0;
  std::memcpy(&width, &good[16], 4);
  std::memcpy(&height, &good[20], 4);
  std::memcpy(&glyphs, &good[1084], 4);
  // The main font made n glyphs long, its first glyph repeated.
  auto glyphCount = [&](std::string& b, std::uint32_t n) {
    const std::string glyph = b.substr(1088, 44);
    std::string more;
    for (std::uint32_t i = glyphs; i < n; ++i) more += glyph;
    b.insert(1088, more);
    put32(b, 1084, n), reseal(b);
  };
  struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
  };
  const Damage damages[] = {
      {"empty", [](std::string& b) { b.clear(); }},
      {"cut in half", [](std::string& b) { b.resize(b.size() / 2); }},
      {"a pixel changed", [](std::string& b) { b[b.size() - 100] ^= 0x5A; }},
      {"width huge, resealed", [&](std::string& b) { put32(b, 16, 0x7FFFFFFFu), reseal(b); }},
      {"width larger, resealed", [&](std::string& b) { put32(b, 16, 8192u), reseal(b); }},
      {"no fonts, resealed", [&](std::string& b) { put32(b, 24, 0u), reseal(b); }},
      {"glyph count huge, resealed", [&](std::string& b) { put32(b, 1084, 0xFFFFFFFFu), reseal(b); }},
      {"glyph count one more, resealed", [&](std::string& b) { put32(b, 1084, glyphs + 1), reseal(b); }},
      // ImGui's glyph lookup asserts below 0xFFFF glyphs: a font that many
      // long must be refused, not end the program.
      {"0xFFFF glyphs, resealed", [&](std::string& b) { glyphCount(b, 0xFFFFu); }},
      // What no bake of these ranges at this size writes.
      {"more glyphs than the ranges hold, resealed", [&](std::string& b) { glyphCount(b, 30000); }},
      {"a glyph outside the ranges, resealed", [&](std::string& b) { put32(b, 1088, 0x0100u), reseal(b); }},
      {"eight times the rows, resealed", [&](std::string& b) {
         b.insert(b.size() - 8, std::string(std::size_t(width) * height * 7, '\0'));
         put32(b, 20, height * 8), reseal(b);
       }},
      {"width not a power of two, resealed", [&](std::string& b) {
         b.insert(b.size() - 8, std::string(height, '\0'));
         put32(b, 16, width + 1), reseal(b);
       }},
      {"font size 1e-30, resealed", [&](std::string& b) { putFloat(b, 1064, 1e-30f), reseal(b); }},
      {"font size a hundred times, resealed", [&](std::string& b) { putFloat(b, 1064, 1400.0f), reseal(b); }},
      {"ascent below the baseline, resealed", [&](std::string& b) { putFloat(b, 1068, -5.0f), reseal(b); }},
      {"a glyph's advance 4000 px, resealed", [&](std::string& b) { putFloat(b, 1096, 4000.0f), reseal(b); }},
      {"a glyph's UV out of range, resealed", [&](std::string& b) { put32(b, 1088 + 8 + 5 * 4, 0x7FC00000u), reseal(b); }},
      {"bytes appended, resealed", [&](std::string& b) { b.insert(b.size() - 8, "xx"), reseal(b); }},
  };
  const auto damagedPath = scratch_ / "damaged.bin";
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::string bytes = good;
    d.apply(bytes);
    std::ofstream(damagedPath, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    EXPECT_FALSE(irrimgui::loadFontAtlas(damagedPath, key->atlas, expect).atlas);
  }
  EXPECT_TRUE(irrimgui::loadFontAtlas(path, key->atlas, expect).atlas) << "the good file still reads";

  // A damaged cache file is baked again and replaced; writing it removes the
  // atlas files of other fonts or names and staging files whose writer is
  // gone, nothing else: the files of these fonts at other sizes stay.
  {
    std::string bytes = good;
    bytes.resize(bytes.size() / 3);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  }
  const std::string otherFonts =
      irrimgui::fontAtlasCachePath(folder, {key->fonts ^ 1, key->atlas}).filename().string();
  const std::vector<std::string> stale = {"font-atlas-0000000000000001.bin", otherFonts,
                                          ".font-atlas-0000000000000001.part2147483646-0.bin"};
  const std::vector<std::string> kept = {
      "notes.bin", ".font-atlas-0000000000000002.part" + std::to_string(::getpid()) + "-7.bin",
      irrimgui::fontAtlasCachePath(folder, *otherSize).filename().string()};
  for (const auto& names : {stale, kept})
    for (const std::string& name : names) std::ofstream(folder / name) << "x";
  const irrimgui::BakedFonts rebaked = irrimgui::FontAtlasBake(files, folder).take();
  ASSERT_TRUE(rebaked.atlas);
  EXPECT_FALSE(rebaked.fromCache);
  ASSERT_NE(rebaked.fonts.main, nullptr);
  EXPECT_NE(rebaked.fonts.main->FindGlyphNoFallback(0x4E2D), nullptr);
  EXPECT_TRUE(irrimgui::loadFontAtlas(path, key->atlas, expect).atlas) << "rewritten";
  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  std::filesystem::remove_all(scratch_);
}

// Two display scales (a second monitor, a second instance, a scale switch)
// each keep their cache file: a bake at scale 2 leaves the scale-1 file,
// which the next start at scale 1 reads instead of baking again.
TEST_F(FontAtlasTest, EachDisplayScaleKeepsItsCacheFile) {
  const std::string cjk = media("wqy-microhei-lite.ttc");
  if (!std::filesystem::exists(cjk)) GTEST_SKIP() << cjk << " not copied";
  using qz::varnelcore::tools::remote::gui::guiFontPixels;
  std::filesystem::remove_all(scratch_);
  const auto folder = scratch_ / "scales";
  const irrimgui::FontFiles scale1{cjk, media("fa-solid-900.ttf"), guiFontPixels(1.0f)};
  const irrimgui::FontFiles scale2{cjk, media("fa-solid-900.ttf"), guiFontPixels(2.0f)};
  const auto key1 = irrimgui::fontAtlasKey(scale1), key2 = irrimgui::fontAtlasKey(scale2);
  ASSERT_TRUE(key1 && key2);

  ASSERT_FALSE(irrimgui::FontAtlasBake(scale1, folder).take().fromCache);
  ASSERT_FALSE(irrimgui::FontAtlasBake(scale2, folder).take().fromCache);
  EXPECT_TRUE(std::filesystem::exists(irrimgui::fontAtlasCachePath(folder, *key2)));
  ASSERT_TRUE(std::filesystem::exists(irrimgui::fontAtlasCachePath(folder, *key1))) << "removed by the scale-2 bake";
  const irrimgui::BakedFonts again = irrimgui::FontAtlasBake(scale1, folder).take();
  ASSERT_TRUE(again.atlas);
  EXPECT_TRUE(again.fromCache) << "baked again";
  EXPECT_EQ(again.atlas->Fonts[0]->FontSize, guiFontPixels(1.0f));
  std::filesystem::remove_all(scratch_);
}

// At display scale 3 (42 px) the full ranges fit the 8192 x 8192 texture
// limit of many GPUs, in a wider atlas rather than a taller one; below a
// limit they cannot fit, no atlas is made (and its size is told), and a
// bake stops when asked, without waiting for the glyphs.
TEST_F(FontAtlasTest, FullRangesFitTheTextureLimitAtScaleThreeAndABakeStops) {
  const std::string cjk = media("wqy-microhei-lite.ttc");
  if (!std::filesystem::exists(cjk)) GTEST_SKIP() << cjk << " not copied";
  const irrimgui::FontFiles files{cjk, media("fa-solid-900.ttf"), 42};
  irrimgui::FontAtlasPtr atlas = irrimgui::makeFontAtlas();
  const irrimgui::LoadedFonts fonts = irrimgui::addFonts(*atlas, files);
  ASSERT_NE(fonts.main, nullptr);
  const irrimgui::AtlasBuildResult fits = irrimgui::buildFontAtlas(*atlas, 8192);
  ASSERT_TRUE(fits.built());
  EXPECT_LE(atlas->TexWidth, 8192);
  EXPECT_LE(atlas->TexHeight, 8192);
  EXPECT_LE(atlas->TexHeight, atlas->TexWidth * 5 / 4) << "about square";
  EXPECT_NE(fonts.main->FindGlyphNoFallback(0x9F98), nullptr);

  const irrimgui::AtlasBuildResult tooLarge = irrimgui::buildFontAtlas(*atlas, 2048);
  EXPECT_EQ(tooLarge.status, irrimgui::AtlasBuildStatus::TooLarge);
  EXPECT_GT(tooLarge.height, 2048);
  EXPECT_FALSE(atlas->IsBuilt());
  EXPECT_EQ(atlas->TexPixelsAlpha8, nullptr);

  const std::atomic<bool> stop{true};
  const irrimgui::AtlasBuildResult stopped = irrimgui::buildFontAtlas(*atlas, 8192, {&stop, nullptr});
  EXPECT_EQ(stopped.status, irrimgui::AtlasBuildStatus::Stopped);
  EXPECT_FALSE(atlas->IsBuilt());
}

// The cache folder: $XDG_CACHE_HOME/varnel, else ~/.cache/varnel; relative
// values are ignored.
TEST(FontAtlasCacheFolder, FollowsXdgCacheHomeThenHome) {
  const char* savedXdg = std::getenv("XDG_CACHE_HOME");
  const char* savedHome = std::getenv("HOME");
  const std::string xdg = savedXdg ? savedXdg : "", home = savedHome ? savedHome : "";
  ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(irrimgui::fontAtlasCacheFolder(), std::filesystem::path("/x/cache/varnel"));
  ::setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(irrimgui::fontAtlasCacheFolder(), std::filesystem::path("/h/.cache/varnel"));
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(irrimgui::fontAtlasCacheFolder(), std::filesystem::path("/h/.cache/varnel"));
  ::unsetenv("HOME");
  EXPECT_TRUE(irrimgui::fontAtlasCacheFolder().empty());
  if (savedXdg) ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace

#include "gui/imgui_binding/FontAtlasCache.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <imgui.h>

#include "gui/client/StagedFile.h"
#include "gui/frontend/Theme.h"
#include "remote/protocol/ByteReader.h"

namespace irrimgui {

namespace {

using qz::varnelcore::slam::event::remote::CheckedSize;
using qz::varnelcore::tools::remote::gui::fnv1a64;

// File layout (host byte order; the file never leaves this machine):
//   magic, key, texture width and height, font count, flags,
//   the white pixel's UV, the baked lines' UVs,
//   per font: size, ascent, descent, fallback / ellipsis / dot characters,
//             glyph count, glyphs (code point, flags, advance, corners, UVs),
//   alpha pixels (width x height), FNV-1a of everything before.
constexpr char kMagic[8] = {'V', 'R', 'N', 'F', 'A', 'T', 'L', '1'};
constexpr std::uint32_t kFormat = 2;  // part of the key: a new layout or bake setting makes old files stale
constexpr std::uint32_t kMaxSide = 16384;
// The main font (icons merged into it) and the built-in font.
constexpr std::uint32_t kFontCount = 2;
// Below ImGui's limit: its glyph lookup asserts on 0xFFFF glyphs or more
// (0xFFFF is its "no glyph" index), which would end the program.
constexpr std::uint32_t kMaxGlyphs = 0xFFFE;
constexpr std::uint64_t kMaxFileBytes = 1ull << 30;
constexpr std::uint64_t kHeaderBytes = 8 + 8 + 4 * 4 + 2 * 4;
constexpr std::uint64_t kFontHeadBytes = 3 * 4 + 4 * 2 + 4;
// A glyph's metrics may reach this many times the font size from the origin
// (wide icons, accents above capitals); a font's size this many times the
// main font's (the built-in font at a small scale).
constexpr float kMetricReach = 4.0f;
// The glyph ImGui adds to every font with a space (a copy of it).
constexpr std::uint32_t kTab = '\t';
constexpr const char* kFilePrefix = "font-atlas-";
constexpr std::uint32_t kIconsMerged = 1;
constexpr std::uint32_t kGlyphVisible = 1, kGlyphColored = 2;
constexpr int kUvLines = IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1;
constexpr std::uint64_t kGlyphBytes = 2 * 4 + 9 * 4;

class Writer {
 public:
  template <typename T>
  void put(const T& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
  void putBytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
  std::vector<std::uint8_t> bytes;
};

// Every read checks the bytes left first; after a failed read all reads fail.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::uint64_t size) : p_(data), left_(size) {}
  template <typename T>
  bool get(T& v) {
    const std::uint8_t* p = take(sizeof(T));
    if (p) std::memcpy(&v, p, sizeof(T));
    return p != nullptr;
  }
  const std::uint8_t* take(std::uint64_t n) {
    if (!ok_ || n > left_) {
      ok_ = false;
      return nullptr;
    }
    const std::uint8_t* p = p_;
    p_ += n;
    left_ -= n;
    return p;
  }
  std::uint64_t left() const { return left_; }
  bool ok() const { return ok_; }

 private:
  const std::uint8_t* p_;
  std::uint64_t left_;
  bool ok_ = true;
};

bool finiteWithin(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

std::uint64_t codepointsIn(const unsigned short* ranges) {
  std::uint64_t n = 0;
  for (; ranges[0] && ranges[1]; ranges += 2) n += ranges[1] >= ranges[0] ? ranges[1] - ranges[0] + 1u : 0u;
  return n;
}

bool inRanges(std::uint32_t c, const unsigned short* ranges) {
  for (; ranges[0] && ranges[1]; ranges += 2)
    if (c >= ranges[0] && c <= ranges[1]) return true;
  return false;
}

// What a font of the file may hold: its glyphs' code points and its size.
struct FontLimits {
  const unsigned short* ranges[2] = {nullptr, nullptr};  // a glyph lies in one of them
  float minSize = 0, maxSize = 0;
  std::uint64_t capacity() const {
    std::uint64_t n = 1;  // the tab
    for (const unsigned short* r : ranges)
      if (r) n += codepointsIn(r);
    return n;
  }
  bool holds(std::uint32_t c) const {
    if (c == kTab) return true;
    for (const unsigned short* r : ranges)
      if (r && inRanges(c, r)) return true;
    return false;
  }
};

// Font 0 is the main font at exactly the expected size with the icons
// merged; the last is ImGui's built-in font with its default ranges.
FontLimits fontLimits(std::uint32_t index, float pixelSize) {
  static const ImWchar kBuiltinRanges[] = {0x0020, 0x00FF, 0};
  FontLimits limits;
  if (index == 0) {
    limits.ranges[0] = mainGlyphRanges();
    limits.ranges[1] = iconGlyphRanges();
    limits.minSize = limits.maxSize = pixelSize;
  } else {
    limits.ranges[0] = kBuiltinRanges;
    limits.minSize = 1.0f;
    limits.maxSize = std::max(pixelSize, 13.0f) * kMetricReach;
  }
  return limits;
}

std::uint64_t glyphCapacity(float pixelSize) {
  std::uint64_t n = 0;
  for (std::uint32_t i = 0; i < kFontCount; ++i) n += fontLimits(i, pixelSize).capacity();
  return n;
}

// The longest file a bake of these ranges at this size writes.
std::uint64_t maxFileBytes(const AtlasExpectation& expect) {
  constexpr int kUvLinesBytes = (IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1) * 16;
  const std::uint64_t glyphs = glyphCapacity(expect.pixelSize);
  return kHeaderBytes + kUvLinesBytes + kFontCount * kFontHeadBytes + glyphs * (2 * 4 + 9 * 4) +
         maxAtlasPixels(expect.pixelSize, glyphs) + 8;
}

bool isPowerOfTwo(std::uint32_t v) { return v && !(v & (v - 1)); }

// Staging files are named ".<stem>.part<pid>-<n><ext>" beside their target.
bool stagingWriterGone(const std::string& name) {
  const std::size_t at = name.find(".part");
  if (at == std::string::npos) return false;
  const long pid = std::strtol(name.c_str() + at + 5, nullptr, 10);
  if (pid <= 0) return true;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// "font-atlas-<fonts>-": the start the files of these fonts share at every size.
std::string fontsPrefix(std::uint64_t fontsKey) {
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "%s%016llx-", kFilePrefix, static_cast<unsigned long long>(fontsKey));
  return prefix;
}

// After a new atlas file: the atlas files no bake of these fonts reads again
// (other font files, older versions or names) and staging files left by a
// bake that was cut off. The files of these fonts at other sizes stay, for
// another display scale (a second monitor, a second instance).
void removeStaleFiles(const std::filesystem::path& kept) {
  std::error_code ec;
  const std::string keptName = kept.filename().string();
  const std::size_t ownLength = fontsPrefix(0).size();
  const std::string own = keptName.substr(0, std::min(keptName.size(), ownLength));
  const std::string stagingPrefix = std::string(".") + kFilePrefix;
  for (const auto& entry : std::filesystem::directory_iterator(kept.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    const bool atlas = name.rfind(kFilePrefix, 0) == 0 && entry.path().extension() == ".bin";
    const bool sameFonts = own.size() == ownLength && name.size() == keptName.size() && name.rfind(own, 0) == 0;
    const bool staging = name.rfind(stagingPrefix, 0) == 0 && stagingWriterGone(name);
    if ((atlas && !sameFonts) || staging) std::filesystem::remove(entry.path(), ec);
  }
}

bool isUv(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

std::optional<std::string> readWhole(const std::filesystem::path& path, std::uint64_t maxBytes) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > maxBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != size) return std::nullopt;  // changed while read
  return bytes;
}

void putRanges(Writer& w, const unsigned short* ranges) {
  for (; *ranges; ++ranges) w.put(*ranges);
  w.put(std::uint16_t{0});
}

// One font read back into the atlas; false when any value is out of range.
bool readFont(Reader& r, ImFontAtlas& atlas, const FontLimits& limits) {
  float size = 0, ascent = 0, descent = 0;
  std::uint16_t fallback = 0, ellipsis = 0, dot = 0, unused = 0;
  std::uint32_t count = 0;
  if (!r.get(size) || !r.get(ascent) || !r.get(descent) || !r.get(fallback) || !r.get(ellipsis) || !r.get(dot) ||
      !r.get(unused) || !r.get(count))
    return false;
  if (!std::isfinite(size) || size < limits.minSize || size > limits.maxSize) return false;
  const float reach = size * kMetricReach;
  if (!std::isfinite(ascent) || !std::isfinite(descent) || ascent <= 0 || ascent > reach || descent > 0 ||
      descent < -reach)
    return false;
  if (count == 0 || count > kMaxGlyphs || count > limits.capacity() ||
      !CheckedSize(count).mul(kGlyphBytes).fitsIn(r.left()))
    return false;
  ImFont* font = IM_NEW(ImFont);
  atlas.Fonts.push_back(font);  // the atlas frees it from here on
  font->ContainerAtlas = &atlas;
  font->FontSize = size;
  font->Ascent = ascent;
  font->Descent = descent;
  font->Glyphs.reserve(static_cast<int>(count));
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t code = 0, flags = 0;
    float v[9] = {};
    if (!r.get(code) || !r.get(flags)) return false;
    for (float& f : v)
      if (!r.get(f)) return false;
    if (code > IM_UNICODE_CODEPOINT_MAX || !limits.holds(code) || flags > (kGlyphVisible | kGlyphColored))
      return false;
    for (int k = 0; k < 5; ++k)
      if (!finiteWithin(v[k], reach)) return false;
    if (v[0] < 0 || v[3] < v[1] || v[4] < v[2]) return false;  // advance, corners in order
    for (int k = 5; k < 9; ++k)
      if (!isUv(v[k])) return false;
    ImFontGlyph g{};
    g.Codepoint = code;
    g.Visible = (flags & kGlyphVisible) != 0;
    g.Colored = (flags & kGlyphColored) != 0;
    g.AdvanceX = v[0];
    g.X0 = v[1];
    g.Y0 = v[2];
    g.X1 = v[3];
    g.Y1 = v[4];
    g.U0 = v[5];
    g.V0 = v[6];
    g.U1 = v[7];
    g.V1 = v[8];
    font->Glyphs.push_back(g);
  }
  font->FallbackChar = fallback;
  font->EllipsisChar = ellipsis;
  font->DotChar = dot;
  font->BuildLookupTable();
  return true;
}

}  // namespace

std::filesystem::path fontAtlasCacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "varnel";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / ".cache" / "varnel";
  return {};
}

std::optional<FontAtlasKey> fontAtlasKey(const FontFiles& files) {
  const auto main = readWhole(files.mainFont, kMaxFileBytes);
  if (!main) return std::nullopt;
  const auto icons = readWhole(files.iconFont, kMaxFileBytes);
  Writer w;
  w.putBytes(kMagic, sizeof kMagic);
  w.put(kFormat);
  w.put(std::uint32_t{IMGUI_VERSION_NUM});
  w.put(std::uint32_t{sizeof(ImFontGlyph)});
  putRanges(w, mainGlyphRanges());
  putRanges(w, iconGlyphRanges());
  w.put(fnv1a64(*main));
  w.put(icons ? fnv1a64(*icons) : 0);
  w.put(std::uint8_t{icons.has_value()});
  auto hash = [&w] { return fnv1a64(std::string_view(reinterpret_cast<const char*>(w.bytes.data()), w.bytes.size())); };
  FontAtlasKey key;
  key.fonts = hash();
  w.put(files.pixelSize);
  key.atlas = hash();
  return key;
}

std::filesystem::path fontAtlasCachePath(const std::filesystem::path& folder, const FontAtlasKey& key) {
  char atlas[24];
  std::snprintf(atlas, sizeof atlas, "%016llx.bin", static_cast<unsigned long long>(key.atlas));
  return folder / (fontsPrefix(key.fonts) + atlas);
}

bool saveFontAtlas(const std::filesystem::path& path, std::uint64_t key, ImFontAtlas& atlas,
                   const LoadedFonts& fonts) {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  const int fontCount = atlas.Fonts.Size;
  if (!pixels || width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kMaxSide ||
      static_cast<std::uint32_t>(height) > kMaxSide || static_cast<std::uint32_t>(fontCount) != kFontCount ||
      !fonts.main || atlas.Fonts[0] != fonts.main ||
      atlas.Fonts[fontCount - 1] != fonts.builtin)
    return false;
  Writer w;
  w.putBytes(kMagic, sizeof kMagic);
  w.put(key);
  w.put(static_cast<std::uint32_t>(width));
  w.put(static_cast<std::uint32_t>(height));
  w.put(static_cast<std::uint32_t>(fontCount));
  w.put(fonts.iconsMerged ? kIconsMerged : 0u);
  w.put(atlas.TexUvWhitePixel.x);
  w.put(atlas.TexUvWhitePixel.y);
  for (const ImVec4& uv : atlas.TexUvLines) {
    w.put(uv.x);
    w.put(uv.y);
    w.put(uv.z);
    w.put(uv.w);
  }
  for (const ImFont* font : atlas.Fonts) {
    if (font->Glyphs.empty()) return false;
    w.put(font->FontSize);
    w.put(font->Ascent);
    w.put(font->Descent);
    w.put(static_cast<std::uint16_t>(font->FallbackChar));
    w.put(static_cast<std::uint16_t>(font->EllipsisChar));
    w.put(static_cast<std::uint16_t>(font->DotChar));
    w.put(std::uint16_t{0});
    w.put(static_cast<std::uint32_t>(font->Glyphs.Size));
    for (const ImFontGlyph& g : font->Glyphs) {
      w.put(static_cast<std::uint32_t>(g.Codepoint));
      w.put((g.Visible ? kGlyphVisible : 0u) | (g.Colored ? kGlyphColored : 0u));
      for (float v : {g.AdvanceX, g.X0, g.Y0, g.X1, g.Y1, g.U0, g.V0, g.U1, g.V1}) w.put(v);
    }
  }
  w.putBytes(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  w.put(fnv1a64(std::string_view(reinterpret_cast<const char*>(w.bytes.data()), w.bytes.size())));

  qz::varnelcore::tools::remote::gui::StagedFile staged(path);
  std::FILE* file = staged.open();
  if (!file) return false;
  if (std::fwrite(w.bytes.data(), 1, w.bytes.size(), file) != w.bytes.size()) return false;
  if (!staged.commit()) return false;
  removeStaleFiles(path);
  return true;
}

namespace {

struct Header {
  std::uint32_t width = 0, height = 0, fontCount = 0, flags = 0;
  ImVec2 white;
};

// The fixed header, checked against the key and what a bake can write.
bool readHeader(Reader& r, std::uint64_t key, const AtlasExpectation& expect, Header& h) {
  const std::uint8_t* magic = r.take(sizeof kMagic);
  std::uint64_t storedKey = 0;
  if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0 || !r.get(storedKey) || storedKey != key ||
      !r.get(h.width) || !r.get(h.height) || !r.get(h.fontCount) || !r.get(h.flags) || !r.get(h.white.x) ||
      !r.get(h.white.y))
    return false;
  const std::uint32_t maxSide = std::min<std::uint32_t>(kMaxSide, static_cast<std::uint32_t>(expect.maxSide));
  if (!isPowerOfTwo(h.width) || h.height == 0 || h.width > maxSide || h.height > maxSide ||
      h.fontCount != kFontCount || h.flags > kIconsMerged || !isUv(h.white.x) || !isUv(h.white.y))
    return false;
  return std::uint64_t(h.width) * h.height <= maxAtlasPixels(expect.pixelSize, glyphCapacity(expect.pixelSize));
}

}  // namespace

unsigned long long peekFontAtlasSize(const std::filesystem::path& path, std::uint64_t key,
                                     const AtlasExpectation& expect) {
  if (!std::isfinite(expect.pixelSize) || expect.pixelSize <= 0 || expect.maxSide <= 0) return 0;
  std::uint8_t bytes[kHeaderBytes] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return 0;
  Reader r(bytes, sizeof bytes);
  Header head;
  return readHeader(r, key, expect, head) ? packAtlasSize(int(head.width), int(head.height)) : 0;
}

std::uint64_t maxAtlasPixels(float pixelSize, std::uint64_t glyphs) {
  // A cell of one and a half times the size per glyph (the widest icons are
  // 1.25 em wide) with padding, the atlas's own rectangles, and a fifth more
  // for the room packing leaves free.
  const std::uint64_t cell = static_cast<std::uint64_t>(std::ceil(1.5f * std::max(pixelSize, 1.0f))) + 2;
  return (glyphs * cell * cell + 65536) * 6 / 5;
}

BakedFonts loadFontAtlas(const std::filesystem::path& path, std::uint64_t key, const AtlasExpectation& expect,
                         std::atomic<unsigned long long>* sizeKnown) {
  if (!std::isfinite(expect.pixelSize) || expect.pixelSize <= 0 || expect.maxSide <= 0) return {};
  // A longer file is refused before it is read: no bake writes one.
  const auto file = readWhole(path, std::min(kMaxFileBytes, maxFileBytes(expect)));
  if (!file || file->size() < sizeof kMagic + sizeof(std::uint64_t)) return {};
  const std::uint64_t bodySize = file->size() - sizeof(std::uint64_t);

  Reader r(reinterpret_cast<const std::uint8_t*>(file->data()), bodySize);
  Header head;
  if (!readHeader(r, key, expect, head)) return {};
  const std::uint32_t width = head.width, height = head.height, fontCount = head.fontCount, flags = head.flags;
  const ImVec2 white = head.white;
  if (sizeKnown) sizeKnown->store(packAtlasSize(int(width), int(height)), std::memory_order_release);
  std::uint64_t checksum = 0;
  std::memcpy(&checksum, file->data() + bodySize, sizeof checksum);
  if (checksum != fnv1a64(std::string_view(file->data(), bodySize))) return {};

  BakedFonts baked;
  baked.atlas = makeFontAtlas();
  ImFontAtlas& atlas = *baked.atlas;
  atlas.FontBuilderIO = fontAtlasBuilder();
  atlas.Flags |= ImFontAtlasFlags_NoBakedLines;
  atlas.TexWidth = static_cast<int>(width);
  atlas.TexHeight = static_cast<int>(height);
  atlas.TexUvScale = ImVec2(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
  atlas.TexUvWhitePixel = white;
  for (int i = 0; i < kUvLines; ++i) {
    ImVec4& uv = atlas.TexUvLines[i];
    if (!r.get(uv.x) || !r.get(uv.y) || !r.get(uv.z) || !r.get(uv.w)) return {};
    if (!isUv(uv.x) || !isUv(uv.y) || !isUv(uv.z) || !isUv(uv.w)) return {};
  }
  for (std::uint32_t i = 0; i < fontCount; ++i)
    if (!readFont(r, atlas, fontLimits(i, expect.pixelSize))) return {};
  const CheckedSize pixelBytes = CheckedSize(width).mul(height);
  if (!pixelBytes.ok() || pixelBytes.value() != r.left()) return {};  // the pixels end the body exactly
  const std::uint8_t* pixels = r.take(pixelBytes.value());
  if (!pixels) return {};
  atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixelBytes.value()));
  std::memcpy(atlas.TexPixelsAlpha8, pixels, pixelBytes.value());
  atlas.TexReady = true;
  baked.fonts.main = atlas.Fonts[0];
  baked.fonts.builtin = atlas.Fonts[atlas.Fonts.Size - 1];
  baked.fonts.iconsMerged = (flags & kIconsMerged) != 0;
  baked.fromCache = true;
  baked.build = {AtlasBuildStatus::Built, static_cast<int>(width), static_cast<int>(height)};
  return baked;
}

}  // namespace irrimgui

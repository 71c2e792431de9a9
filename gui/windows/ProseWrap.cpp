#include "gui/windows/ProseWrap.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <imgui_internal.h>

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

// The code point starting at text[at] and its length in bytes; a broken
// sequence counts as one byte of its own.
char32_t codePointAt(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + length > text.size()) length = 1;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) length = 1;
  if (length == 1) return lead;
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(at + i) & 0x3F);
  return cp;
}

// CJK scripts break between any two characters.
bool isCjk(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x2FFFF);
}

// Punctuation that never starts a line: it stays with what it closes.
constexpr std::u32string_view kClosing = U"，。、：；！？）」』】》〉”’";
// Punctuation that never ends a line: it stays with what it opens.
constexpr std::u32string_view kOpening = U"（「『【《〈“‘";

bool among(char32_t c, std::u32string_view marks) { return marks.find(c) != std::u32string_view::npos; }

// One piece that is never broken (but for one wider than a line): a run of
// characters between spaces and CJK characters, or one CJK character with
// the opening punctuation before it and the closing punctuation after it.
struct Piece {
  std::size_t begin, end;
};

std::vector<Piece> piecesOf(std::string_view line) {
  std::vector<Piece> out;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t begin = at;
    std::size_t length = 0;
    char32_t first = codePointAt(line, at, length);
    at += length;
    // An opening mark and the character it opens are one piece.
    while (among(first, kOpening) && at < line.size() && line[at] != ' ') {
      first = codePointAt(line, at, length);
      at += length;
    }
    const bool cjk = isCjk(first);
    while (at < line.size() && line[at] != ' ') {
      const char32_t c = codePointAt(line, at, length);
      if (!among(c, kClosing) && (cjk || isCjk(c))) break;
      at += length;
    }
    out.push_back({begin, at});
  }
  return out;
}

// The longest start of piece that fits width, whole characters, at least one.
std::size_t fittingEnd(std::string_view text, Piece piece, float width,
                       const std::function<float(std::string_view)>& measure) {
  std::size_t end = piece.begin, length = 0;
  codePointAt(text, end, length);
  end += length;
  while (end < piece.end) {
    codePointAt(text, end, length);
    if (measure(text.substr(piece.begin, end + length - piece.begin)) > width) break;
    end += length;
  }
  return end;
}

}  // namespace

std::vector<std::string_view> proseLines(std::string_view text, float width,
                                         const std::function<float(std::string_view)>& measure) {
  std::vector<std::string_view> lines;
  std::size_t paragraphStart = 0;
  while (paragraphStart <= text.size()) {
    const std::size_t feed = text.find('\n', paragraphStart);
    const std::string_view paragraph =
        text.substr(paragraphStart, feed == std::string_view::npos ? std::string_view::npos : feed - paragraphStart);
    std::vector<Piece> pieces = piecesOf(paragraph);
    const std::size_t base = paragraphStart;
    bool empty = true;
    std::size_t lineBegin = 0, lineEnd = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      Piece p = pieces[i];
      if (!empty && measure(paragraph.substr(lineBegin, p.end - lineBegin)) > width) {
        lines.push_back(text.substr(base + lineBegin, lineEnd - lineBegin));
        empty = true;
      }
      if (empty) {
        lineBegin = p.begin;
        // Alone wider than the line: broken where it must be, the rest
        // starts the next line.
        while (measure(paragraph.substr(p.begin, p.end - p.begin)) > width) {
          const std::size_t cut = fittingEnd(paragraph, p, width, measure);
          if (cut >= p.end) break;
          lines.push_back(text.substr(base + p.begin, cut - p.begin));
          p.begin = lineBegin = cut;
        }
        empty = false;
      }
      lineEnd = p.end;
    }
    lines.push_back(empty ? text.substr(base, 0) : text.substr(base + lineBegin, lineEnd - lineBegin));
    if (feed == std::string_view::npos) break;
    paragraphStart = feed + 1;
  }
  return lines;
}

float textWidth(std::string_view s) { return ImGui::CalcTextSize(s.data(), s.data() + s.size()).x; }

namespace {

// The lines joined by line feeds: one item laid out as the GUI lays out
// its own wrapped text.
std::string broken(std::string_view text, float width) {
  std::string out;
  bool first = true;
  for (std::string_view line : proseLines(text, width, textWidth)) {
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

}  // namespace

void wrappedText(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // With no wrap position pushed, at the content's edge, as the GUI's own wrapped text.
  const float width = ImGui::CalcWrapWidthForPos(window->DC.CursorPos, std::max(0.0f, window->DC.TextWrapPos));
  const std::string shown = width > 0.0f ? broken(text, width) : std::string(text);
  // Drawn unwrapped: the breaks are made.
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopTextWrapPos();
}

ImVec2 wrappedTextSize(std::string_view text, float width) {
  const std::string shown = broken(text, width);
  return ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#include "gui/windows/FooterRow.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

// The pieces laid out with a new line before each piece whose bit is set
// in `breaks` (bit i: before piece i + 1); none where a line of more than
// one piece does not fit.
std::optional<FooterRows> withBreaks(const std::vector<FooterPiece>& pieces, std::uint32_t breaks, float width,
                                     float spacingX, float spacingY) {
  FooterRows out;
  out.places.resize(pieces.size());
  float y = 0;
  for (std::size_t first = 0; first < pieces.size();) {
    std::size_t end = first + 1;
    while (end < pieces.size() && !(breaks & (1u << (end - 1)))) ++end;
    float least = 0;
    for (std::size_t i = first; i < end; ++i) least += pieces[i].width + (i > first ? spacingX : 0.0f);
    if (end - first > 1 && least > width) return std::nullopt;
    // What the line leaves goes to its filling pieces, in order.
    float left = std::max(0.0f, width - least);
    float lineHeight = 0, at = 0;
    for (std::size_t i = first; i < end; ++i) {
      const FooterPiece& p = pieces[i];
      float w = p.width;
      if (p.fills) {
        w = p.most > 0 ? std::min(p.width + left, std::max(p.width, p.most)) : p.width + left;
        left -= w - p.width;
      }
      out.places[i] = {std::floor(at), 0, std::floor(w), p.height};
      at += w + spacingX;
      lineHeight = std::max(lineHeight, p.height);
    }
    for (std::size_t i = first; i < end; ++i)
      out.places[i].y = y + std::floor((lineHeight - out.places[i].height) * 0.5f);
    y += lineHeight + spacingY;
    ++out.lines;
    first = end;
  }
  out.height = out.lines > 0 ? y - spacingY : 0;
  return out;
}

}  // namespace

FooterRows layOutFooter(const std::vector<FooterPiece>& pieces, float width, float spacingX, float spacingY) {
  // Every way to break the pieces into lines (a footer has a few): the
  // lowest, then the one of fewest lines; each piece on a line of its own
  // always fits.
  constexpr std::size_t kMostPieces = 12;
  const std::size_t n = std::min(pieces.size(), kMostPieces);
  const std::vector<FooterPiece> laid(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(n));
  std::optional<FooterRows> best;
  const std::uint32_t ways = n > 1 ? 1u << (n - 1) : 1u;
  for (std::uint32_t breaks = 0; breaks < ways; ++breaks) {
    const std::optional<FooterRows> rows = withBreaks(laid, breaks, width, spacingX, spacingY);
    if (rows && (!best || rows->height < best->height || (rows->height == best->height && rows->lines < best->lines)))
      best = rows;
  }
  return best.value_or(FooterRows{});
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#pragma once
// How the pieces of a window's footer (a button, a text, a bar) stand: left
// to right on the lines the footer's width holds, as low as they can be,
// each at a place
// that only the pieces' sizes and that width give. Pure arithmetic, so that
// the footer's height is known before it is drawn, also while it does not
// show: a window keeps that room (WindowFit.h).

#include <vector>

namespace norg::robot_platforms::tarnwell::gui::ui {

// One piece at its widest (a text: the widest it may say). A piece that
// `fills` is at least `width` wide and takes the rest of its line, up to
// `most` (0: no limit).
struct FooterPiece {
  float width = 0, height = 0;
  bool fills = false;
  float most = 0;
};

// Where a piece stands, relative to the footer rows' top-left corner.
struct FooterPlace {
  float x = 0, y = 0, width = 0, height = 0;
};

struct FooterRows {
  std::vector<FooterPlace> places;  // one per piece, in order
  float height = 0;                 // of all its lines
  int lines = 0;
};

// The pieces in order, `spacingX` apart on a line, broken into the lines
// that fit within `width` and make the footer lowest (of two as low, the
// one of fewer lines); a piece wider than the line stands alone on it. Lines
// `spacingY` apart, each as high as its highest piece, its pieces centred on
// it (whole pixels). At most 12 pieces are laid out.
FooterRows layOutFooter(const std::vector<FooterPiece>& pieces, float width, float spacingX, float spacingY);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#pragma once
// The full font atlas is baked off the UI thread after start-up and swapped
// in between two frames: one long frame on a software renderer (seconds on
// a loaded machine). Tests that time frames run until it is in first.

#include "gui/frontend/IrrVisualFrontEndImpl.h"

namespace varnel::test {

// Runs frames until the full atlas is in; false if a frame fails or it never
// comes.
inline bool framesUntilFullGlyphs(qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl& frontEnd) {
  for (int i = 0; i < 100000 && !frontEnd.fullGlyphs(); ++i)
    if (!frontEnd.runFrame()) return false;
  return frontEnd.fullGlyphs();
}

}  // namespace varnel::test

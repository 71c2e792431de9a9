#pragma once
// The full font atlas is baked (or read from the cache) off the UI thread
// after start-up, sent to the GPU a band a frame and swapped in between two
// frames; fullGlyphs() turns true once the GUI draws with it. Tests that time
// frames or look for its glyphs run until then first.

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

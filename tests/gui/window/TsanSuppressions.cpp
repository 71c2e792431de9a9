// ThreadSanitizer in the window tests: Mesa's software rasteriser (llvmpipe)
// and TBB (OpenCV's thread pool) run their own uninstrumented threads, and
// GDAL (loaded with OpenCV's image codecs) takes two locks in both orders at
// load time. None of it is our code.
#include "tests/gui/window/DisplayConnection.h"

extern "C" const char* __tsan_default_suppressions() { return varnel::test::kForeignThreadSuppressions; }

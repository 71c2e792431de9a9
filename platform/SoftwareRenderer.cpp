#include "platform/SoftwareRenderer.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/UserNotice.h"

namespace qz::varnelcore::tools::remote::platform {

namespace {

// Whether Mesa reads the text as the thread count it says.
bool isRasterizerThreadCount(std::string_view text) {
  // Mesa reads the number with strtol: it takes a sign, leading blanks, hex
  // and octal, stops at the first other character, and falls back to its
  // default (a thread per core) where no digit comes; a negative count turns
  // into its most threads, and a leading 0 makes it octal. Only plain
  // decimal digits say what they mean.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool keepSoftwareRasterizerOnTheCallingThread() {
  const char* chosen = std::getenv("LP_NUM_THREADS");
  if (chosen && isRasterizerThreadCount(chosen)) return false;  // the user's choice stands
  if (chosen)
    tellRefusedSetting("LP_NUM_THREADS", chosen, "is not a thread count (plain decimal digits)",
                       "treated as unset, 0: no rasterizer threads");
  return ::setenv("LP_NUM_THREADS", "0", 1) == 0;
}

}  // namespace qz::varnelcore::tools::remote::platform

#include "platform/SoftwareRenderer.h"

#include <cstdlib>

namespace qz::varnelcore::tools::remote::platform {

bool keepSoftwareRasterizerOnTheCallingThread() {
  if (std::getenv("LP_NUM_THREADS")) return false;  // the user's choice stands
  return ::setenv("LP_NUM_THREADS", "0", 0) == 0;
}

}  // namespace qz::varnelcore::tools::remote::platform

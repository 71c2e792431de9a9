#include "remote/app/AppOptions.h"

namespace qz::varnelcore::tools::remote {

AppOptions& appOptions() {
  // A function-local static is ready whenever it is first asked for, even
  // from another module's static initialisation.
  static AppOptions options;
  return options;
}

}  // namespace qz::varnelcore::tools::remote

#include "remote/app/AppShell.h"

namespace qz::varnelcore::tools::remote {

// Placeholder until the front end lands: the program reports a failed init.
bool appInit() { return false; }

int runApplication() { return 0; }

}  // namespace qz::varnelcore::tools::remote

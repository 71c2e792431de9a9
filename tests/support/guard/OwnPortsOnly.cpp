// Linked into every test and benchmark program: a map storage controller
// that was given no command port reaches none, never 127.0.0.1:1445, where
// the demo's device or any other program may listen. A test that wants the
// 2D map hands the controller its own simulated device's command port.
#include "remote/controller/CommandPortSetting.h"

#include <cstdlib>

namespace {

struct NoDeviceCommandPort {
    NoDeviceCommandPort() { ::setenv(qz::varnelcore::tools::remote::kCommandPortVariable, "0", 1); }
} const kNoDeviceCommandPort;

}  // namespace

#pragma once
// What a failed connect to the device's command port met, in the kinds a
// connect to the device is reported in (the connection window words them).
#include "zenoh/OpenFailure.h"

#include <boost/system/error_code.hpp>

namespace qz::varnelcore::tools::remote {

// From the command client's error: a name that does not resolve, a refused
// or an unreachable port, a connect that timed out.
zenoh::OpenFailure commandPortConnectFailure(const boost::system::error_code& error);

}  // namespace qz::varnelcore::tools::remote

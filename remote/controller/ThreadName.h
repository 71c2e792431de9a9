#pragma once
// Names the calling thread (at most 15 characters), so that debuggers, `top -H`
// and tests can tell the controller's threads apart.
#include <pthread.h>

namespace qz::varnelcore::tools::remote {

inline void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace qz::varnelcore::tools::remote

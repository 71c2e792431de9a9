#pragma once
// The names every SDK test reaches for, brought in once: the platform
// namespace as `np`, its detail classes (the Tarnwell*Impl objects under
// test, the command client) by their short names, and the action status and
// feature-wait scope most feature tests use. The test fixtures' namespaces
// take these in, so a test file names only what is its own.

#include "norg/core/ResultRecords.h"
#include "norg/features/detail/FeatureCall.h"

namespace sdk_test {

namespace np = norg::robot_platforms;
using namespace norg::robot_platforms::detail;
using norg::core::ActionStatus;
using norg::features::detail::ScopedFeatureWaits;

} // namespace sdk_test

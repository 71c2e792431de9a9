#pragma once

#include "norg/core/log/LogSource.h"

#include <json/value.h>

#include <cstddef>
#include <string>

namespace norg::robot_platforms::detail {

// The first `limit` bytes of the value written as toStyledString() writes it,
// followed by "... (cut)" when there was more. Stops writing at the limit, so
// a huge value (a hostile reply up to the receive limit) is never formatted
// whole just to be logged.
std::string styledJsonHead(const Json::Value& value, std::size_t limit = system::util::kLogPayloadLimit);

} // namespace norg::robot_platforms::detail

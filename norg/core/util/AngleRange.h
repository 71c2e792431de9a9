#pragma once

namespace norg::system::util {

// Wraps v into [a, b) (a and b swapped when a > b). Values already inside,
// and ranges narrower than the single-precision epsilon, are returned as is.
float wrapToRange(float a, float b, float v);

} // namespace norg::system::util

/*
 * Shifts a float by whole spans into a range.
 */
#include "norg/core/util/AngleRange.h"

#include <cmath>
#include <limits>
#include <utility>

namespace norg::system::util {

float wrapToRange(float a, float b, float v)
{
    if (a > b)
        std::swap(a, b);
    if (a <= v && v < b)
        return v;
    const float span = b - a;
    if (span < std::numeric_limits<float>::epsilon())
        return v;
    // fmod keeps the dividend's sign, hence the added span: -30 in [0, 360) becomes 330.
    return std::fmod(std::fmod(v - a, span) + span, span) + a;
}

} // namespace norg::system::util

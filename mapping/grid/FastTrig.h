#pragma once
// Fixed-point sine and cosine used for ray end points and beam distances.
// 32768 units per turn, a quarter wave folded into -8192..8192 and a short
// polynomial; absolute error below about 1e-3, no range reduction needed.
#include <cmath>
#include <cstdint>

namespace qz::varnelcore::mapping {

namespace detail {

// Angle in 1/32768 turns, wrapped to 32 bits (only the low 15 bits matter).
inline uint32_t fastTrigUnits(float angle)
{
    const double product = static_cast<double>(angle) * 5215.189175235227;
    if (!(std::fabs(product) < 9.0e18))
        return 0;  // NaN or absurdly large: treat as angle 0
    return static_cast<uint32_t>(static_cast<int64_t>(product));
}

inline float fastTrigPoly(uint32_t w)
{
    const int32_t x = static_cast<int32_t>(w) >> 17;
    const int32_t q = (x * x) >> 12;
    const int32_t y = (x * (51471 - ((q * (21023 - ((q * 2319) >> 14))) >> 14))) >> 16;
    return static_cast<float>(y) / 4096.0f;
}

} // namespace detail

inline float fastSin(float angle)
{
    const uint32_t a = detail::fastTrigUnits(angle);
    uint32_t w = a << 17;
    if (static_cast<int32_t>((a << 18) ^ w) < 0)
        w = 0x80000000u - w;
    return detail::fastTrigPoly(w);
}

inline float fastCos(float angle)
{
    const uint32_t base = (0u - detail::fastTrigUnits(angle)) << 17;
    uint32_t w = 0x40000000u - base;
    if (static_cast<int32_t>((w << 1) ^ w) < 0)
        w = base + 0x40000000u;
    return detail::fastTrigPoly(w);
}

} // namespace qz::varnelcore::mapping

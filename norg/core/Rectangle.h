#pragma once

#include <Eigen/Core>

#include <algorithm>
#include <limits>

namespace norg::core {
namespace detail {

// Axis-aligned rectangle: (x, y) is the corner with the smallest coordinates,
// (width, height) the extent. Metres when it describes a map area.
template <class Vector>
struct _Rectangle {
    using Scalar = typename Vector::Scalar;

    Scalar x = 0;
    Scalar y = 0;
    Scalar width = 0;
    Scalar height = 0;

    constexpr _Rectangle() = default;
    constexpr _Rectangle(Scalar x_, Scalar y_, Scalar width_, Scalar height_)
        : x(x_), y(y_), width(width_), height(height_)
    {
    }
    _Rectangle(const Vector& position, const Vector& size)
        : x(position.x()), y(position.y()), width(size.x()), height(size.y())
    {
    }

    Vector position() const { return Vector(x, y); }
    Vector size() const { return Vector(width, height); }
    Scalar left() const { return x; }
    Scalar top() const { return y; }
    Scalar right() const { return x + width; }
    Scalar bottom() const { return y + height; }

    // Empty means both extents are within machine epsilon of zero; a rectangle
    // that is thin in one direction only still counts as an area.
    bool empty() const
    {
        const Scalar eps = std::numeric_limits<Scalar>::epsilon();
        return width <= eps && height <= eps;
    }

    // Intersects in place. An empty rectangle keeps its position and size; a
    // rectangle that does not overlap `other` becomes all zero.
    void intersect(const _Rectangle& other)
    {
        if (empty())
            return;
        const Scalar l = std::max(x, other.x);
        const Scalar t = std::max(y, other.y);
        const Scalar r = std::min(x + width, other.x + other.width);
        const Scalar b = std::min(y + height, other.y + other.height);
        if (l >= r || t >= b) {
            x = y = width = height = 0;
            return;
        }
        x = l;
        y = t;
        width = r - l;
        height = b - t;
    }

    bool operator==(const _Rectangle& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

} // namespace detail

using RectangleF = detail::_Rectangle<Eigen::Vector2f>;

} // namespace norg::core

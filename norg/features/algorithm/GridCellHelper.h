#pragma once
// 2D areas for deciding which grid cells lie near map artifacts: box,
// circle, oriented box (a thick segment) and capsule (a thick segment with
// round ends). Boundaries count as inside; NaN coordinates are never inside.
#include <Eigen/Core>

#include <array>

namespace norg::system::util {
class LogSource;
}

namespace norg::algorithm::GridCellHelper {

// The module's log source, "qz.algorithm.motion.gridcellhelper", made at
// program start; nothing here writes to it yet.
system::util::LogSource& logSource();

using Point2f = Eigen::Vector2f;

class AABB2D;

class I2DBoundingArea {
public:
    virtual ~I2DBoundingArea() = default;
    virtual const AABB2D& getBoundingBox() const = 0;
    virtual bool contains(const Point2f& p) const = 0;
    virtual bool intersects(const AABB2D& box) const = 0;
};

class AABB2D : public I2DBoundingArea {
public:
    // The default box is empty.
    AABB2D() = default;
    AABB2D(float minX, float minY, float maxX, float maxY) : minX(minX), minY(minY), maxX(maxX), maxY(maxY) {}
    AABB2D(const AABB2D&) = default;
    AABB2D& operator=(const AABB2D&) = default;

    const AABB2D& getBoundingBox() const override { return *this; }
    // A point on a box of zero width or height is still inside it.
    bool contains(const Point2f& p) const override;
    // Empty boxes (zero width or height included) intersect nothing.
    bool intersects(const AABB2D& other) const override;
    bool isEmpty() const { return !(minX < maxX) || !(minY < maxY); }
    // Grows to the union with other; an empty other changes nothing.
    void merge(const AABB2D& other);

    float minX = 0;
    float minY = 0;
    float maxX = -1.1920929e-7f;
    float maxY = -1.1920929e-7f;
};

class BoundingCircle : public I2DBoundingArea {
public:
    BoundingCircle() = default;
    BoundingCircle(const Point2f& centre, float radius);
    const AABB2D& getBoundingBox() const override { return _box; }
    bool contains(const Point2f& p) const override;
    bool intersects(const AABB2D& box) const override;

private:
    Point2f _centre = Point2f::Zero();
    float _radius = 0;
    float _radiusSquared = 0;
    AABB2D _box;
};

class OBB2D : public I2DBoundingArea {
public:
    using Corners = std::array<Point2f, 4>;

    const AABB2D& getBoundingBox() const override { return _box; }
    bool contains(const Point2f& p) const override;
    bool intersects(const AABB2D& box) const override;
    virtual bool intersects(const OBB2D& other) const;

    // The box around the segment p0-p1 reaching halfWidth to either side.
    void build(const Point2f& p0, const Point2f& p1, float halfWidth);
    // Recomputes the world corners and bounding box from centre, angle and local box.
    void update();
    Corners toLocal(const Corners& world) const;
    Point2f toLocal(const Point2f& world) const;
    const AABB2D& getLocalBox() const { return _local; }
    const Corners& getCorners() const { return _corners; }

private:
    Point2f _centre = Point2f::Zero();
    float _cos = 1;
    float _sin = 0;
    float _angle = 0;
    AABB2D _local;
    float _length = 0;
    float _width = 0;
    Corners _corners{Point2f::Zero(), Point2f::Zero(), Point2f::Zero(), Point2f::Zero()};
    AABB2D _box;
};

// All points within radius of the segment start-end.
class OrientedCircleEndsBoundingArea : public I2DBoundingArea {
public:
    OrientedCircleEndsBoundingArea(const Point2f& start, const Point2f& end, float radius);
    const AABB2D& getBoundingBox() const override { return _box; }
    bool contains(const Point2f& p) const override;
    bool intersects(const AABB2D& box) const override;

private:
    BoundingCircle _start;
    BoundingCircle _end;
    OBB2D _body;
    AABB2D _box;
};

}  // namespace norg::algorithm::GridCellHelper

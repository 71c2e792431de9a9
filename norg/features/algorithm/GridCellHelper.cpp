/*
 * Tests points and boxes against circles, rotated rectangles and the capsule made of both. Each
 * shape keeps an axis-aligned bounding box for quick rejection; a rotated rectangle also keeps a
 * box in its own frame, where toLocal() turns the exact test into a plain box comparison. build()
 * must fill the frame before update() derives the corners and the outer box from it.
 */
#include "norg/features/algorithm/GridCellHelper.h"

#include "norg/core/log/LogSource.h"

#include <algorithm>
#include <cmath>

namespace norg::algorithm::GridCellHelper {

namespace {

system::util::LogSource gridCellLog("qz.algorithm.motion.gridcellhelper");

// Closed-interval overlap of two boxes, without the emptiness test.
bool overlaps(const AABB2D& a, const AABB2D& b) {
    // Boxes that merely touch count as overlapping. Callers rule out empty boxes first.
    return a.maxX >= b.minX && b.maxX >= a.minX && a.maxY >= b.minY && b.maxY >= a.minY;
}

// The box spanned by points.
AABB2D spanOf(const OBB2D::Corners& points) {
    // Starts from a real corner, so the origin is not drawn into the span.
    AABB2D box(points[0].x(), points[0].y(), points[0].x(), points[0].y());
    for (const auto& p : points) {
        box.minX = std::min(box.minX, p.x());
        box.minY = std::min(box.minY, p.y());
        box.maxX = std::max(box.maxX, p.x());
        box.maxY = std::max(box.maxY, p.y());
    }
    return box;
}

}  // namespace

system::util::LogSource& logSource() { return gridCellLog; }

bool AABB2D::contains(const Point2f& p) const {
    return minX <= p.x() && p.x() <= maxX && minY <= p.y() && p.y() <= maxY;
}

bool AABB2D::intersects(const AABB2D& other) const {
    return !isEmpty() && !other.isEmpty() && overlaps(*this, other);
}

void AABB2D::merge(const AABB2D& other) {
    if (&other == this || other.isEmpty()) return;
    // An empty box takes over the other as it is, since its own bounds must not widen the result.
    if (isEmpty()) {
        *this = other;
        return;
    }
    minX = std::min(minX, other.minX);
    minY = std::min(minY, other.minY);
    maxX = std::max(maxX, other.maxX);
    maxY = std::max(maxY, other.maxY);
}

BoundingCircle::BoundingCircle(const Point2f& centre, float radius)
    : _centre(centre),
      _radius(radius),
      _radiusSquared(radius * radius),
      _box(centre.x() - radius, centre.y() - radius, centre.x() + radius, centre.y() + radius) {}

bool BoundingCircle::contains(const Point2f& p) const {
    const float dx = p.x() - _centre.x();
    const float dy = p.y() - _centre.y();
    // The range tests also reject a negative radius, whose square is positive.
    return -_radius <= dx && dx <= _radius && -_radius <= dy && dy <= _radius && _radiusSquared >= dx * dx + dy * dy;
}

bool BoundingCircle::intersects(const AABB2D& box) const {
    if (box.isEmpty()) return false;
    // The box edges relative to the centre, so the tests below can treat the centre as the origin.
    const float x0 = box.minX - _centre.x();
    const float x1 = box.maxX - _centre.x();
    const float y0 = box.minY - _centre.y();
    const float y1 = box.maxY - _centre.y();
    if (x0 - _radius > 0 || _radius + x1 < 0 || y0 - _radius > 0 || _radius + y1 < 0) return false;
    // The centre lies within the box's span on one axis, so the gap runs along the other, which
    // the line above has already checked.
    if ((y0 <= 0 && 0 <= y1) || (x0 <= 0 && 0 <= x1)) return true;
    // Otherwise the nearest point is a corner. With radius 5, a corner at (3, 4) touches (25 >=
    // 25) and one at (4, 4) does not (32).
    const float dx = std::min(std::abs(x0), std::abs(x1));
    const float dy = std::min(std::abs(y0), std::abs(y1));
    return _radiusSquared >= dx * dx + dy * dy;
}

void OBB2D::build(const Point2f& p0, const Point2f& p1, float halfWidth) {
    const float ex = p1.x() - p0.x();
    const float ey = p1.y() - p0.y();
    // The local x axis runs from p0 to p1. Equal points give angle 0 and length 0.
    _angle = std::atan2(ey, ex);
    _centre = Point2f((p0.x() + p1.x()) * 0.5f, (p0.y() + p1.y()) * 0.5f);
    _cos = std::cos(_angle);
    _sin = std::sin(_angle);
    _length = std::sqrt(ex * ex + ey * ey);
    _local = AABB2D(-_length * 0.5f, -halfWidth, _length * 0.5f, halfWidth);
    _width = 2 * halfWidth;
    update();
}

void OBB2D::update() {
    const Corners local{Point2f(_local.maxX, _local.maxY), Point2f(_local.minX, _local.maxY),
                        Point2f(_local.minX, _local.minY), Point2f(_local.maxX, _local.minY)};
    for (std::size_t i = 0; i < local.size(); ++i) {
        const float lx = local[i].x();
        const float ly = local[i].y();
        // Rotates, then shifts to the centre: at 90 degrees, local (2, 1) lands at (-1, 2) from
        // it.
        _corners[i] = Point2f(_cos * lx - _sin * ly + _centre.x(), _cos * ly + _sin * lx + _centre.y());
    }
    _box = spanOf(_corners);
}

Point2f OBB2D::toLocal(const Point2f& world) const {
    const float dx = world.x() - _centre.x();
    const float dy = world.y() - _centre.y();
    // The inverse of the rotation in update(): at 90 degrees the offset (-1, 2) comes back as (2,
    // 1).
    return Point2f(_cos * dx + _sin * dy, _cos * dy - _sin * dx);
}

OBB2D::Corners OBB2D::toLocal(const Corners& world) const {
    Corners local;
    for (std::size_t i = 0; i < world.size(); ++i) local[i] = toLocal(world[i]);
    return local;
}

bool OBB2D::contains(const Point2f& p) const {
    // The outer box rejects distant points before the rotation has to be computed.
    return _box.contains(p) && _local.contains(toLocal(p));
}

bool OBB2D::intersects(const AABB2D& box) const {
    if (_local.isEmpty() || _box.isEmpty() || box.isEmpty() || !overlaps(_box, box)) return false;
    const Corners corners{Point2f(box.minX, box.minY), Point2f(box.maxX, box.minY), Point2f(box.maxX, box.maxY),
                          Point2f(box.minX, box.maxY)};
    // Together with the outer box test this covers the axes of both rectangles; if the spans
    // overlap on all four, the shapes meet.
    return overlaps(_local, spanOf(toLocal(corners)));
}

bool OBB2D::intersects(const OBB2D& other) const {
    if (!_box.intersects(other._box)) return false;
    if (_local.isEmpty() || other._local.isEmpty()) return false;
    // Both frames are needed: two rectangles may overlap along one's axes and still be separated
    // along the other's.
    return overlaps(_local, spanOf(toLocal(other._corners))) && overlaps(other._local, spanOf(other.toLocal(_corners)));
}

OrientedCircleEndsBoundingArea::OrientedCircleEndsBoundingArea(const Point2f& start, const Point2f& end, float radius)
    : _start(start, radius), _end(end, radius) {
    // The radius serves as half width, so the rectangle's long sides meet the end circles
    // tangentially.
    _body.build(start, end, radius);
    _box = _start.getBoundingBox();
    _box.merge(_end.getBoundingBox());
    _box.merge(_body.getBoundingBox());
}

bool OrientedCircleEndsBoundingArea::contains(const Point2f& p) const {
    // The area is the union of the three parts, so a hit in one is enough.
    return _start.contains(p) || _end.contains(p) || _body.contains(p);
}

bool OrientedCircleEndsBoundingArea::intersects(const AABB2D& box) const {
    return _start.intersects(box) || _end.intersects(box) || _body.intersects(box);
}

}  // namespace norg::algorithm::GridCellHelper

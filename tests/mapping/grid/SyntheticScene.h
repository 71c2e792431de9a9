#pragma once
// Deterministic scan data for grid tests and benchmarks: a walled room with
// round pillars, ray-cast exactly, and a trajectory through it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qz::varnelcore::mapping::test {

struct ScenePose
{
    double x, y, yaw;
};

class SyntheticRoom
{
public:
    // Room [-halfX, halfX] x [-halfY, halfY] with a lattice of pillars.
    SyntheticRoom(double halfX, double halfY) : halfX_(halfX), halfY_(halfY)
    {
        for (double px = -halfX + 3; px < halfX - 2; px += 4.5)
            for (double py = -halfY + 2.5; py < halfY - 2; py += 3.7)
                pillars_.push_back({px, py, 0.35});
    }

    // Distance from (x, y) along angle a to the first wall or pillar.
    double cast(double x, double y, double a) const
    {
        const double dx = std::cos(a), dy = std::sin(a);
        double t = std::numeric_limits<double>::infinity();
        if (dx > 1e-12) t = std::min(t, (halfX_ - x) / dx);
        if (dx < -1e-12) t = std::min(t, (-halfX_ - x) / dx);
        if (dy > 1e-12) t = std::min(t, (halfY_ - y) / dy);
        if (dy < -1e-12) t = std::min(t, (-halfY_ - y) / dy);
        for (const Pillar& p : pillars_) {
            const double ox = x - p.x, oy = y - p.y;
            const double b = ox * dx + oy * dy;
            const double c = ox * ox + oy * oy - p.r * p.r;
            const double disc = b * b - c;
            if (disc < 0 || c < 0)
                continue;
            const double hit = -b - std::sqrt(disc);
            if (hit > 0)
                t = std::min(t, hit);
        }
        return t;
    }

    // A loop through the free space between the pillars.
    std::vector<ScenePose> trajectory(int count) const
    {
        std::vector<ScenePose> out;
        for (int i = 0; i < count; ++i) {
            const double s = 2 * 3.141592653589793 * i / count;
            out.push_back({0.55 * halfX_ * std::cos(s) + 0.7, 0.5 * halfY_ * std::sin(2 * s) + 0.6, s + 0.3});
        }
        return out;
    }

private:
    struct Pillar
    {
        double x, y, r;
    };
    double halfX_, halfY_;
    std::vector<Pillar> pillars_;
};

} // namespace qz::varnelcore::mapping::test

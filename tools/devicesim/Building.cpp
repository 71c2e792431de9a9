#include "tools/devicesim/Building.h"

#include <cmath>

namespace qz::varnelcore::tools::devicesim {

namespace {

void addBox(std::vector<WallSegment>& w, double x0, double y0, double x1, double y1) {
    w.push_back({{x0, y0}, {x1, y0}});
    w.push_back({{x1, y0}, {x1, y1}});
    w.push_back({{x1, y1}, {x0, y1}});
    w.push_back({{x0, y1}, {x0, y0}});
}

double wrapPi(double a) {
    while (a > M_PI) a -= 2 * M_PI;
    while (a < -M_PI) a += 2 * M_PI;
    return a;
}

}  // namespace

Building::Building() {
    // 20 m x 12 m, corridors around a central block on both floors.
    for (int f = 0; f < 2; ++f) {
        auto& w = _walls[f];
        addBox(w, 0, 0, 20, 12);
        if (f == 0) {
            addBox(w, 5, 4, 15, 8);
            w.push_back({{10, 4}, {10, 8}});  // two rooms
            addBox(w, 1.2, 5.6, 1.8, 6.4);    // pillar, west corridor
            // Stair walls: the rising flight north, the landing flight south.
            w.push_back({{8, 10}, {14, 10}});
            w.push_back({{8, 2.2}, {13.5, 2.2}});
        } else {
            addBox(w, 5, 4, 9, 8);
            addBox(w, 11, 4, 15, 8);
            addBox(w, 18.2, 5.6, 18.8, 6.4);  // pillar, east corridor
            w.push_back({{8, 9.9}, {13, 9.9}});  // rail along the stair opening
            w.push_back({{8.5, 2.3}, {14, 2.3}});
        }
    }
}

double Building::rayCast(int floor, const Eigen::Vector2d& o, double angle, double maxRange) const {
    return rayCast(floor, o, Eigen::Vector2d(std::cos(angle), std::sin(angle)), maxRange);
}

double Building::rayCast(int floor, const Eigen::Vector2d& o, const Eigen::Vector2d& d, double maxRange) const {
    // Ray o + t d against segment a + u e: t = (w x e) / (d x e), u = (w x d) / (d x e)
    // with w = a - o. The tests run on the numerators (signs folded into the
    // denominator) so only a hit costs a division.
    double best = maxRange;
    bool hit = false;
    for (const auto& s : walls(floor)) {
        const Eigen::Vector2d e = s.b - s.a;
        double den = d.x() * e.y() - d.y() * e.x();
        const Eigen::Vector2d w = s.a - o;
        double tn = w.x() * e.y() - w.y() * e.x();
        double un = w.x() * d.y() - w.y() * d.x();
        if (den < 0) {
            den = -den;
            tn = -tn;
            un = -un;
        }
        if (den < 1e-12 || un < 0 || un > den || tn <= 1e-6 * den || tn >= best * den) continue;
        best = tn / den;
        hit = true;
    }
    return hit ? best : -1.0;
}

Walk::Walk() {
    const double z0 = Building::kSensorHeight;
    const double z1 = Building::kSensorHeight + Building::kFloorHeight;
    // Floor 0 from the foot of the south flight round the east side to the
    // north flight, up to floor 1, round its west side and down the south flight.
    _points = {{14.5, 1.2, z0}, {18, 2.2, z0},  {18.5, 6, z0}, {17.5, 10, z0}, {14.5, 11, z0}, {11, 11, z0 + 1.5},
               {7.5, 11, z1},   {3.5, 10.5, z1}, {2.5, 6, z1},  {3.5, 1.5, z1},  {7.5, 1.2, z1}, {11, 1.2, z1 - 1.5}};
    const size_t n = _points.size();
    double t = 0;
    for (size_t i = 0; i < n; ++i) {
        _segmentStart.push_back(t);
        t += (_points[(i + 1) % n] - _points[i]).norm();  // about 1 m/s
    }
    _lapSeconds = t;
}

double Walk::_segmentOf(double t, double& u) const {
    double lapT = std::fmod(t, _lapSeconds);
    if (lapT < 0) lapT += _lapSeconds;
    size_t i = _segmentStart.size() - 1;
    while (i > 0 && _segmentStart[i] > lapT) --i;
    const double end = i + 1 < _segmentStart.size() ? _segmentStart[i + 1] : _lapSeconds;
    u = (lapT - _segmentStart[i]) / (end - _segmentStart[i]);
    return double(i);
}

Eigen::Vector3d Walk::position(double t) const {
    double u = 0;
    const size_t i = static_cast<size_t>(_segmentOf(t, u));
    const size_t n = _points.size();
    const Eigen::Vector3d& p0 = _points[(i + n - 1) % n];
    const Eigen::Vector3d& p1 = _points[i];
    const Eigen::Vector3d& p2 = _points[(i + 1) % n];
    const Eigen::Vector3d& p3 = _points[(i + 2) % n];
    const double u2 = u * u, u3 = u2 * u;
    return 0.5 * ((2 * p1) + (-p0 + p2) * u + (2 * p0 - 5 * p1 + 4 * p2 - p3) * u2 + (-p0 + 3 * p1 - 3 * p2 + p3) * u3);
}

double Walk::heading(double t) const {
    const double h = 1e-3;
    const Eigen::Vector3d d = position(t + h) - position(t - h);
    return std::atan2(d.y(), d.x());
}

SE3d Walk::bodyPose(double t) const {
    const Eigen::Quaterniond q(Eigen::AngleAxisd(heading(t), Eigen::Vector3d::UnitZ()));
    return SE3d(q, position(t));
}

Eigen::Vector3d Walk::specificForce(double t) const {
    const double h = 2e-3;
    const Eigen::Vector3d a = (position(t + h) - 2 * position(t) + position(t - h)) / (h * h);
    const Eigen::Vector3d f = a + Eigen::Vector3d(0, 0, 9.81);
    return bodyPose(t).so3().inverse() * f;
}

Eigen::Vector3d Walk::angularRate(double t) const {
    const double h = 2e-3;
    return {0, 0, wrapPi(heading(t + h) - heading(t - h)) / (2 * h)};
}

}  // namespace qz::varnelcore::tools::devicesim

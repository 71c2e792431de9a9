#pragma once
// Rigid transforms in 3D (rotation then translation) with the group
// operations, the exponential and logarithm maps of SE(3) and geodesic
// interpolation. Tangent vectors are ordered (translation part, rotation part).
#include "remote/geometry/SO3.h"

#include <array>

namespace qz::varnelcore::tools::remote {

template <typename T>
class SE3 {
public:
    using Scalar = T;
    using Quaternion = Eigen::Quaternion<T>;
    using Vector3 = Eigen::Matrix<T, 3, 1>;
    using Vector6 = Eigen::Matrix<T, 6, 1>;
    using Matrix3 = Eigen::Matrix<T, 3, 3>;
    using Matrix4 = Eigen::Matrix<T, 4, 4>;

    SE3() : _t(Vector3::Zero()) {}
    SE3(const SO3<T>& r, const Vector3& t) : _r(r), _t(t) {}
    SE3(const Quaternion& q, const Vector3& t) : _r(q), _t(t) {}

    const SO3<T>& so3() const { return _r; }
    const Quaternion& unitQuaternion() const { return _r.unitQuaternion(); }
    const Vector3& translation() const { return _t; }
    Vector3& translation() { return _t; }
    Matrix3 rotationMatrix() const { return _r.matrix(); }

    Matrix4 matrix() const {
        Matrix4 m = Matrix4::Identity();
        m.template topLeftCorner<3, 3>() = _r.matrix();
        m.template topRightCorner<3, 1>() = _t;
        return m;
    }

    SE3 inverse() const {
        const SO3<T> ri = _r.inverse();
        return SE3(ri, -(ri * _t));
    }
    // this ∘ o: apply o first, then this.
    SE3 operator*(const SE3& o) const { return SE3(_r * o._r, _r * o._t + _t); }
    Vector3 operator*(const Vector3& p) const { return _r * p + _t; }

    template <typename U>
    SE3<U> cast() const { return SE3<U>(_r.template cast<U>(), _t.template cast<U>()); }

    // Computed in double precision whatever T is: the series terms below
    // cancel badly in single precision.
    static SE3 exp(const Vector6& xi) {
        const Eigen::Vector3d upsilon = xi.template head<3>().template cast<double>();
        const Eigen::Vector3d omega = xi.template tail<3>().template cast<double>();
        const SO3d r = SO3d::exp(omega);
        return SE3(r.template cast<T>(), (leftJacobian(omega) * upsilon).template cast<T>());
    }

    Vector6 log() const {
        const SO3d r = _r.template cast<double>();
        const Eigen::Vector3d omega = r.log();
        Eigen::Matrix<double, 6, 1> xi;
        xi.head<3>() = leftJacobianInverse(omega) * _t.template cast<double>();
        xi.tail<3>() = omega;
        return xi.cast<T>();
    }

    // V = I + (1 - cos θ)/θ² W + (θ - sin θ)/θ³ W²
    static Eigen::Matrix3d leftJacobian(const Eigen::Vector3d& omega) {
        const double theta2 = omega.squaredNorm();
        const double theta = std::sqrt(theta2);
        const Eigen::Matrix3d w = SO3d::hat(omega);
        double a, b;
        if (theta < kSeriesAngle) {
            a = 0.5 - theta2 / 24.0 + theta2 * theta2 / 720.0;
            b = 1.0 / 6.0 - theta2 / 120.0 + theta2 * theta2 / 5040.0;
        } else {
            const double s = std::sin(theta / 2.0);
            a = 2.0 * s * s / theta2;
            b = (theta - std::sin(theta)) / (theta2 * theta);
        }
        return Eigen::Matrix3d::Identity() + a * w + b * (w * w);
    }

    // V⁻¹ = I - W/2 + (1/θ²)(1 - θ sin θ / (2 (1 - cos θ))) W²
    static Eigen::Matrix3d leftJacobianInverse(const Eigen::Vector3d& omega) {
        const double theta2 = omega.squaredNorm();
        const double theta = std::sqrt(theta2);
        const Eigen::Matrix3d w = SO3d::hat(omega);
        double c;
        if (theta < kSeriesAngle) {
            c = 1.0 / 12.0 + theta2 / 720.0 + theta2 * theta2 / 30240.0;
        } else {
            const double s = std::sin(theta / 2.0);
            c = (1.0 - theta * std::sin(theta) / (4.0 * s * s)) / theta2;
        }
        return Eigen::Matrix3d::Identity() - 0.5 * w + c * (w * w);
    }

private:
    static constexpr double kSeriesAngle = 1e-2;
    SO3<T> _r;
    Vector3 _t;
};

using SE3f = SE3<float>;
using SE3d = SE3<double>;

// Point on the geodesic from a (f = 0) to b (f = 1): a ∘ exp(f · log(a⁻¹ ∘ b)).
template <typename T>
SE3<T> interpolate(const SE3<T>& a, const SE3<T>& b, T f) {
    return a * SE3<T>::exp(f * (a.inverse() * b).log());
}

// {yaw, pitch, roll} of a rotation (yaw about z, pitch about y, roll about x),
// computed in the rotation's own precision.
template <typename T>
Eigen::Matrix<T, 3, 1> yawPitchRoll(const Eigen::Quaternion<T>& q) {
    const Eigen::Matrix<T, 3, 3> r = q.normalized().toRotationMatrix();
    return {std::atan2(r(1, 0), r(0, 0)),
            std::atan2(-r(2, 0), std::sqrt(r(2, 1) * r(2, 1) + r(2, 2) * r(2, 2))),
            std::atan2(r(2, 1), r(2, 2))};
}

// The six-double pose form {x, y, z, yaw, pitch, roll}: angles computed in
// single precision and widened, as the readers of stored poses expect.
inline std::array<double, 6> toPose6(const SE3f& p) {
    const Eigen::Vector3f ypr = yawPitchRoll(p.unitQuaternion());
    const Eigen::Vector3f& t = p.translation();
    return {double(t.x()), double(t.y()), double(t.z()), double(ypr[0]), double(ypr[1]), double(ypr[2])};
}

}  // namespace qz::varnelcore::tools::remote

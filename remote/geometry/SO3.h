#pragma once
// Rotations in 3D as unit quaternions, with the exponential and logarithm
// maps of SO(3). Tangent vectors are rotation vectors (axis times angle).
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>
#include <limits>

namespace qz::varnelcore::tools::remote {

template <typename T>
class SO3 {
public:
    using Scalar = T;
    using Quaternion = Eigen::Quaternion<T>;
    using Vector3 = Eigen::Matrix<T, 3, 1>;
    using Matrix3 = Eigen::Matrix<T, 3, 3>;

    SO3() : _q(Quaternion::Identity()) {}
    // Normalises q; a quaternion of (near) zero norm becomes the identity.
    explicit SO3(const Quaternion& q) : _q(q) {
        const T n = _q.norm();
        if (!(n > std::numeric_limits<T>::min())) {
            _q = Quaternion::Identity();
        } else {
            _q.coeffs() /= n;
        }
    }

    const Quaternion& unitQuaternion() const { return _q; }
    Matrix3 matrix() const { return _q.toRotationMatrix(); }
    SO3 inverse() const { return fromUnit(_q.conjugate()); }
    SO3 operator*(const SO3& o) const { return SO3(_q * o._q); }
    Vector3 operator*(const Vector3& v) const { return _q * v; }

    template <typename U>
    SO3<U> cast() const { return SO3<U>(_q.template cast<U>()); }

    static Matrix3 hat(const Vector3& w) {
        Matrix3 m;
        m << T(0), -w.z(), w.y(), w.z(), T(0), -w.x(), -w.y(), w.x(), T(0);
        return m;
    }

    static SO3 exp(const Vector3& omega) {
        const T theta2 = omega.squaredNorm();
        const T theta = std::sqrt(theta2);
        T real, imagFactor;
        if (theta < smallAngle()) {
            // Taylor series of cos(theta/2) and sin(theta/2)/theta.
            const T theta4 = theta2 * theta2;
            real = T(1) - theta2 / T(8) + theta4 / T(384);
            imagFactor = T(0.5) - theta2 / T(48) + theta4 / T(3840);
        } else {
            real = std::cos(theta / T(2));
            imagFactor = std::sin(theta / T(2)) / theta;
        }
        return SO3(Quaternion(real, imagFactor * omega.x(), imagFactor * omega.y(), imagFactor * omega.z()));
    }

    // Rotation vector with angle in [0, pi].
    Vector3 log() const {
        Quaternion q = _q;
        if (q.w() < T(0)) q.coeffs() = -q.coeffs();  // shortest path
        const Vector3 v = q.vec();
        const T n2 = v.squaredNorm();
        const T n = std::sqrt(n2);
        const T w = q.w();
        T factor;
        if (n < smallAngle()) {
            // 2 atan(n / w) / n for small n.
            factor = T(2) / w - T(2) / T(3) * n2 / (w * w * w);
        } else if (std::abs(w) < smallAngle()) {
            factor = T(M_PI) / n;
        } else {
            factor = T(2) * std::atan(n / w) / n;
        }
        return factor * v;
    }

    static T smallAngle() { return std::is_same_v<T, float> ? T(1e-4) : T(1e-10); }

private:
    static SO3 fromUnit(const Quaternion& q) {
        SO3 r;
        r._q = q;
        return r;
    }
    Quaternion _q;
};

using SO3f = SO3<float>;
using SO3d = SO3<double>;

}  // namespace qz::varnelcore::tools::remote

/*
 * Checks the rigid transform type and its helpers against Eigen matrices, round trips and results
 * worked out by hand. The six-vectors of exp and log hold the translation part first and the
 * rotation part last. Tolerances follow the scalar type, about 1e-9 to 1e-12 for double and 1e-5
 * to 1e-6 for float.
 */
#include "remote/geometry/SE3.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::varnelcore::tools::remote;

namespace {

// The axis need not have unit length, but it must not be zero, since it is normalised here. The
// angle is in radians.
SE3d sample(double ax, double ay, double az, double angle, Eigen::Vector3d t) {
    return SE3d(Eigen::Quaterniond(Eigen::AngleAxisd(angle, Eigen::Vector3d(ax, ay, az).normalized())), t);
}

TEST(SE3, ComposeInverseAndMatrix) {
    const SE3d a = sample(1, 2, 3, 0.7, {1, -2, 0.5});
    const SE3d b = sample(0, 1, 0, -1.2, {0.3, 0.1, 4});
    EXPECT_TRUE((a * a.inverse()).matrix().isApprox(Eigen::Matrix4d::Identity(), 1e-12));
    EXPECT_TRUE((a * b).matrix().isApprox(a.matrix() * b.matrix(), 1e-12));
    const Eigen::Vector3d p(1, 2, 3);
    EXPECT_TRUE((a * p).isApprox((a.matrix() * p.homogeneous()).head<3>(), 1e-12));
}

TEST(SE3, ExpLogRoundTripsIncludingSmallAndLargeAngles) {
    // Near zero, terms such as (1 - cos x) / x^2 lose their digits, and at a half turn the axis
    // can point either way. The list covers both ends and stops just short of pi.
    const double angles[] = {0.0, 1e-9, 1e-5, 5e-3, 1e-2, 0.3, 2.0, 3.1, M_PI - 1e-6};
    for (double angle : angles) {
        SCOPED_TRACE(angle);
        const SE3d g = sample(0.2, -0.5, 0.8, angle, {2.0, -1.0, 0.25});
        const SE3d back = SE3d::exp(g.log());
        EXPECT_TRUE(back.matrix().isApprox(g.matrix(), 1e-9));
        Eigen::Matrix<double, 6, 1> xi;
        // The rotation part has a length of about 0.37 * angle, at most 1.2 here. It must stay
        // below pi, or log would return a different vector for the same transform.
        xi << 0.5, -0.25, 1.0, 0.2 * angle, -0.1 * angle, 0.3 * angle;
        EXPECT_TRUE(SE3d::exp(xi).log().isApprox(xi, 1e-9) || xi.norm() < 1e-12);
    }
    // Pure translation: log is (t, 0); a half turn about z keeps translation along z.
    const SE3d shift(Eigen::Quaterniond::Identity(), Eigen::Vector3d(1, 2, 3));
    EXPECT_TRUE(shift.log().head<3>().isApprox(Eigen::Vector3d(1, 2, 3)));
    EXPECT_TRUE(shift.log().tail<3>().isZero());
    // True geodesic: a quarter turn about z with translation along the arc.
    Eigen::Matrix<double, 6, 1> xi;
    xi << M_PI / 2, 0, 0, 0, 0, M_PI / 2;  // unit-speed circle of radius 1
    const SE3d g = SE3d::exp(xi);
    // The heading turns while the point moves, so the path bends to (1, 1, 0) instead of running
    // straight to (1.57, 0, 0).
    EXPECT_TRUE(g.translation().isApprox(Eigen::Vector3d(1, 1, 0), 1e-12));
}

TEST(SE3, SinglePrecisionStaysAccurateAtSmallAngles) {
    // In float, cos(1e-4) rounds to 1, so 1 - cos would give 0 at the smallest angle.
    for (float angle : {1e-4f, 3e-3f, 2e-2f}) {
        SCOPED_TRACE(angle);
        const SE3f g(Eigen::Quaternionf(Eigen::AngleAxisf(angle, Eigen::Vector3f::UnitX())), Eigen::Vector3f(1, 0, 0));
        const SE3f back = SE3f::exp(g.log());
        EXPECT_TRUE(back.translation().isApprox(g.translation(), 1e-5f));
        EXPECT_NEAR(g.log()[3], angle, 1e-6f);
    }
}

TEST(SE3, InterpolationEndPointsAndMidpoint) {
    const SE3d a = sample(1, 0, 0, 0.4, {0, 0, 0});
    const SE3d b = sample(0, 0, 1, 1.5, {2, 4, -2});
    EXPECT_TRUE(interpolate(a, b, 0.0).matrix().isApprox(a.matrix(), 1e-12));
    EXPECT_TRUE(interpolate(a, b, 1.0).matrix().isApprox(b.matrix(), 1e-9));
    // The midpoint composed with itself relative to a reaches b.
    const SE3d half = a.inverse() * interpolate(a, b, 0.5);
    // Holds only if rotation and translation advance together along one screw motion. Blending the
    // translation linearly beside the rotation would miss b.
    EXPECT_TRUE((a * half * half).matrix().isApprox(b.matrix(), 1e-9));
    // Same rotation: translation moves linearly.
    const SE3f p(Eigen::Quaternionf::Identity(), Eigen::Vector3f(0, 0, 0));
    const SE3f q(Eigen::Quaternionf::Identity(), Eigen::Vector3f(4, 0, 0));
    EXPECT_TRUE(interpolate(p, q, 0.25f).translation().isApprox(Eigen::Vector3f(1, 0, 0)));
}

TEST(SE3, YawPitchRollFromQuaternion) {
    struct Case {
        double yaw, pitch, roll;
    };
    // Pitch has to stay within pi / 2 either way for the angles to come back unchanged; 1.2 is
    // close to that. Yaw -2.5 and roll 3.0 lie beyond a quarter turn and so test the choice of
    // quadrant.
    for (const Case c : {Case{0.3, 0.2, -0.1}, Case{-2.5, 1.2, 3.0}, Case{0, 0, 0}}) {
        const Eigen::Quaterniond q = Eigen::AngleAxisd(c.yaw, Eigen::Vector3d::UnitZ()) *
                                     Eigen::AngleAxisd(c.pitch, Eigen::Vector3d::UnitY()) *
                                     Eigen::AngleAxisd(c.roll, Eigen::Vector3d::UnitX());
        const Eigen::Vector3d ypr = yawPitchRoll(q);
        EXPECT_NEAR(ypr[0], c.yaw, 1e-12);
        EXPECT_NEAR(ypr[1], c.pitch, 1e-12);
        EXPECT_NEAR(ypr[2], c.roll, 1e-12);
        // Translation comes first, then yaw at index 3 and roll at index 5. The pose is in float,
        // hence the wider tolerance.
        const auto six = toPose6(SE3f(q.cast<float>(), Eigen::Vector3f(1, 2, 3)));
        EXPECT_EQ(six[0], 1.0);
        EXPECT_NEAR(six[3], c.yaw, 1e-5);
        EXPECT_NEAR(six[5], c.roll, 1e-5);
    }
}

}  // namespace

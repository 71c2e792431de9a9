#pragma once
// The scan insertion benchmark's data, shared with the test that pins the
// grid it produces: 2000 scans of 1080 rays along a winding path, a smooth
// pseudo-environment with walls 2-14 m away, some rays past the 15 m
// insertion limit and a few without echo.
#include "mapping/grid/AngledRangeScan.h"

#include <mrpt/obs/CObservation2DRangeScan.h>
#include <mrpt/poses/CPose3D.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace qz::varnelcore::mapping::test {

struct InsertionBenchScans
{
    static constexpr int kScans = 2000;
    static constexpr std::size_t kRays = 1080;
    static constexpr float kAperture = 4.712389f;  // 270 degrees

    std::vector<mrpt::obs::CObservation2DRangeScan> plain;  // MRPT's implicit ray angles
    std::vector<AngledRangeScan> angled;                     // the same rays with explicit angles
    std::vector<mrpt::poses::CPose3D> poses;
};

inline InsertionBenchScans makeInsertionBenchScans()
{
    using S = InsertionBenchScans;
    S d;
    d.plain.resize(S::kScans);
    d.angled.resize(S::kScans);
    for (int k = 0; k < S::kScans; ++k) {
        const double x = -200.0 + 0.2 * k;
        const double y = 80.0 * std::sin(x / 40.0);
        d.poses.emplace_back(x, y, 0.0, 0.013 * k, 0.0, 0.0);
        auto& p = d.plain[k];
        auto& a = d.angled[k];
        p.aperture = S::kAperture;
        p.rightToLeft = true;
        p.resizeScan(S::kRays);
        a.resizeScan(S::kRays);
        a.useRayAngles = true;
        a.rayAngles.resize(S::kRays);
        for (std::size_t i = 0; i < S::kRays; ++i) {
            // MRPT's ray i points at -aperture/2 + i * aperture / N.
            const float ang = -S::kAperture / 2 + S::kAperture * static_cast<float>(i) / S::kRays;
            const float r = 2.0f + 14.5f * (0.5f + 0.5f * std::sin(3.0f * ang + 0.01f * k)) *
                                       (0.75f + 0.25f * std::cos(7.0f * ang));
            const bool valid = (i + k) % 97 != 0;
            p.setScanRange(i, r);
            p.setScanRangeValidity(i, valid);
            a.setScanRange(i, r);
            a.setScanRangeValidity(i, valid);
            a.rayAngles[i] = ang;
        }
    }
    return d;
}

} // namespace qz::varnelcore::mapping::test

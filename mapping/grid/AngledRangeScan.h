#pragma once
// A 2D range scan that carries one angle per ray. MRPT's range scan only
// knows an evenly spread aperture; the map builders fill the real angles of
// the device's scan points here and the grid's insertion reads them.
#include <mrpt/obs/CObservation2DRangeScan.h>

#include <vector>

namespace qz::varnelcore::mapping {

class AngledRangeScan : public mrpt::obs::CObservation2DRangeScan
{
public:
    // Radians, relative to the sensor's heading, one per range.
    std::vector<float> rayAngles;
    // Use rayAngles instead of aperture and rightToLeft.
    bool useRayAngles = false;

    mrpt::rtti::CObject* clone() const override { return new AngledRangeScan(*this); }
};

} // namespace qz::varnelcore::mapping

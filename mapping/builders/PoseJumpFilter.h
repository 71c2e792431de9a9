#pragma once
// Holds back poses that jump far from the last accepted one until the jump
// is confirmed by poses standing (nearly) still, or until too many poses in
// a row were held back. Used by the map builders and the floor detection.
#include <array>
#include <optional>

namespace qz::varnelcore::mapping {

// {x, y, z, yaw, pitch, roll}: metres and radians.
using Pose6 = std::array<double, 6>;

class PoseJumpFilter {
public:
    static constexpr float kJumpDistanceSq = 25.0f;  // m²
    static constexpr int kConfirmation = 2;          // read as m² and as a count
    static constexpr int kRejectLimit = 10;

    // Only x, y and z count, in single precision.
    bool accept(const Pose6& pose);
    void reset();

private:
    std::optional<Pose6> _previous;
    std::optional<Pose6> _lastAccepted;
    int _stillCount = 0;
    int _rejectCount = 0;
};

}  // namespace qz::varnelcore::mapping

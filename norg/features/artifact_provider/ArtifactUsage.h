#pragma once

#include <cstdint>

namespace norg::features::artifact_provider {

// What a map artifact (line or rectangle area) is for. The numbers are the
// device's and are stored in map files: never renumber.
enum class ArtifactUsage : std::int32_t {
    VirtualWall = 0,
    VirtualTrack = 1,
    ScheduleArea = 2,
    MaintenanceArea = 3,
    ForbiddenArea = 4,
    SensorDisableArea = 5,
    ElevatorArea = 6,
    DangerousArea = 7,
    Poi = 8,
    CoverageArea = 9,
    RestrictedArea = 10,
    Landmark = 11,
    StartupArea = 12,
};

} // namespace norg::features::artifact_provider

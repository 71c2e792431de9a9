#pragma once

// Every command row, in interface position order: the tables of the command
// groups, expanded one after the other.

#include "norg/command/MapLocalizationCommands.h"
#include "norg/command/MotionCommands.h"
#include "norg/command/SystemCommands.h"
#include "norg/command/ArtifactCommands.h"
#include "norg/command/SweepCommands.h"
#include "norg/command/LocalizationPeripheralCommands.h"

#define NORG_ASYNC_CLIENT_COMMANDS(X)                                                                           \
    NORG_MOTION_FIRST_COMMANDS(X)                                                                              \
    NORG_MAP_LOCALIZATION_COMMANDS(X)                                                                          \
    NORG_MOTION_COMMANDS(X)                                                                                    \
    NORG_SYSTEM_COMMANDS(X)                                                                                    \
    NORG_ARTIFACT_COMMANDS(X)                                                                                  \
    NORG_SWEEP_COMMANDS(X)                                                                                     \
    NORG_LOCALIZATION_PERIPHERAL_COMMANDS(X)

// Commands only the TCP client offers.
#define NORG_TCP_ONLY_COMMANDS(X) NORG_DEPTH_CAMERA_COMMANDS(X)

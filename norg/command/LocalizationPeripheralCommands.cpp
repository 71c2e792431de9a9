/*
 * Expands both localization and peripheral tables with NORG_CMD_DEFINE, one expansion per row.
 */
#include "norg/command/TarnwellTcpClientCommands.h"

namespace norg::robot_platforms::detail {

NORG_LOCALIZATION_PERIPHERAL_COMMANDS(NORG_CMD_DEFINE)
NORG_DEPTH_CAMERA_COMMANDS(NORG_CMD_DEFINE)

} // namespace norg::robot_platforms::detail

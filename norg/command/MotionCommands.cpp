/*
 * Expands the row at position 2, then rows 35 to 77.
 */
#include "norg/command/TarnwellTcpClientCommands.h"

namespace norg::robot_platforms::detail {

NORG_MOTION_FIRST_COMMANDS(NORG_CMD_DEFINE)
NORG_MOTION_COMMANDS(NORG_CMD_DEFINE)

} // namespace norg::robot_platforms::detail

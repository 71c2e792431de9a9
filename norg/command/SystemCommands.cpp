/*
 * Defines the TarnwellTcpClient method for each row of the system command table.
 */
#include "norg/command/TarnwellTcpClientCommands.h"

namespace norg::robot_platforms::detail {

NORG_SYSTEM_COMMANDS(NORG_CMD_DEFINE)

} // namespace norg::robot_platforms::detail
